/*
 * Checks the relationship kinds, edges, ids and timestamps of the model. The kinds are tested as
 * tables over every enumerator value: text to kind and back, a kind's inverse, and the kind a
 * mirror stands for, with counts that catch extra pairs. Edges are built from fresh ids and
 * reversed at a given time. Ids are compared with Python's uuid module and drawn in threads and a
 * forked child, while timestamps go to fields or system time and back.
 */
#include "core/model/relationship.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace larkspindle::model {
namespace {

using enum RelationshipType;
using namespace std::literals;

TEST(RelationshipTypeTest, StoredNamesInDeclarationOrder) {
  // A name's position is its enumerator's value, so a kind inserted in the enumeration has to be
  // inserted at the same place here.
  const std::vector<std::string_view> names = {
      "calls", "called_by", "inherits",   "inherited_by",  "implements", "implemented_by", "method_of", "has_method",
      "uses",  "used_by",   "references", "referenced_by", "overrides",  "overridden_by",  "related_to"};
  // Fatal, because with a longer list the loop would cast numbers that belong to no kind.
  ASSERT_EQ(names.size(), relationship_type_count);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto type = static_cast<RelationshipType>(i);
    EXPECT_EQ(to_string(type), names[i]);
    EXPECT_EQ(parse_relationship_type(names[i]), type);
  }
}

TEST(RelationshipTypeTest, ParseAcceptsAsciiCaseAndTheJoinedForms) {
  // Case is ignored and the underscore may be left out between the words, so Called_By, CALLEDBY
  // and calledby give one kind.
  const std::vector<std::pair<std::string_view, RelationshipType>> accepted = {{"CALLS", Calls},
                                                                               {"Calls", Calls},
                                                                               {"cAlLs", Calls},
                                                                               {"Called_By", CalledBy},
                                                                               {"CALLEDBY", CalledBy},
                                                                               {"calledby", CalledBy},
                                                                               {"implementedBy", ImplementedBy},
                                                                               {"methodof", MethodOf},
                                                                               {"HasMethod", HasMethod},
                                                                               {"usedby", UsedBy},
                                                                               {"referencedby", ReferencedBy},
                                                                               {"overriddenby", OverriddenBy},
                                                                               {"relatedto", RelatedTo},
                                                                               {"inheritedby", InheritedBy}};
  for (const auto& [text, type] : accepted) EXPECT_EQ(parse_relationship_type(text), type) << text;

  // The sv suffix keeps the last text at six characters, its NUL included; a plain literal would
  // end at the NUL and be the valid name calls.
  for (std::string_view text : std::initializer_list<std::string_view>{
           "called-by", "called by", " calls", "calls ", "call_s", "call", "inherit", "override", "", "Foo",
           "\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x8C\xEF\xBD\x93" /* full-width */, "calls\0"sv}) {
    const auto r = parse_relationship_type(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), Error::Kind::Analysis);
    EXPECT_EQ(r.error().text(), "Invalid relationship type: " + std::string(text));
  }
  EXPECT_EQ(parse_relationship_type("Foo").error().message(), "Analysis error: Invalid relationship type: Foo");
}

TEST(RelationshipTypeTest, ForwardKindsPairWithTheirInverse) {
  // MethodOf is absent: HasMethod mirrors it, yet inverse() gives nothing for either.
  const std::vector<std::pair<RelationshipType, RelationshipType>> pairs = {
      {Calls, CalledBy}, {Inherits, InheritedBy},    {Implements, ImplementedBy},
      {Uses, UsedBy},    {References, ReferencedBy}, {Overrides, OverriddenBy}};
  std::size_t with_inverse = 0;
  // Counting over all 15 kinds shows that the nine outside the table have no inverse.
  for (std::size_t i = 0; i < relationship_type_count; ++i)
    if (inverse(static_cast<RelationshipType>(i))) ++with_inverse;
  EXPECT_EQ(with_inverse, pairs.size());
  for (const auto& [forward, back] : pairs) EXPECT_EQ(inverse(forward), back);

  const Relationship edge{new_uuid_v4(),  new_uuid_v4(), new_uuid_v4(), Calls, nlohmann::json{{"line", 3}},
                          DateTime::now()};
  const DateTime step_time = DateTime::now();
  // The reversed edge swaps the ends, keeps the metadata, and takes a fresh id and the caller's
  // time instead of the original's.
  const auto reverse = reverse_edge(edge, step_time);
  ASSERT_TRUE(reverse);
  EXPECT_EQ(reverse->source_id, edge.target_id);
  EXPECT_EQ(reverse->target_id, edge.source_id);
  EXPECT_EQ(reverse->relationship_type, CalledBy);
  EXPECT_EQ(reverse->metadata, edge.metadata);
  EXPECT_EQ(reverse->created_at, step_time);
  EXPECT_NE(reverse->id, edge.id);
  // The back kinds are refused too, so reversing an edge that is already a reverse yields nothing.
  for (auto none : {MethodOf, HasMethod, RelatedTo, CalledBy, OverriddenBy}) {
    Relationship other = edge;
    other.relationship_type = none;
    EXPECT_FALSE(reverse_edge(other, step_time)) << to_string(none);
  }
}

