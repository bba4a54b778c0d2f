// The context-note tools over a real database file: what add_context_note stores, the three note
// searches against hand-written SQL, the linked-note listing, pruning and the statistics.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "mcp/tool_call_fixture.hpp"
#include "support/model_cache.hpp"
#include "support/scoped_env.hpp"

namespace larkspindle::mcp {
namespace {

using nlohmann::json;
using testing_tools::contains_pattern;
using testing_tools::sql_literal;
using testing_tools::ToolCalls;

// Stores and searches notes through the tools and checks each answer against SQL run directly on
// the same database. The helpers reduce answers and query rows to id lists in their given order,
// so comparing them checks ranking as well as membership. Two fixtures fill the notes table: one
// adds through the tool and then fixes the times, the other inserts rows of chosen age by SQL.
// Direct updates also create states the tools refuse to write, such as a negative priority. The
// embedding test sets up its model environment before the tool fixture.
std::int64_t add(ToolCalls& h, const json& arguments) { return h.ok("add_context_note", arguments)["note_id"]; }

// Keeps the order of the results, so a comparison with sql_ids also fails when the right notes are
// ranked wrongly.
std::vector<std::int64_t> ids_of(const json& results) {
  std::vector<std::int64_t> ids;
  for (const json& r : results) ids.push_back(r["id"]);
  return ids;
}

// The query's first column must be the id: stoll reads the number at the start of each line and
// throws when there is none.
std::vector<std::int64_t> sql_ids(const ToolCalls& h, const std::string& query) {
  std::vector<std::int64_t> ids;
  for (const std::string& line : h.lines(query)) ids.push_back(std::stoll(line));
  return ids;
}

TEST(NoteToolsTest, AddStoresTheNoteWithItsFallbacksAndLinks) {
  ToolCalls h;
  // The number among the tags is dropped while its string neighbours stay, and a null priority
  // counts as not given and becomes 5.
  const json answer = h.ok("add_context_note", json{{"note_type", "adr"},
                                                    {"title", "Cache keys"},
                                                    {"content", "Keys are XXH3"},
                                                    {"tags", {"a", 1, "b"}},
                                                    {"priority", nullptr}});
  // The id is compared with itself because its value is not fixed beforehand; all other keys must
  // match exactly, and none may be extra.
  EXPECT_EQ(answer, json({{"success", true},
                          {"note_id", answer["note_id"]},
                          {"title", "Cache keys"},
                          {"type", "adr"},
                          {"priority", 5},
                          {"entity_links", 0},
                          {"concept_links", 0}}));
  const std::string id = std::to_string(answer["note_id"].get<std::int64_t>());
  // Reads the row itself, since the answer does not show the fallbacks for author, status,
  // structured_data and metadata. The missing summary prints as an empty field.
  EXPECT_EQ(h.sql("SELECT note_type, title, content, summary, author, priority, status, tags, structured_data, "
                  "metadata FROM context_notes WHERE id = " +
                  id + ";"),
            "adr|Cache keys|Keys are XXH3||agent|5|active|[\"a\",\"b\"]|{}|{}\n");

  // Both ends of the accepted range, 1 and 10, are stored unchanged, as is a value between them.
  const struct {
    json priority;
    std::int64_t stored;
  } priorities[] = {{1, 1}, {10, 10}, {7, 7}};
  for (const auto& p : priorities) {
    const json added = h.ok("add_context_note", json{{"note_type", "adr"},
                                                     {"title", "t"},
                                                     {"content", "c"},
                                                     {"priority", p.priority},
                                                     {"author", "me"},
                                                     {"summary", "s"}});
    EXPECT_EQ(added["priority"], p.stored) << p.priority;
    EXPECT_EQ(h.sql(fmt::format("SELECT priority, author, summary, note_type FROM context_notes WHERE id = {};",
                                added["note_id"].get<std::int64_t>())),
              fmt::format("{}|me|s|adr\n", p.stored));
  }

  h.fresh_module();
  // The first entity link names its target by name and file, the second by id with a null
  // file_path. Only the second gives a link_type, so the first and the concept link show the
  // fallback.
  const json linked = h.ok(
      "add_context_note",
      json{{"note_type", "file_description"},
           {"title", "linked"},
           {"content", "c"},
           {"related_entities",
            {{{"entity_type", "function"}, {"entity_name", "parse"}, {"file_path", "src/a.py"}},
             {{"entity_type", "class"}, {"entity_id", "6f1c"}, {"link_type", "implements"}, {"file_path", nullptr}}}},
           {"related_concepts", {{{"concept_type", "module"}, {"concept_name", "parser"}}}}});
  EXPECT_EQ(linked["entity_links"], 2);
  EXPECT_EQ(linked["concept_links"], 1);
  EXPECT_EQ(linked["type"], "file_description");
  const auto note = std::to_string(linked["note_id"].get<std::int64_t>());
  // Ordering by id returns the links in the order they were given. Fields that are absent or null
  // print as nothing between the bars, and a link without a link_type is stored as "references".
  EXPECT_EQ(h.lines("SELECT entity_type, entity_id, entity_name, file_path, link_type FROM context_entity_links "
                    "WHERE context_note_id = " +
                    note + " ORDER BY id;"),
            (std::vector<std::string>{"function||parse|src/a.py|references", "class|6f1c|||implements"}));
  EXPECT_EQ(h.sql("SELECT concept_type, concept_name, concept_path, link_type FROM context_concept_links WHERE "
                  "context_note_id = " +
                  note + ";"),
            "module|parser||references\n");

  // A title that is not a string is reported like an absent one. Each case leaves out or spoils a
  // single argument, so the message can name only that one.
  const struct {
    std::optional<json> arguments;
    std::string expected;
  } refusals[] = {
      {std::nullopt, "Invalid parameters: Missing arguments"},
      {json{{"title", "t"}, {"content", "c"}}, "Invalid parameters: Missing 'note_type' argument"},
      {json{{"note_type", "adr"}, {"title", 1}, {"content", "c"}}, "Invalid parameters: Missing 'title' argument"},
      {json{{"note_type", "adr"}, {"title", "t"}}, "Invalid parameters: Missing 'content' argument"},
  };
  // Taken after the successful calls above, so that the later comparison covers the refusals
  // alone.
  const std::uint64_t before = h.count("SELECT COUNT(*) FROM context_notes;");
  for (const auto& r : refusals) EXPECT_EQ(h.error("add_context_note", r.arguments), r.expected);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM context_notes;"), before);
}

// Values outside those a note tool takes are refused naming the argument and the values it takes,
// and nothing is stored; a search is not run on a filter it would drop.
TEST(NoteToolsTest, ValuesOutsideThoseTheToolTakesAreRefusedAndNothingIsStored) {
  ToolCalls h;
  const json note = {{"note_type", "adr"}, {"title", "t"}, {"content", "c"}};
  // Works on a copy of the base arguments and overwrites the keys in `more`, so each case differs
  // from a valid note only in what it tests.
  const auto with = [](json arguments, const json& more) {
    arguments.update(more);
    return arguments;
  };
  const std::string types =
      "adr, standard, optimization, failure, practice, reflection, general, file_description, modification";
  const std::string entity_keys = "; a link takes entity_type (required), entity_id, entity_name, file_path, link_type";
  // The tool name is part of the case because note creation and search check note_type against the
  // same list of values.
  const struct {
    std::string tool;
    json arguments;
    std::string error;
  } cases[] = {
      {"add_context_note", with(note, {{"note_type", "bogus"}}),
       "Argument 'note_type' must be one of " + types + "; got \"bogus\""},
      {"add_context_note", with(note, {{"note_type", "gotcha"}}),
       "Argument 'note_type' must be one of " + types + "; got \"gotcha\""},
      {"add_context_note", with(note, {{"note_type", "ADR"}}),
       "Argument 'note_type' must be one of " + types + "; got \"ADR\""},
      {"add_context_note", with(note, {{"priority", 99}}),
       "Argument 'priority' must be an integer from 1 to 10, got 99"},
      {"add_context_note", with(note, {{"priority", 0}}), "Argument 'priority' must be an integer from 1 to 10, got 0"},
      {"add_context_note", with(note, {{"priority", -3}}),
       "Argument 'priority' must be an integer from 1 to 10, got -3"},
      {"add_context_note", with(note, {{"priority", 7.5}}),
       "Argument 'priority' must be an integer from 1 to 10, got 7.5"},
      {"add_context_note", with(note, {{"related_entities", {{{"entity_type", "function"}, {"name", "parse"}}}}}),
       "Argument 'related_entities' item 0 has the key 'name', which is not one a link takes" + entity_keys},
      {"add_context_note", with(note, {{"related_entities", {{{"entity_name", "parse"}}}}}),
       "Argument 'related_entities' item 0 has no 'entity_type'" + entity_keys},
      {"add_context_note", with(note, {{"related_concepts", {{{"concept_type", "module"}}}}}),
       "Argument 'related_concepts' item 0 has no 'concept_name'; a link takes concept_type (required), concept_name "
       "(required), concept_path, link_type"},
      {"search_context",
       {{"query", "q"}, {"search_type", "bogus"}},
       "Argument 'search_type' must be one of keyword, semantic, hybrid; got \"bogus\""},
      {"search_context",
       {{"query", "q"}, {"search_type", "Hybrid"}},
       "Argument 'search_type' must be one of keyword, semantic, hybrid; got \"Hybrid\""},
      {"search_context",
       {{"query", "q"}, {"note_type", "decision"}},
       "Argument 'note_type' must be one of " + types + "; got \"decision\""},
      {"search_context",
       {{"query", "q"}, {"status", "open"}},
       "Argument 'status' must be one of active, superseded, archived; got \"open\""},
  };
  const std::uint64_t before = h.count("SELECT COUNT(*) FROM context_notes;");
  for (const auto& c : cases) EXPECT_EQ(h.error(c.tool, c.arguments), "Invalid parameters: " + c.error) << c.arguments;
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM context_notes;"), before);
  // The link table must be empty too: a note refused for a bad link leaves no part of itself
  // behind. Zero can be expected outright because no call in this test succeeds.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM context_entity_links;"), 0u);
}

// Notes with distinct priorities and creation times, so that the SQL order is total.
struct NoteSet : ToolCalls {
  // Adds the notes through the tool, then replaces their creation times, since notes added within
  // one second would share a timestamp and tie.
  NoteSet() {
    // Three notes share priority 5, so among them the creation time decides: Café comes before the
    // crash note, and Naming is last. The % and _ in the fifth note serve the wildcard cases.
    const struct {
      const char* type;
      const char* title;
      const char* content;
      int priority;
    } notes[] = {
        {"adr", "Parser design", "The parser keeps one cache", 8},
        {"standard", "Naming", "Use snake_case for parse helpers", 5},
        {"failure", "Crash in PARSE", "Deep nesting", 5},
        {"practice", "Locks", "Never hold the job lock across a parse", 3},
        {"general", "100% coverage_goal", "a_b and 50% done", 9},
        {"optimization", "Café", "naïve parser for CAFÉ", 5},
    };
    int second = 0;
    for (const auto& n : notes) {
      const auto id = add(*this, json{{"note_type", n.type},
                                      {"title", n.title},
                                      {"content", n.content},
                                      {"priority", n.priority},
                                      {"summary", fmt::format("summary of {}", n.title)}});
      // Distinct creation times, one second apart, oldest first.
      sql(fmt::format("UPDATE context_notes SET created_at = '2025-01-15 09:05:{:02}' WHERE id = {};", second++, id));
    }
    // One archived note shows whether a search filters by status on its own; it also gives the
    // status filter a row to find.
    sql("UPDATE context_notes SET status = 'archived' WHERE title = 'Locks';");
    fresh_module();
  }
};

TEST(NoteToolsTest, KeywordSearchMatchesHandWrittenLike) {
  NoteSet h;
  const struct {
    std::string query;
    json extra;
    // SQL added to the reference query for the extra argument. It is empty for the min_priority of
    // 5.5, because a fraction there does not filter.
    std::string where;
  } cases[] = {
      {"parse", json::object(), ""},
      {"PARSE", json{{"top_k", 2}}, ""},
      {"%", json::object(), ""},
      {"_", json::object(), ""},
      {"", json{{"top_k", 4}}, ""},
      {"parse", json{{"note_type", "adr"}}, " AND note_type = 'adr'"},
      {"parse", json{{"status", "archived"}}, " AND status = 'archived'"},
      {"parse", json{{"min_priority", 5}}, " AND priority >= 5"},
      {"parse", json{{"min_priority", -2}}, " AND priority >= -2"},
      {"parse", json{{"min_priority", 5.5}}, ""},
  };
  // The reference query has no status condition of its own, so archived notes are expected in the
  // results unless the case asks for a status.
  for (const auto& c : cases) {
    h.fresh_module();
    json arguments = c.extra;
    arguments["query"] = c.query;
    const json found = h.ok("search_context", arguments);
    // Ten is the tool's limit when top_k is absent, and the reference query has to apply the same
    // one.
    const std::uint64_t limit = arguments.value("top_k", 10);
    // The pattern escapes % and _, so searching for "%" finds notes that contain that character
    // and not every note. The ESCAPE clause in the query names the backslash used for it.
    const std::string like = contains_pattern(c.query);
    EXPECT_EQ(ids_of(found["results"]),
              sql_ids(h, fmt::format("SELECT id FROM context_notes WHERE (title LIKE {0} ESCAPE '\\' OR content LIKE "
                                     "{0} ESCAPE '\\'){1} ORDER BY priority DESC, created_at DESC LIMIT {2};",
                                     like, c.where, limit)))
        << arguments;
    EXPECT_EQ(found["results_count"], found["results"].size());
    EXPECT_EQ(found["query"], c.query);
  }

  const json parse = h.ok("search_context", json{{"query", "parse"}})["results"];
  std::map<std::string, double> scores;
  // A title that was not found reads as 0.0 from the map and so fails the checks below.
  for (const json& r : parse) scores[r["title"]] = r["relevance_score"];
  // A match in the title scores 1.0 even when the content matches as well, as it does for this
  // note.
  EXPECT_EQ(scores["Parser design"], 1.0);
  EXPECT_EQ(scores["Crash in PARSE"], 1.0);  // the title in other letter case
  EXPECT_EQ(scores["Naming"], 0.7);          // only the content
  EXPECT_EQ(h.error("search_context", json{{"top_k", 3}}), "Invalid parameters: Missing 'query' argument");
}

TEST(NoteToolsTest, ResultsShowTheRowAsStored) {
  NoteSet h;
  // Longer than the 500 characters shown by default, so it has to be cut.
  std::string long_content(600, 'x');
  // Each é takes two bytes in UTF-8, so this text is under the limit in characters but over it in
  // bytes.
  std::string wide_content;
  for (int i = 0; i < 400; ++i) wide_content += "é";
  add(h, json{{"note_type", "general"}, {"title", "long qq"}, {"content", long_content}});
  add(h, json{{"note_type", "general"}, {"title", "wide qq"}, {"content", wide_content}});
  // A priority the tool refuses, written by another program.
  h.sql("UPDATE context_notes SET priority = -1 WHERE title = 'long qq';");
  // The word "qq" occurs in no note of the set, so only the two new ones match. The wide note has
  // the fallback priority 5 and the long one -1, which puts the long one second.
  const json results = h.ok("search_context", json{{"query", "qq"}})["results"];
  ASSERT_EQ(results.size(), 2u);
  // The limit applies to the text before the marker, so the shown string is longer than 500
  // characters.
  EXPECT_EQ(results[1]["content"], std::string(500, 'x') + "...[truncated]");
  EXPECT_EQ(results[0]["content"], wide_content);  // 400 characters, 800 bytes: whole
  // Stored as -1, shown as an unsigned 32-bit number.
  EXPECT_EQ(results[1]["priority"], 4294967295u);
  EXPECT_EQ(h.sql("SELECT priority FROM context_notes WHERE title = 'long qq';"), "-1\n");
  // The caller's limit replaces the default, again without counting the marker.
  EXPECT_EQ(h.ok("search_context", json{{"query", "long qq"}, {"max_content_length", 3}})["results"][0]["content"],
            "xxx...[truncated]");

  // created_at as Python renders the stored CURRENT_TIMESTAMP text in the shown form.
  const auto rendered = testing::run_process(
      {"python3", "-c",
       "import sqlite3, sys, datetime\n"
       "rows = sqlite3.connect(sys.argv[1]).execute('SELECT id, created_at FROM context_notes ORDER BY id')\n"
       "for i, t in rows:\n"
       "    d = datetime.datetime.strptime(t, '%Y-%m-%d %H:%M:%S')\n"
       "    frac = (f'{d.microsecond:06d}'.rstrip('0') or '0')\n"
       "    print(f'{i}|{d:%Y-%m-%d} {d.hour}:{d:%M:%S}.{frac} +00:00:00')\n",
       h.db_path.string()});
  // Without this stop a failing script would show up as a confusing text difference; its error
  // output is printed instead.
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  // Keyed by id so that the lines come out in the script's ORDER BY id, whatever order the search
  // returns.
  std::map<std::int64_t, std::string> shown;
  // An empty query matches every note, and 100 exceeds the eight stored, so each row gets
  // compared.
  const json everything = h.ok("search_context", json{{"query", ""}, {"top_k", 100}});
  for (const json& r : everything["results"]) {
    shown[r["id"]] = fmt::format("{}|{}", r["id"].get<std::int64_t>(), r["created_at"].get<std::string>());
  }
  std::string ours;
  for (const auto& [id, line] : shown) ours += line + "\n";
  // The hour has no leading zero and the fraction keeps at least one digit: the stored 09:05:00 is
  // shown as 9:05:00.0.
  EXPECT_EQ(ours, rendered.out);
  // The rows with a fixed time make sure that an hour below ten is among those compared, whatever
  // the clock says during the run.
  EXPECT_NE(ours.find("|2025-01-15 9:05:00.0 +00:00:00\n"), std::string::npos) << ours;
}

// Full-text answers of the semantic mode when no entity has a vector: the FTS5 index of the notes.
TEST(NoteToolsTest, SemanticModeWithoutVectorsAnswersByFullText) {
  NoteSet h;
  // Covers a prefix, a plain word, a phrase and text whose apostrophe and question mark are no
  // valid FTS5 barewords.
  for (const std::string query : {"parse*", "parser", "\"one cache\"", "summary", "what's the parser?"}) {
    h.fresh_module();
    const json semantic = h.ok("search_context", json{{"query", query}, {"search_type", "semantic"}});
    // The tool's fallback retries text that is not FTS5 syntax with each term quoted.
    const std::string fts = query == "what's the parser?" ? "\"what's\" \"the\" \"parser?\"" : query;
    // Full-text hits are ordered by priority and then age like keyword hits, not by FTS5's own
    // rank, and the limit is the default of ten.
    EXPECT_EQ(ids_of(semantic["results"]),
              sql_ids(h, fmt::format("SELECT n.id FROM context_notes n JOIN context_notes_fts f ON f.rowid = n.id "
                                     "WHERE context_notes_fts MATCH {} ORDER BY n.priority DESC, n.created_at DESC "
                                     "LIMIT 10;",
                                     sql_literal(fts))))
        << query;
    // The score is the same for every full-text hit, so it does not reflect how well a note
    // matches.
    for (const json& r : semantic["results"]) EXPECT_EQ(r["relevance_score"], 1.0);
  }
}

// Reciprocal-rank fusion of the two lists the hand-written queries give, each asked for 2 × top_k.
TEST(NoteToolsTest, HybridModeFusesTheFullTextAndKeywordLists) {
  NoteSet h;
  // With 1 and 2 the fused list may need cutting; with 10 it fits whole, so both outcomes of the
  // size check below are reached.
  for (const std::uint64_t top_k : {1u, 2u, 10u}) {
    h.fresh_module();
    const std::string query = "parser";
    // No entity has a vector here, so the semantic half of the fusion is the full-text list.
    const auto semantic =
        sql_ids(h, fmt::format("SELECT n.id FROM context_notes n JOIN context_notes_fts f ON f.rowid = n.id WHERE "
                               "context_notes_fts MATCH 'parser' ORDER BY n.priority DESC, n.created_at DESC LIMIT {};",
                               2 * top_k));
    const auto keyword = sql_ids(h, fmt::format("SELECT id FROM context_notes WHERE title LIKE '%parser%' OR content "
                                                "LIKE '%parser%' ORDER BY priority DESC, created_at DESC LIMIT {};",
                                                2 * top_k));
    // A note in both lists collects two shares, because the entry starts at 0 and is added to.
    std::map<std::int64_t, double> fused;
    for (const auto* list : {&semantic, &keyword}) {
      // The rank counts from 0, so the first place earns 1/61 and the second 1/62. A note that
      // leads both lists gets 2/61, about 0.0328, twice what one list alone could give it.
      for (std::size_t r = 0; r < list->size(); ++r) fused[(*list)[r]] += 1.0 / (60.0 + static_cast<double>(r) + 1.0);
    }
    const json hybrid = h.ok("search_context", json{{"query", query}, {"search_type", "hybrid"}, {"top_k", top_k}});
    ASSERT_EQ(hybrid["results"].size(), std::min<std::size_t>(top_k, fused.size()));
    // Starts above any possible fused score, which is at most 2/61, so the first comparison holds.
    double previous = 1.0;
    for (const json& r : hybrid["results"]) {
      const double score = r["relevance_score"];
      // Looking up with at() throws for a note that is in neither list, where operator[] would
      // quietly add a zero.
      EXPECT_DOUBLE_EQ(score, fused.at(r["id"])) << r;
      EXPECT_LE(score, previous);
      previous = score;
    }
    // No fused note left out scores above the last one kept.
    std::vector<double> all;
    for (const auto& [id, score] : fused) all.push_back(score);
    std::ranges::sort(all, std::greater<>());
    // Compares scores and not ids, because notes with equal scores may take the last place in
    // either order. `previous` now holds the score of the last result.
    EXPECT_DOUBLE_EQ(previous, all[hybrid["results"].size() - 1]);
  }
  // An invalid FTS5 text fails only the full-text side (after its quoted retry fails too), never the call.
  const json odd = h.ok("search_context", json{{"query", "\""}, {"search_type", "hybrid"}});
  // Only the agreement of the count with the list is checked, as the point is that the call
  // succeeds at all.
  EXPECT_EQ(odd["results_count"], odd["results"].size());
}

// The server's provider on the tiny test model, with both download sources closed.
struct WithTestModel {
  // Has to be declared first: members are built in order, and the next one reads the cache's root.
  testing::ModelCache cache;
  testing::ScopedEnv xdg{"XDG_CACHE_HOME", cache.root().string()};
  testing::ScopedEnv hf{"LARKSPINDLE_HF_BASE_URL", testing::kClosedLoopbackUrl};
  testing::ScopedEnv mirror{"LARKSPINDLE_MODEL_MIRROR_URL", testing::kClosedLoopbackUrl};
};

TEST(NoteToolsTest, SemanticModeReachesNotesThroughEmbeddedEntities) {
  // Built before the tool fixture, so the variables are set when the fixture starts, and destroyed
  // after it.
  const WithTestModel model;
  ToolCalls h;
  h.dir.write("tree/shapes.py",
              "def area(r):\n    return 3.14 * r * r\n\n\nclass Circle:\n    def grow(self):\n        return 1\n");
  h.ok("scan_codebase", json{{"path", (h.dir.path() / "tree").string()}});
  // Needs the scan above it, which stores the entities that are embedded here.
  h.ok("generate_embeddings", std::nullopt);
  // Throws if the scan found no such class, so no link is built on an empty id.
  const auto entity_id = h.lines("SELECT id FROM entities WHERE name = 'Circle';").at(0);
  // Linked by id alone, with no entity name, so the search can reach this note only through that
  // id.
  const auto by_id = add(h, json{{"note_type", "adr"},
                                 {"title", "round things"},
                                 {"content", "c"},
                                 {"related_entities", {{{"entity_type", "class"}, {"entity_id", entity_id}}}}});
  // Linked without an id, so the search has to match the entity by name and type together.
  const auto by_name = add(h, json{{"note_type", "general"},
                                   {"title", "the area"},
                                   {"content", "c"},
                                   {"related_entities", {{{"entity_type", "function"}, {"entity_name", "area"}}}}});
  // The link names an entity that does not exist, so no vector leads to this note and it must be
  // absent.
  add(h, json{{"note_type", "general"},
              {"title", "no vector"},
              {"content", "c"},
              {"related_entities", {{{"entity_type", "function"}, {"entity_name", "nowhere"}}}}});
  // Repeats the query word for word but has no link. A full-text answer would include it; an
  // answer through the vectors must not.
  add(h, json{{"note_type", "general"}, {"title", "unlinked"}, {"content", "circle area"}});
  // At least three vectors are required, so the search below runs on vectors and not on the
  // full-text fallback.
  ASSERT_GT(h.count("SELECT COUNT(*) FROM entity_vectors;"), 2u);
  h.fresh_module();

  const json found = h.ok("search_context", json{{"query", "circle area"}, {"search_type", "semantic"}, {"top_k", 50}});
  std::vector<std::int64_t> ids = ids_of(found["results"]);
  // The results come by score while the query sorts by note id, so the order is dropped before
  // comparing.
  std::ranges::sort(ids);
  // With k above the vector count every embedded entity is a neighbour: exactly the notes linked
  // to an entity that has a row in entity_vectors, by id or by name and type.
  EXPECT_EQ(ids, sql_ids(h,
                         "SELECT DISTINCT l.context_note_id FROM context_entity_links l JOIN entities e ON "
                         "(l.entity_id = e.id OR (l.entity_name = e.name AND l.entity_type = e.type)) JOIN "
                         "entity_vectors v ON v.entity_id = e.id ORDER BY 1;"));
  // Names the two notes outright, so the test cannot pass with both the search and the query
  // returning nothing. The list is ascending because by_id was added first.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{by_id, by_name}));
  // The highest score allowed; each result must lie between 0 and the one before it.
  double previous = 1.0;
  for (const json& r : found["results"]) {
    const double score = r["relevance_score"];
    EXPECT_GE(score, 0.0);
    EXPECT_LE(score, previous);
    previous = score;
  }
}

TEST(NoteToolsTest, RelatedContextListsLinkedNotes) {
  ToolCalls h;
  // The content of 400 characters is longer than this tool's default limit of 300, so cutting can
  // be checked on every note.
  const auto link = [&](const char* title, int priority, json entities) {
    return add(h, json{{"note_type", "general"},
                       {"title", title},
                       {"content", std::string(400, 'c')},
                       {"priority", priority},
                       {"related_entities", std::move(entities)}});
  };
  // Differs from the next path only where this one has "_" and the other "x", which would tell a
  // literal match from a wildcard one.
  const auto a = link("a", 5, {{{"entity_type", "function"}, {"entity_name", "parse"}, {"file_path", "src/a_b.py"}}});
  const auto b = link("b", 7, {{{"entity_type", "function"}, {"entity_name", "run"}, {"file_path", "src/axb.py"}}});
  const auto c = link("c", 6, {{{"entity_type", "function"}, {"entity_name", "parse"}}});
  // Has the highest priority but links a class, so it would come first if the type were not
  // checked.
  link("d", 9, {{{"entity_type", "class"}, {"entity_name", "parse"}, {"file_path", "src/a_b.py"}}});

  const json all = h.ok("get_related_context", json{{"entity_type", "function"}});
  // The order is by priority, 7, 6, 5, and not by the order of creation.
  EXPECT_EQ(ids_of(all["results"]), (std::vector<std::int64_t>{b, c, a}));
  // Filters that were not given are repeated in the answer as null, not left out.
  EXPECT_EQ(all["entity_name"], nullptr);
  EXPECT_EQ(all["file_path"], nullptr);
  EXPECT_EQ(all["results_count"], 3);
  for (const json& r : all["results"]) {
    EXPECT_EQ(r["relevance_score"], 0.0);
    EXPECT_EQ(r["content"], std::string(300, 'c') + "...[truncated]");
  }
  // A name must match whole and in the same letter case, and an empty one matches nothing. A path
  // matches by any part, so an empty one accepts every link that has a path.
  const struct {
    json arguments;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {{{"entity_type", "function"}, {"entity_name", "parse"}}, {c, a}},
      {{{"entity_type", "function"}, {"file_path", "a_b"}}, {a}},  // "_" is literal
      {{{"entity_type", "function"}, {"file_path", ""}}, {b, a}},  // any path, but a path: c's link has none
      {{{"entity_type", "function"}, {"entity_name", ""}}, {}},
      {{{"entity_type", "function"}, {"entity_name", "Parse"}}, {}},
      {{{"entity_type", "struct"}}, {}},
  };
  for (const auto& k : cases) EXPECT_EQ(ids_of(h.ok("get_related_context", k.arguments)["results"]), k.expected);
  // A limit above the content's length leaves it whole and without the marker.
  EXPECT_EQ(h.ok("get_related_context",
                 json{{"entity_type", "function"}, {"max_content_length", 1000}})["results"][0]["content"],
            std::string(400, 'c'));
  EXPECT_EQ(h.error("get_related_context", json{{"entity_name", "x"}}),
            "Invalid parameters: Missing 'entity_type' argument");
}

struct AgedNotes : ToolCalls {
  // `stale` active notes updated 40 days ago, `recent` active ones now, `old_archived` archived
  // notes updated 100 days ago.
  AgedNotes(int stale, int recent, int old_archived) {
    std::string sql_text = "BEGIN;";
    // Adds one INSERT to the batch; the date is computed by SQLite back from now, so ages stay
    // right whenever the test runs.
    const auto insert = [&](const char* status, int days, int priority) {
      sql_text += fmt::format(
          "INSERT INTO context_notes (note_type, title, content, priority, status, updated_at) VALUES ('general', "
          "'n', 'c', {}, '{}', datetime('now', '-{} days'));",
          priority, status, days);
    };
    for (int i = 0; i < stale; ++i) insert("active", 40, 5);
    // Each recent note gets its index as priority, 0 upwards, which settles which ones go first
    // when the cap is exceeded.
    for (int i = 0; i < recent; ++i) insert("active", 0, i);
    for (int i = 0; i < old_archived; ++i) insert("archived", 100, 5);
    // Runs all inserts in a single transaction.
    sql(sql_text + "COMMIT;");
  }
  // The status is put between quotes as it stands, so callers pass a plain word.
  std::uint64_t with_status(const char* status) const {
    return count(fmt::format("SELECT COUNT(*) FROM context_notes WHERE status = '{}';", status));
  }
};

TEST(NoteToolsTest, PruneCountsThenArchivesAndDeletes) {
  AgedNotes h(3, 10, 4);
  // Gives no dry_run, which shows that counting without changing anything is the default.
  const json dry = h.ok("prune_context", json{{"max_age_days", 30}, {"max_notes", 8}});
  EXPECT_EQ(dry["archived_count"], 5);  // 3 stale + (10 - 8) over the cap
  EXPECT_EQ(dry["deleted_count"], 4);
  EXPECT_EQ(dry["would_archive"], 5);
  EXPECT_EQ(dry["would_delete"], 4);
  EXPECT_EQ(dry["message"],
            "DRY RUN: Would archive 5 notes and delete 4 notes older than 30 days, keeping at most 8 "
            "active notes");
  // All 3 + 10 active notes are still there after the dry run.
  EXPECT_EQ(h.with_status("active"), 13u);
  // Without arguments the age is 90 days and there is no cap. The archived notes, 100 days old,
  // are not counted for deletion here although they are at 30 days, so deletion waits longer than
  // the given age.
  EXPECT_EQ(h.ok("prune_context", std::nullopt)["message"],
            "DRY RUN: Would archive 0 notes and delete 0 notes older than 90 days");
  // A dry_run that is no boolean does not start a real run. Without a cap only the three stale
  // notes are counted.
  EXPECT_EQ(h.ok("prune_context", json{{"dry_run", "no"}, {"max_age_days", 30}})["would_archive"], 3);

  const json real = h.ok("prune_context", json{{"max_age_days", 30}, {"dry_run", false}, {"max_notes", 8}});
  // The would_ keys belong to dry runs alone, so a caller can tell the two kinds of answer apart.
  EXPECT_FALSE(real.contains("would_archive"));
  EXPECT_FALSE(real.contains("would_delete"));
  EXPECT_EQ(real["message"],
            "Successfully archived 5 notes and deleted 4 notes (max age 30 days, keeping at most 8 active notes)");
  // The counts from before the run.
  EXPECT_EQ(real["statistics"], json({{"total_notes", 17},
                                      {"active_notes", 13},
                                      {"archived_notes", 4},
                                      {"superseded_notes", 0},
                                      {"old_active_notes", 3},
                                      {"old_archived_notes", 4},
                                      {"max_age_days", 30}}));
  EXPECT_EQ(h.with_status("active"), 8u);
  // The four old archived notes are gone, and the five here are the ones this run archived. They
  // were not deleted in the same run.
  EXPECT_EQ(h.with_status("archived"), 5u);
  // The two lowest priorities of the recent notes went over the cap.
  EXPECT_EQ(h.count("SELECT MIN(priority) FROM context_notes WHERE status = 'active';"), 2u);

  // A cap of zero is taken as given and not as "no cap", so the eight notes left active are all
  // archived.
  const json all_out = h.ok("prune_context", json{{"dry_run", false}, {"max_notes", 0}});
  EXPECT_EQ(all_out["archived_count"], 8);
  EXPECT_EQ(h.with_status("active"), 0u);
}

TEST(NoteToolsTest, AFailingPruneIsTheCallsError) {
  AgedNotes h(2, 0, 0);
  // Takes the table away under its expected name, so the tool's SQL fails.
  h.sql("ALTER TABLE context_notes RENAME TO gone;");
  const std::string failed = h.error("prune_context", json{{"dry_run", false}});
  // rfind with position 0 looks at the start only, which makes this a prefix check; the rest of
  // the message is left open.
  EXPECT_EQ(failed.rfind("Database error: ", 0), 0u) << failed;
  h.sql("ALTER TABLE gone RENAME TO context_notes;");
}

TEST(NoteToolsTest, StatisticsCountTheFirstThousandNotes) {
  ToolCalls h;
  // With no notes the average is 5.0, the fallback priority, and not the result of dividing by
  // zero.
  EXPECT_EQ(h.ok("get_context_statistics", std::nullopt),
            json({{"total_notes", 0}, {"notes_by_type", json::object()}, {"average_priority", 5.0}}));
  add(h, json{{"note_type", "adr"}, {"title", "t"}, {"content", "c"}, {"priority", 2}});
  add(h, json{{"note_type", "adr"}, {"title", "t"}, {"content", "c"}, {"priority", 3}});
  const auto odd = add(h, json{{"note_type", "failure"}, {"title", "t"}, {"content", "c"}});
  h.sql(fmt::format("UPDATE context_notes SET priority = -1 WHERE id = {};", odd));  // as another program wrote it
  // Unknown arguments are accepted without effect. The stored -1 enters the average as 4294967295,
  // so the sum is 4294967300 over three notes.
  EXPECT_EQ(h.ok("get_context_statistics", json{{"ignored", 1}}),
            json({{"total_notes", 3},
                  {"notes_by_type", {{"adr", 2}, {"failure", 1}}},
                  {"average_priority", (2.0 + 3.0 + 4294967295.0) / 3.0}}));

  // One transaction for 1500 rows: the first 1000 are "standard" with priority 8, the other 500
  // "general" with priority 1.
  std::string many = "BEGIN;";
  for (int i = 0; i < 1500; ++i) {
    many += fmt::format(
        "INSERT INTO context_notes (note_type, title, content, priority, tags) VALUES ('{}', 't', 'c', {}, '[]');",
        i < 1000 ? "standard" : "general", i < 1000 ? 8 : 1);
  }
  h.sql(many + "COMMIT;");
  const json counted = h.ok("get_context_statistics", std::nullopt);
  // There are 1503 notes by now, so the total is that of the notes read, not of those stored.
  EXPECT_EQ(counted["total_notes"], 1000);
  // Priority 8 first; the failure note's -1 (4294967295 stored as signed) comes last.
  EXPECT_EQ(counted["notes_by_type"], json({{"standard", 1000}}));
  // Exactly the thousand notes of priority 8 are averaged; one note from any other group would
  // move the result.
  EXPECT_EQ(counted["average_priority"], 8.0);

  h.sql("DROP TABLE context_notes;");
  // The call succeeds even though its table is gone: the answer has the values of an empty
  // database plus an "error" key. Pruning differs, as there a database error fails the call.
  const json broken = h.ok("get_context_statistics", std::nullopt);
  EXPECT_EQ(broken["total_notes"], 0);
  EXPECT_EQ(broken["average_priority"], 5.0);
  EXPECT_NE(broken["error"].get<std::string>().find("no such table"), std::string::npos) << broken;
}

}  // namespace
}  // namespace larkspindle::mcp
