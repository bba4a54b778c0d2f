// The SQL note searches, with keyword and full-text hits compared against the same LIKE and MATCH
// queries run by the sqlite3 tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "core/context_graph/notes_fixture.hpp"

namespace larkspindle::context_graph::testing {
namespace {

using ::testing::HasSubstr;

// Tests store notes through the fixture's add(), query this ContextSearch directly, and compare
// the hits as comma-joined ids, so both the set and the order of the hits must agree with the
// expected text. Calls through manager_.search_notes check the same searches one level up.
class SearchTest : public NotesTest {
 protected:
  const ContextSearch& search() const { return manager_.search(); }
};

TEST_F(SearchTest, KeywordHitsEqualTheEscapedLikeQuery) {
  // Distinct priorities give one order whatever the creation seconds.
  const std::vector<std::pair<std::string, std::string>> notes = {
      {"100% sure", "plain"},
      {"100 percent", "x"},
      {"a_b", "none"},
      {"aXb", "none"},
      {"back\\slash", ""},
      {"Cache policy", "c"},
      {"Policy", "the CACHE is flushed"},
      {"ümlaut", "Ü"},
  };
  // The index is the priority, so later notes rank first: "Policy" has 6, "Cache policy" has 5.
  for (std::size_t i = 0; i < notes.size(); ++i) add(notes[i].first, notes[i].second, static_cast<int>(i));
  // Each query is paired with its LIKE pattern, escaped by hand. Unescaped, "%" would match every
  // note instead of just "100% sure", and "a_b" would also match "aXb". "AXB" finds "aXb" because
  // LIKE ignores ASCII case, and the empty query becomes "%%", which matches everything.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%", R"(%\%%)"},      {"0%", R"(%0\%%)"},   {"_", R"(%\_%)"}, {"a_b", R"(%a\_b%)"}, {"\\", R"(%\\%)"},
      {"k\\s", R"(%k\\s%)"}, {"cache", "%cache%"}, {"", "%%"},       {"ü", "%ü%"},         {"AXB", "%AXB%"},
  };
  for (const auto& [query, pattern] : cases) {
    const auto hits = ok(search().keyword_search(query, {}, 100));
    // {0} puts the same pattern in both the title and the content condition. The patterns hold no
    // single quote, so they can go into the SQL literal as they are.
    EXPECT_EQ(ids(hits), oracle(fmt::format("context_notes n WHERE (n.title LIKE '{0}' ESCAPE '\\' OR n.content "
                                            "LIKE '{0}' ESCAPE '\\')",
                                            pattern)))
        << query;
    for (const auto& hit : hits) EXPECT_EQ(hit.search_type, SearchType::Keyword);
  }
  // The order follows priority, not score. "Policy" matches in its content only and scores 0.7,
  // yet it precedes "Cache policy", whose title match scores 1.0 at a lower priority.
  const auto scored = ok(manager_.search_notes("cache", 10));
  ASSERT_EQ(scored.size(), 2u);
  EXPECT_EQ(scored[0].note.title, "Policy");
  EXPECT_DOUBLE_EQ(scored[0].score, 0.7);
  EXPECT_DOUBLE_EQ(scored[1].score, 1.0);
  EXPECT_EQ(scored[1].match_details, nlohmann::json::object());
  // SQLite's LIKE finds "Ü" in the content only; the score's full lower-casing finds it in the title.
  const auto umlaut = ok(search().keyword_search("Ü", {}, 10));
  ASSERT_EQ(umlaut.size(), 1u);
  EXPECT_DOUBLE_EQ(umlaut[0].score, 1.0);
  // An empty query matches all eight notes, so the limit alone sets the count; a limit of 0 is an
  // empty result and not an error.
  EXPECT_EQ(ok(manager_.search_notes("", 3)).size(), 3u);
  EXPECT_TRUE(ok(manager_.search_notes("", 0)).empty());
}

TEST_F(SearchTest, FiltersNarrowByTypeStatusAndPriority) {
  // All four titles contain "k" and the priorities differ, so a missing or extra id in a result
  // can only come from the filter under test.
  const auto adr7 = add("k adr", "C", 7, NoteType::adr);
  const auto adr3 = add("k adr low", "C", 3, NoteType::adr);
  const auto gen9 = add("k general", "C", 9);
  const auto arch8 = add("k archived", "C", 8, NoteType::adr);
  // The row is archived through the sqlite3 tool, after the note was added in the normal way.
  sql(fmt::format("UPDATE context_notes SET status = 'archived' WHERE id = {};", arch8));
  const auto run = [&](NoteSearchFilters f) { return ids(ok(search().keyword_search("k", f, 10))); };
  // Empty filters do not hide the archived note: the order is 9, 8, 7, 3.
  EXPECT_EQ(run({}), fmt::format("{},{},{},{}", gen9, arch8, adr7, adr3));
  EXPECT_EQ(run({.status = NoteStatus::archived}), std::to_string(arch8));
  // The bound is inclusive, so the note with priority 7 itself stays in.
  EXPECT_EQ(run({.min_priority = 7}), fmt::format("{},{},{}", gen9, arch8, adr7));
  EXPECT_EQ(run({.note_type = NoteType::adr}), fmt::format("{},{},{}", arch8, adr7, adr3));
  // Filters combine with AND. The general note fails on type, the archived one on status and the
  // low one on priority 3, which leaves the note with priority 7.
  EXPECT_EQ(run({.note_type = NoteType::adr, .status = NoteStatus::active, .min_priority = 5}), std::to_string(adr7));
  // Full-text search takes the same filters. Of the two notes with priority 8 or more, only the
  // archived one has the type adr.
  EXPECT_EQ(ids(ok(search().full_text_search("k", {.note_type = NoteType::adr, .min_priority = 8}, 10))),
            std::to_string(arch8));
}

TEST_F(SearchTest, FullTextTakesTheFts5ExpressionAsGiven) {
  add("parser design", "C", 1);
  add("other", "parsing is slow", 2);
  // This note is built by hand because it needs a summary. Its title and content do not contain
  // the word, so a hit on it shows that the summary is indexed.
  auto with_summary = ContextNote::new_note(NoteType::general, "third", "C");
  with_summary.summary = "the parse step";
  with_summary.priority = 3;
  ok(manager_.add_note(with_summary, {}, {}));
  add("unrelated", "C", 4);
  // A prefix, a phrase, a column filter, an exclusion and a plain word. "title:pars*" keeps only
  // "parser design", and "pars* NOT slow" drops the note whose content says "slow".
  for (const std::string query : {"pars*", "\"parser design\"", "title:pars*", "pars* NOT slow", "parse"}) {
    const auto hits = ok(search().full_text_search(query, {}, 10));
    // The full-text table's rowid is the note's id, which is what the join relies on.
    EXPECT_EQ(ids(hits), oracle(fmt::format("context_notes n JOIN context_notes_fts fts ON fts.rowid = n.id WHERE "
                                            "context_notes_fts MATCH '{}'",
                                            query)))
        << query;
    for (const auto& hit : hits) {
      // Full-text hits carry a fixed score of 1.0 and are labelled Semantic, not Keyword.
      EXPECT_DOUBLE_EQ(hit.score, 1.0);
      EXPECT_EQ(hit.search_type, SearchType::Semantic);
    }
  }
  // A fixed count backs up the comparison above, which two empty results would also pass. Title,
  // content and summary give one hit each.
  EXPECT_EQ(ok(search().full_text_search("pars*", {}, 10)).size(), 3u);
  // An expression that FTS5 rejects comes back as a Database error carrying SQLite's own reason.
  // Nothing is quoted or retried here, unlike in semantic_search's fallback.
  for (const auto& [broken, reason] :
       std::vector<std::pair<std::string, std::string>>{{"\"unbalanced", "Database error: unterminated string"},
                                                        {"AND", "Database error: fts5: syntax error near \"AND\""}}) {
    const auto hits = search().full_text_search(broken, {}, 10);
    ASSERT_FALSE(hits) << broken;
    EXPECT_EQ(hits.error().kind(), Error::Kind::Database);
    EXPECT_EQ(hits.error().message(), reason);
  }
}

TEST_F(SearchTest, ConceptLinksMatchExactlyOncePerLink) {
  // One note with two links to the same concept. The second sets no link type and gets the default
  // "references".
  const auto twice = add("twice", "C", 5, NoteType::general, {},
                         {{.concept_type = "t", .concept_name = "Auth", .link_type = "defines"},
                          {.concept_type = "t", .concept_name = "Auth"}});
  // With priority 9 this note would come first if names were compared without regard to case.
  add("lower", "C", 9, NoteType::general, {}, {{.concept_type = "t", .concept_name = "auth"}});
  const auto hits = ok(search().search_by_concept("Auth"));
  // There is one hit per link, so the same note id appears twice.
  EXPECT_EQ(ids(hits), fmt::format("{0},{0}", twice));
  // The two hits share note and priority, so their order is left open and the link types are
  // compared as a set.
  std::set<std::string> link_types;
  for (const auto& hit : hits) {
    EXPECT_DOUBLE_EQ(hit.score, 0.0);
    link_types.insert(hit.match_details.at("link_type").get<std::string>());
    EXPECT_EQ(hit.match_details.size(), 1u);
  }
  EXPECT_EQ(link_types, (std::set<std::string>{"defines", "references"}));
  EXPECT_TRUE(ok(search().search_by_concept("AUTH")).empty());
}

TEST_F(SearchTest, EntityLookUps) {
  const auto util =
      add("util", "C", 5, NoteType::general,
          {{.entity_type = "function", .entity_name = "parse_file", .file_path = "src/db_util.rs"},
           {.entity_type = "function", .entity_name = "parse", .file_path = "src/x.rs", .link_type = "calls"}});
  // The path differs from "src/db_util" only at the underscore, so it would match if "_" acted as
  // a LIKE wildcard.
  const auto cls = add("cls", "C", 7, NoteType::general,
                       {{.entity_type = "class", .entity_name = "Parser", .file_path = "src/dbXutil.rs"}});
  const auto filtered = [&](std::string type, std::optional<std::string> name, std::optional<std::string> file) {
    return ids(ok(search().search_by_entity_filtered(type, name, file)));
  };
  // Two function links on one note give two hits.
  EXPECT_EQ(filtered("function", {}, {}), fmt::format("{0},{0}", util));
  EXPECT_EQ(filtered("function", "parse", {}), std::to_string(util));
  // The name must be equal as a whole, while the file argument matches a part of the path, as the
  // next check shows.
  EXPECT_EQ(filtered("function", "pars", {}), "");
  EXPECT_EQ(filtered("function", {}, "src/db_util"), std::to_string(util));
  EXPECT_EQ(filtered("class", {}, "src/db_util"), "");
  // Name and file must hold for the same link: "parse" lies in src/x.rs, and the link in
  // src/db_util.rs is named "parse_file".
  EXPECT_EQ(filtered("function", "parse", "src/db_util"), "");
  // A percent sign in the file argument is an ordinary character, so it does not match every path.
  EXPECT_EQ(filtered("class", {}, "%"), "");
  const auto named = ok(search().search_by_entity_filtered("function", std::string("parse"), std::nullopt));
  EXPECT_EQ(named.at(0).match_details, (nlohmann::json{{"link_type", "calls"}}));

  // By the entity's id, or by its name and type together; never by the type alone.
  const std::string uuid = "6f1c2a4e-0b7d-5c3e-9a1f-2d4b6c8e0a13";
  // Linked by id alone, with no name. Its priority 3 puts it after the class note, which has 7.
  const auto by_id = add("by id", "C", 3, NoteType::general, {{.entity_type = "function", .entity_id = uuid}});
  const auto by = [&](std::string id, std::string name, std::string type) {
    return ids(ok(search().search_notes_by_entity(id, name, type, {}, 10)));
  };
  // Id and name-with-type are alternatives: the uuid together with "Parser" and "class" gives both
  // notes, by priority. The upper-case uuid finds the link stored in lower case. An empty id or
  // name is no condition that can match; otherwise the row with only "function" would find the
  // uuid link, whose name is empty.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"", "Parser", "class", std::to_string(cls)},
      {"", "Parser", "function", ""},
      {"", "parse", "function", std::to_string(util)},
      {"", "parse", "class", ""},
      {uuid, "unrelated", "function", std::to_string(by_id)},
      {"6F1C2A4E-0B7D-5C3E-9A1F-2D4B6C8E0A13", "x", "method", std::to_string(by_id)},
      {uuid, "Parser", "class", fmt::format("{},{}", cls, by_id)},
      {"", "", "function", ""},
      {"", "", "", ""},
  };
  for (const auto& [id, name, type, expected] : cases) EXPECT_EQ(by(id, name, type), expected) << id << name << type;
  const auto hits = ok(search().search_notes_by_entity("", "parse", "function", {}, 10));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_DOUBLE_EQ(hits.at(0).score, 1.0);
  // The priority filter covers both alternatives: the note found by id has 3 and falls out.
  EXPECT_EQ(ids(ok(search().search_notes_by_entity(uuid, "Parser", "class", {.min_priority = 6}, 10))),
            std::to_string(cls));
  // The limit applies to the combined result, since one note matches by id and another by name.
  EXPECT_EQ(ok(search().search_notes_by_entity(uuid, "Parser", "class", {}, 1)).size(), 1u);
}

}  // namespace
}  // namespace larkspindle::context_graph::testing