// A mirror kind names the forward kind it mirrors; each inverse kind mirrors the kind it reverses.
TEST(RelationshipTypeTest, MirrorKindsNameTheForwardKind) {
  const std::vector<std::pair<RelationshipType, RelationshipType>> mirrors = {
      {CalledBy, Calls}, {InheritedBy, Inherits},    {ImplementedBy, Implements}, {HasMethod, MethodOf},
      {UsedBy, Uses},    {ReferencedBy, References}, {OverriddenBy, Overrides}};
  std::size_t mirroring = 0;
  for (std::size_t i = 0; i < relationship_type_count; ++i) {
    const auto type = static_cast<RelationshipType>(i);
    // Round trip: Calls has the inverse CalledBy, whose mirrored kind is Calls again.
    if (const auto back = inverse(type)) {
      EXPECT_EQ(mirrored_kind(*back), type) << to_string(type);
    }
    if (mirrored_kind(type)) ++mirroring;
  }
  EXPECT_EQ(mirroring, mirrors.size());
  for (const auto& [mirror, forward] : mirrors) EXPECT_EQ(mirrored_kind(mirror), forward) << to_string(mirror);
}

TEST(IdsTest, TextFormsAndVersions) {
  const Uuid random = new_uuid_v4();
  const std::string text = uuid_to_text(random);
  ASSERT_EQ(text.size(), 36U);
  // The groups have 8, 4, 4, 4 and 12 digits, so index 8 + 1 + 4 + 1 = 14 is the version digit.
  EXPECT_EQ(text[14], '4');
  EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(parse_uuid(text), random);
  EXPECT_NE(new_uuid_v4(), random);

  // Python's uuid module is the oracle for name-based ids.
  const Uuid dns = *parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  const auto r = larkspindle::testing::run_process(
      {"/usr/bin/python3", "-c", "import uuid; print(uuid.uuid5(uuid.NAMESPACE_DNS, 'src/a.rs:fn:ü'))"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Python's print ends its line, hence the added line feed.
  EXPECT_EQ(uuid_to_text(uuid_v5(dns, "src/a.rs:fn:ü")) + "\n", r.out);
}

// Random ids come from bytes buffered per thread: threads, and a forked child, must not repeat them.
TEST(IdsTest, RandomIdsDifferAcrossThreadsAndAFork) {
  constexpr int kPerThread = 2'000;
  // Sized before the threads start, so each thread appends to its own inner vector without a lock
  // and no reference moves.
  std::vector<std::vector<Uuid>> drawn(4);
  {
    // Each jthread joins when destroyed, so the closing brace waits for all draws before they are
    // read.
    std::vector<std::jthread> threads;
    for (auto& ids : drawn)
      threads.emplace_back([&ids] {
        for (int i = 0; i < kPerThread; ++i) ids.push_back(new_uuid_v4());
      });
  }
  // The set drops repeats, so 4 * 2000 = 8000 entries mean that no two draws were equal.
  std::set<Uuid> seen;
  for (const auto& ids : drawn) seen.insert(ids.begin(), ids.end());
  EXPECT_EQ(seen.size(), drawn.size() * kPerThread);
  for (const Uuid& id : seen) {
    ASSERT_EQ(id.data[6] >> 4, 4);       // version 4
    ASSERT_EQ(id.data[8] & 0xC0, 0x80);  // RFC 4122 variant
  }

  (void)new_uuid_v4();  // this thread's generator exists before the fork
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither runs the remaining tests nor flushes output
  // buffers copied from the parent.
  if (child == 0) {
    const Uuid id = new_uuid_v4();
    const bool written = ::write(pipe_ends[1], id.data, sizeof id.data) == static_cast<ssize_t>(sizeof id.data);
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  // The parent has closed its write end by now, so a child that dies early makes read return 0
  // instead of blocking.
  Uuid from_child{};
  EXPECT_EQ(::read(pipe_ends[0], from_child.data, sizeof from_child.data),
            static_cast<ssize_t>(sizeof from_child.data));
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  // Both processes draw once after the fork from the same copied state, so bytes buffered before
  // it would give equal ids if the child reused them.
  EXPECT_NE(from_child, new_uuid_v4());  // the parent's next draw
}

TEST(DateTimeTest, FieldsRoundTripAcrossTheYearRange) {
  // The second field is the day of the year: 366 fits year 0, a leap year. The 1969 sample lies
  // less than a second before the epoch, where rounding toward zero would give the wrong second.
  for (const DateTimeFields f : {DateTimeFields{-9999, 1, 0, 0, 0, 0}, DateTimeFields{0, 366, 23, 59, 59, 999999999},
                                 DateTimeFields{1969, 365, 23, 59, 59, 1}, DateTimeFields{1970, 1, 0, 0, 0, 0},
                                 DateTimeFields{9999, 365, 12, 30, 1, 5}}) {
    EXPECT_EQ(DateTime::from_fields(f).fields(), f) << f.year;
  }
  // 5 March 2024 is day 31 + 29 + 5 = 65, and 500 milliseconds are 500000000 nanoseconds.
  const auto t = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{14} +
                 std::chrono::minutes{7} + std::chrono::seconds{9} + std::chrono::milliseconds{500};
  const DateTime d = DateTime::from_sys(t);
  EXPECT_EQ(d.fields(), (DateTimeFields{2024, 65, 14, 7, 9, 500000000}));
  EXPECT_EQ(d.to_sys(), t);
  EXPECT_LT(DateTime::from_sys(t - std::chrono::nanoseconds{1}), d);
}

}  // namespace
}  // namespace larkspindle::model
