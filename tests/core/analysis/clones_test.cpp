// Clone detection: normalisation and token forms, hashing, the comparison's rules (overlap skip,
// the three types at their thresholds, chunks), grouping, and the run over a real database.
#include "core/analysis/clones.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/analysis/analysis_fixture.hpp"
#include "support/test_support.hpp"

namespace larkspindle::analysis {
namespace {

using testing::AnalysisDb;
using ::testing::ElementsAre;
using testing::ok;

// The whole output is compared, blanks included. In the first row the comment goes together with
// the blank before it, 42 turns into NUM, and then int, total and count turn into $IDENT. So int
// is not kept as a keyword, while return and if are, and NUM, STR and CHAR come through the
// identifier step unchanged.
TEST(NormalizeCode, RulesInOrderThenIdentifiers) {
  const CloneDetector d;
  struct Case {
    std::string body;
    std::string normalized;
  };
  const std::vector<Case> cases = {
      {"int total = count + 42; // sum", "$IDENT $IDENT = $IDENT + NUM;"},
      {"x = 1 // note", "$IDENT = NUM"},
      {"  /* a\n block */ return x2;\n", "return $IDENT;"},  // digits inside names become NUM
      {"# include <stdio.h>\nif (s == \"a b\" || c == 'x' || d == '\\n') {}",
       "if ($IDENT == STR || $IDENT == CHAR || $IDENT == CHAR) {}"},
      {"print('word')", "$IDENT('$IDENT')"},         // quoted words of two or more characters stay
      {"self.None = True", "self.$IDENT = $IDENT"},  // membership is case-sensitive
      {"a\u00a0\t\n\u3000b", "$IDENT $IDENT"},       // Unicode white space
      {"n = \u0663\u0664", "$IDENT = NUM"},          // Unicode digits
      {"// only\n/* comments */\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(d.normalize_code(c.body), c.normalized) << c.body;
}

// Tokens are lowered to snake case. An underscore goes in where a lower-case letter meets a
// capital, and before the last capital of a run that leads into lower case, so parseJSONValue
// splits into parse, json and value. A leading underscore is not doubled, punctuation before a
// capital adds none, and É shows that lowering reaches beyond ASCII.
TEST(NormalizeToken, KeywordsPlaceholdersAndSnakeCase) {
  struct Case {
    std::string token;
    std::string normalized;
  };
  for (const auto& c : std::vector<Case>{{"$IDENT", "$ident"},
                                         {"$IDENT(", "$ident("},
                                         {"NUM", "num"},
                                         {"+", "+"},
                                         {"parseJSONValue", "parse_json_value"},
                                         {"XMLParser", "xml_parser"},
                                         {"_privateName", "_private_name"},
                                         {"ÉtatCivil", "état_civil"},
                                         {"NUM;", "num;"},
                                         {"(A", "(a"}}) {
    EXPECT_EQ(normalize_token(c.token), c.normalized) << c.token;
  }
  // The exact count is pinned, so adding or dropping a keyword fails here until the number is
  // changed with it.
  EXPECT_EQ(structural_keywords().size(), 103u);
}

TEST(ComputeHash, Xxh3OfTheBytes) {
  // Zero bytes must hash too, because a fragment made of nothing but comments normalises to the
  // empty string. The result is written as 16 lower-case hex digits.
  EXPECT_EQ(CloneDetector::compute_hash(""), "2d06800538d394c2");
  // The reference value comes from the xxhsum program, which must be on the path. The single
  // quotes keep the shell from expanding $IDENT, and printf '%s' adds no newline; one extra byte
  // would give a different hash.
  const auto out = larkspindle::testing::run_process({"/bin/sh", "-c", "printf '%s' '$IDENT = NUM' | xxhsum -H3"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_THAT(out.out, ::testing::HasSubstr(CloneDetector::compute_hash("$IDENT = NUM")));
}

// Builds a fragment in the form the comparison reads. The line range is taken as given and not
// checked against the body, so a one-line body can stand for twenty lines, which the overlap test
// relies on.
CodeFragment fragment(const CloneDetector& d, std::string file, std::uint32_t start, std::uint32_t end,
                      std::string body, std::string name = "f") {
  CodeFragment f;
  f.entity_type = "function";
  f.name = std::move(name);
  f.file_path = std::move(file);
  f.start_line = start;
  f.end_line = end;
  // body is moved away here, so the next step has to read *f.code. The hash comes last because it
  // is taken from the normalised text: x = 1 and y = 2 both become $IDENT = NUM and share one
  // hash.
  f.code = std::make_shared<const std::string>(std::move(body));
  f.normalized_code = d.normalize_code(*f.code);
  f.hash = CloneDetector::compute_hash(f.normalized_code);
  return f;
}

// A body of the given words, blank-separated (keywords, which normalisation keeps apart).
std::string tokens(const std::vector<std::string_view>& words) {
  std::string out;
  for (const auto w : words) out += std::string(w) + " ";
  return out;
}

// Similarity is the number of distinct tokens two fragments share, divided by the number of
// distinct tokens found in either. Equal normalised text gives Type1. Otherwise 0.96 gives Type2,
// 0.8 and 0.95 give Type3, and 0.6 yields no pair.
TEST(FindSimilarFragments, TypesAtTheirThresholds) {
  const CloneDetector d;
  // These must be words that normalisation keeps, since ordinary names would collapse into the
  // single token $IDENT. All 25 are different and all are needed: the 24 / 25 row uses the full
  // list.
  const std::vector<std::string_view> kw = {"if",     "else",     "for",    "while", "do",  "switch",   "case",
                                            "break",  "continue", "return", "def",   "fn",  "function", "class",
                                            "struct", "impl",     "trait",  "pub",   "let", "const",    "var",
                                            "import", "use",      "from",   "in"};
  // Takes the half-open index range from from up to to, so take(0, 4) is if, else, for, while. to
  // may be at most 25, the size of kw.
  const auto take = [&](std::size_t from, std::size_t to) {
    return tokens(std::vector<std::string_view>(kw.begin() + from, kw.begin() + to));
  };
  struct Case {
    std::string a, b;
    std::optional<CloneType> type;
    double similarity;
  };
  const std::vector<Case> cases = {
      {take(0, 4), take(0, 5), CloneType::Type3, 0.8},     // 4 / 5
      {take(0, 19), take(0, 20), CloneType::Type3, 0.95},  // 19 / 20
      {take(0, 24), take(0, 25), CloneType::Type2, 0.96},  // 24 / 25
      {"$a = b; c = d", "x = y;", std::nullopt, 0.0},
      {take(0, 3) + take(0, 3), take(0, 3), CloneType::Type2, 1.0},  // repetition is ignored, hashes differ
      {take(0, 4), take(1, 5), std::nullopt, 0.0},                   // 3 / 5
      {"// c", "/* d */", CloneType::Type1, 1.0},                    // both empty
      {"// c", "x", std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    const auto pairs = d.find_similar_fragments({fragment(d, "a.js", 1, 9, c.a), fragment(d, "b.js", 1, 9, c.b)}).pairs;
    // A case without a type expects no pair, so it has to leave the loop body before pairs[0] is
    // read. The ASSERT below guards the same access for the other cases.
    if (!c.type) {
      EXPECT_TRUE(pairs.empty()) << c.a << " | " << c.b;
      continue;
    }
    ASSERT_EQ(pairs.size(), 1u) << c.a << " | " << c.b;
    EXPECT_EQ(pairs[0].clone_type, *c.type) << c.a << " | " << c.b;
    EXPECT_DOUBLE_EQ(pairs[0].similarity, c.similarity) << c.a << " | " << c.b;
  }
}

TEST(FindSimilarFragments, OverlapSkipOrderAndChunks) {
  const CloneDetector d;
  // A class and its method in one file never pair; the same body elsewhere does.
  const auto pairs =
      d.find_similar_fragments({fragment(d, "a.py", 1, 20, "x = 1", "Cls"), fragment(d, "a.py", 5, 9, "y = 2", "Cls.m"),
                                fragment(d, "a.py", 21, 30, "z = 3", "g"), fragment(d, "b.py", 5, 9, "w = 4", "h")})
          .pairs;
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(p.source_name + ">" + p.target_name);
  EXPECT_THAT(names, ElementsAre("Cls>g", "Cls>h", "Cls.m>g", "Cls.m>h", "g>h"));
  EXPECT_EQ(pairs[0].source_lines, (LineRange{1, 20}));
  EXPECT_EQ(pairs[0].target_lines, (LineRange{21, 30}));
  // A pair carries the code as it was written, not its normalised form $IDENT = NUM.
  EXPECT_EQ(*pairs[0].source_code, "x = 1");

  std::vector<CodeFragment> many;
  // Each fragment has its own file name, so the equal line ranges do not count as overlaps and no
  // pair is skipped for that reason.
  for (std::uint32_t i = 0; i < 25; ++i) many.push_back(fragment(d, "f" + std::to_string(i), 1, 5, "a = b"));
  const auto count = [&](std::size_t chunk) { return d.find_similar_fragments_chunked(many, chunk).pairs.size(); };
  // A chunk size of 0 means no chunking, and a size equal to the fragment count makes one chunk,
  // so both give 300 pairs. With 20, the chunks hold 20 and 5 fragments and give 190 + 10 = 200,
  // because fragments in different chunks are not compared.
  EXPECT_EQ(count(0), 25u * 24 / 2);
  EXPECT_EQ(count(25), 25u * 24 / 2);
  EXPECT_EQ(count(20), 20u * 19 / 2 + 5 * 4 / 2);
  EXPECT_EQ(count(24), 24u * 23 / 2);  // the last fragment alone
  // The second chunk holds f20 to f24. Its last pair must also be the last one overall, which
  // shows that chunk results are joined in order and still name the right fragments.
  const auto chunked = d.find_similar_fragments_chunked(many, 20).pairs;
  EXPECT_EQ(chunked.back().source_file, "f23");
  EXPECT_EQ(chunked.back().target_file, "f24");
}

TEST(FindSimilarFragments, PairsPastTheCapAreCountedNotKept) {
  CloneDetector d;
  // More rows than one comparison pass, all alike: 300 * 299 / 2 = 44850 pairs.
  std::vector<CodeFragment> alike;
  for (std::uint32_t i = 0; i < 300; ++i) alike.push_back(fragment(d, "f" + std::to_string(i), 1, 5, "a = b"));
  const auto all = d.find_similar_fragments(alike);
  // 10000 is the cap when max_pairs is left at its default. This has to be an ASSERT, because the
  // loop below reads up to 5000 entries of all.pairs.
  ASSERT_EQ(all.pairs.size(), 10000u);
  EXPECT_EQ(all.left_out, 44850u - 10000);
  const auto ends = [](const std::vector<ClonePair>& pairs, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(pairs[i].source_file + ">" + pairs[i].target_file);
    return out;
  };
  // The caps sit around the end of the first fragment's row: it pairs with 299 others, so 298
  // stops one short and 299 ends exactly there. The first 17 rows hold 4947 pairs, so 5000 ends
  // inside the eighteenth.
  for (const std::size_t cap : {std::size_t{1}, std::size_t{298}, std::size_t{299}, std::size_t{5000}}) {
    d.max_pairs = cap;
    const auto capped = d.find_similar_fragments(alike);
    EXPECT_EQ(ends(capped.pairs, capped.pairs.size()), ends(all.pairs, cap)) << cap;  // the first ones, in order
    EXPECT_EQ(capped.left_out, 44850u - cap) << cap;
  }
  // Across chunks the cap is the comparison's, not each chunk's.
  d.max_pairs = 100;
  const auto chunked = d.find_similar_fragments_chunked(alike, 20);
  EXPECT_EQ(chunked.pairs.size(), 100u);
  // 300 fragments make 15 chunks of 190 pairs, 2850 together. 100 are kept and 2750 counted, so
  // chunks that come after the cap is reached still add to left_out.
  EXPECT_EQ(chunked.left_out, 15u * (20 * 19 / 2) - 100);
  // In chunk one, f0 to f5 are the source of 19 + 18 + 17 + 16 + 15 + 14 = 99 pairs, so the
  // hundredth is the first pair of f6.
  EXPECT_EQ(chunked.pairs.back().source_file + ">" + chunked.pairs.back().target_file, "f6>f7");  // in chunk one
}

TEST(GroupClones, MirrorPairsOfOneTypeShareAGroup) {
  const CloneDetector d;
  const auto a = fragment(d, "a.py", 1, 5, "x = 1");
  const auto b = fragment(d, "b.py", 1, 5, "y = 2");
  auto forward = d.find_similar_fragments({a, b}).pairs;
  const auto mirror = d.find_similar_fragments({b, a}).pairs;
  const auto other = d.find_similar_fragments({a, fragment(d, "c.py", 1, 5, "z = 3")}).pairs;
  // The fourth entry repeats the first and is then given another type, so nothing but the type and
  // similarity sets it apart. It must land in its own group, while forward and mirror share one
  // despite their swapped ends.
  std::vector<ClonePair> pairs = {forward[0], mirror[0], other[0], forward[0]};
  pairs[3].clone_type = CloneType::Type2;
  pairs[3].similarity = 0.5;
  const auto groups = CloneDetector::group_clones(pairs);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].size, 2u);
  // Both pairs of this group name both files, yet each file is listed once.
  EXPECT_THAT(groups[0].files, ::testing::UnorderedElementsAre("a.py", "b.py"));
  EXPECT_DOUBLE_EQ(groups[0].average_similarity, 1.0);
  // Groups follow the first appearance of their pairs: forward with mirror, then other, then the
  // retyped pair at index 2.
  EXPECT_EQ(groups[2].pairs[0].clone_type, CloneType::Type2);
  EXPECT_DOUBLE_EQ(groups[2].average_similarity, 0.5);
  // A group without pairs reports 0.0 instead of dividing by zero.
  EXPECT_EQ(CloneGroup::from_pairs({}).average_similarity, 0.0);
}

TEST(CloneReport, CountsByTypeAndRecommendationsInOrder) {
  CloneDetectionReport report;
  for (const auto type : {CloneType::Type1, CloneType::Type3, CloneType::Type1, CloneType::Type3, CloneType::Type1}) {
    report.add_clone({.clone_type = type});
  }
  // The texts are built from the counts gathered so far, so this call belongs after the last
  // add_clone.
  report.generate_recommendations();
  EXPECT_EQ(report.total_clones, 5u);
  // A type without clones has no entry, so type2 is absent here rather than 0.
  EXPECT_EQ(report.clones_by_type, (std::map<std::string, std::uint64_t>{{"type1", 3}, {"type3", 2}}));
  EXPECT_THAT(report.recommendations,
              ElementsAre("Found 3 identical code clones (Type 1). Consider extracting common code into shared "
                          "functions.",
                          "Found 2 modified/gapped clones (Type 3). Review for potential abstraction opportunities."));
  CloneDetectionReport empty;
  empty.generate_recommendations();
  EXPECT_THAT(empty.recommendations, ElementsAre("No code clones detected - your codebase is DRY!"));
}

class CloneRunTest : public AnalysisDb {
 protected:
  // The id joins name, file and start line, so two rows must differ in at least one of them. As in
  // fragment, the line range is independent of the body.
  void store(const std::string& name, const std::string& file, std::uint32_t start, std::uint32_t end,
             const std::string& body, const std::string& type = "function") const {
    insert({.id = name + file + std::to_string(start),
            .name = name,
            .type = type,
            .file_path = file,
            .line = start,
            .body = body,
            .end_line = end});
  }
  // Goes through the job manager and the API, so it covers how limits are passed down and how
  // pairs become findings. Tests that need the report itself call CloneDetector::analyze on the
  // same database instead.
  Result<AnalysisResults> run(AnalysisLimits limits = {}) const {
    const AnalysisApi api(JobManager::with_config(database(), limits));
    return api.analyze("/proj", AnalysisType::CloneDetection, Severity::Info);
  }
};

TEST_F(CloneRunTest, AnEmptyIndexHasNoClones) {
  const auto r = ok(run());
  // With nothing to compare there is no finding at all, not even a summary; the message about no
  // clones appears in the detector's report.
  EXPECT_EQ(r.summary.total_findings, 0u);
  EXPECT_EQ(r.summary.entities_analyzed, 0u);
  EXPECT_THAT(ok(CloneDetector().analyze(database())).recommendations,
              ElementsAre("No code clones detected - your codebase is DRY!"));
}

TEST_F(CloneRunTest, RenamedCopiesOfFiveLinesOrMoreBecomeFindings) {
  const std::string body = "def total(items):\n    s = 0\n    for i in items:\n        s += i\n    return s\n";
  // Differs from body in its names and in a trailing # comment. Both vanish in normalisation,
  // which is why the similarity comes out as exactly 1.0.
  const std::string renamed =
      "def add_up(xs):\n    acc = 0  # start\n    for x in xs:\n        acc += x\n    return acc\n";
  store("total", "a.py", 10, 14, body);
  store("add_up", "b.py", 3, 7, renamed);
  store("short", "c.py", 10, 13, body);      // four lines
  store("backwards", "d.py", 14, 10, body);  // counts as one line
  store("Thing", "e.py", 1, 9, body, "struct");
  const auto r = ok(run());
  ASSERT_EQ(r.summary.total_findings, 1u);
  const auto& f = *r.findings[0];
  EXPECT_EQ(f.title, "Code clone detected: 100.0% similar");
  EXPECT_EQ(f.description, "Similar code found in a.py and b.py");
  EXPECT_EQ(f.severity, Severity::Medium);
  // A clone has two places, so the fields for a single place stay unset. The metadata names both
  // files, and its source_lines and target_lines hold the start lines, 10 and 3.
  EXPECT_FALSE(f.file_path || f.line_number || f.entity_id);
  EXPECT_EQ(f.metadata->dump(),
            R"({"similarity":1.0,"source_file":"a.py","source_lines":10,"target_file":"b.py","target_lines":3})");
  EXPECT_EQ(r.summary.entities_analyzed, 2u);
}

TEST_F(CloneRunTest, MoreFragmentsThanTheChunkSizeWarnAndNoteIt) {
  for (int i = 0; i < 5; ++i)
    store("f" + std::to_string(i), "m.py", 10 * i + 1, 10 * i + 5, "x = " + std::to_string(i));
  // The capture must exist before analyze runs, or the warning is missed.
  larkspindle::testing::LogCapture log;
  CloneDetector detector;
  // Five fragments with a chunk size of 4 split into 4 and 1, which leaves 4 * 3 / 2 = 6 pairs.
  // The ranges 1 to 5, 11 to 15 and so on do not overlap, so sharing m.py costs no pair.
  detector.limits.clone_chunk_size = 4;
  const auto report = ok(detector.analyze(database()));
  EXPECT_TRUE(
      log.contains("[warning] larkspindle_core::analysis::clone_detection: Clone detection: 5 fragments "
                   "exceed chunk size 4; comparing in chunks."))
      << log.text();
  EXPECT_THAT(report.recommendations,
              ElementsAre("Clone detection processed 5 fragments in chunks of 4 (cross-chunk clones may be missed).",
                          "Found 6 identical code clones (Type 1). Consider extracting common code into shared "
                          "functions."));
  EXPECT_EQ(report.total_fragments, 5u);
  // The six pairs join different fragments, so none share a group and the group count equals the
  // pair count.
  EXPECT_EQ(report.clone_groups.size(), 6u);
  detector.limits.clone_chunk_size = 5;
  // A count equal to the chunk size is not split, so all 5 * 4 / 2 = 10 pairs are found.
  EXPECT_EQ(ok(detector.analyze(database())).total_clones, 10u);
  EXPECT_EQ(ok(run({.clone_chunk_size = 4})).summary.total_findings, 6u);  // the job manager's limits
}

TEST_F(CloneRunTest, PairsBeyondTheCapBecomeOneFindingThatCountsThem) {
  // 150 copies: 11175 pairs, 10000 of them listed.
  for (int i = 0; i < 150; ++i) store("f" + std::to_string(i), "m.py", 10 * i + 1, 10 * i + 5, "x = 1");
  larkspindle::testing::LogCapture log;
  const auto r = ok(run());
  // The listed pairs give one finding each, and a single closing finding stands for the 1175 that
  // were left out.
  ASSERT_EQ(r.summary.total_findings, 10001u);
  const auto& last = *r.findings.back();
  EXPECT_EQ(last.title, "Clone pairs left out: 1175 beyond the 10000 listed");
  EXPECT_EQ(last.severity, Severity::Medium);
  EXPECT_EQ(last.metadata->dump(), R"({"pairs_left_out":1175,"pairs_listed":10000})");
  EXPECT_TRUE(
      log.contains("[warning] larkspindle_core::analysis::clone_detection: Clone detection: 1175 clone pairs "
                   "beyond the first 10000 were left out."))
      << log.text();
  const auto report = ok(CloneDetector().analyze(database()));
  // total_clones counts the listed pairs, not those found; the full number is this plus
  // pairs_left_out, 11175.
  EXPECT_EQ(report.total_clones, 10000u);
  EXPECT_EQ(report.pairs_left_out, 1175u);
  EXPECT_THAT(report.recommendations,
              ElementsAre("Clone detection listed the first 10000 clone pairs; 1175 more were left out.",
                          "Found 10000 identical code clones (Type 1). Consider extracting common code into shared "
                          "functions."));
}

TEST_F(CloneRunTest, AnUnreadableRowFailsTheRun) {
  store("ok", "a.py", 1, 5, "x");
  // 5'000'000'000 is above 4'294'967'295, the largest value a 32-bit line number can hold. The
  // readable row stored before it does not save the run: one bad row turns the whole result into
  // an error.
  insert({.id = "n", .name = "n", .type = "method", .end_line = 5'000'000'000});
  const auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Database);
}

}  // namespace
}  // namespace larkspindle::analysis
