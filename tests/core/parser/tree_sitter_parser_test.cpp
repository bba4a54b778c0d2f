// The parser front on real files: the file record, the three roads, detection failures, and
// hostile input (empty, binary, minified, deeply nested, non-UTF-8 paths).
#include "core/parser/tree_sitter_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <random>
#include <set>

#include "core/utils/utf8.hpp"
#include "support/listed_file.hpp"
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

namespace fs = std::filesystem;

// Takes files and texts through TreeSitterParser and checks the record, tree, entities and
// relationships that come back, or the error. Tests that depend on a name on disk, on detection or
// on raw bytes write a file and go through parse_listed; the others name the language themselves
// and call parse_content. Failures come back as values, so a test first asserts success or failure
// and only then looks inside. Where a message is part of the behaviour, a LogCapture is set up
// before the parse. Tests near the end follow the edges between a file's entities.
TreeSitterParser make_parser(ParserSettings settings = {}) {
  auto parser = TreeSitterParser::create(settings);
  EXPECT_TRUE(parser);
  return std::move(*parser);
}

// Covers both outcomes, since asking a successful result for its error is not valid. That matters
// where two results are printed together and only one of them has failed.
std::string error_text(const Result<ParsedFile>& parsed) { return parsed ? "(parsed)" : parsed.error().message(); }

TEST(TreeSitterParserTest, EmptyFileGivesAnEmptyRecordAndATree) {
  testing::TempDir dir;
  const auto parsed = testing::parse_listed(make_parser(), dir.write("empty.py", ""));
  ASSERT_TRUE(parsed) << error_text(parsed);
  EXPECT_EQ(parsed->file_info.language, "python");
  EXPECT_EQ(parsed->file_info.path, (dir.path() / "empty.py").string());
  EXPECT_EQ(parsed->file_info.size_bytes, 0U);
  EXPECT_EQ(parsed->file_info.line_count, 0U);
  EXPECT_EQ(parsed->file_info.checksum, "2d06800538d394c2");
  EXPECT_TRUE(parsed->tree);
  // The root module node is the file's module, named after the file.
  ASSERT_EQ(parsed->entities.size(), 1U);
  EXPECT_EQ(parsed->entities[0].type_name(), "module");
  EXPECT_EQ(parsed->entities[0].name(), "empty");
}

TEST(TreeSitterParserTest, RecordsSizeLinesAndTimes) {
  const auto parser = make_parser();
  // A line is counted for each newline, plus one for text left after the last newline. So "x =
  // 1\ny = 2" has one newline and a rest, which makes 2, and "\n\n" has no rest and also makes 2.
  // A carriage return is ordinary text: "\r" alone is an unfinished line and counts 1.
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"", 0}, {"x = 1", 1}, {"x = 1\n", 1}, {"x = 1\ny = 2", 2}, {"\n\n", 2}, {"x = 1\r\ny = 2\r", 2}, {"\r", 1}};
  for (const auto& [text, lines] : cases) {
    const auto parsed = parser.parse_content(text, "python", "src/m.py");
    ASSERT_TRUE(parsed) << error_text(parsed);
    EXPECT_EQ(parsed->file_info.line_count, lines) << ::testing::PrintToString(std::string(text));
    EXPECT_EQ(parsed->file_info.size_bytes, text.size());
    EXPECT_EQ(parsed->source, text);
    EXPECT_LE(parsed->file_info.last_modified, parsed->file_info.created_at);
    EXPECT_LE(parsed->file_info.created_at, parsed->file_info.updated_at);
  }
  const auto a = parser.parse_content("x = 1\n", "python", "src/m.py");
  const auto b = parser.parse_content("x = 1\n", "python", "src/m.py");
  EXPECT_NE(a->file_info.id, b->file_info.id) << "a new record id at every parse";
}

TEST(TreeSitterParserTest, ChecksumsEqualXxhsum) {
  testing::TempDir dir;
  // The fixed seed gives the same bytes in every run, so a mismatch can be reproduced.
  std::mt19937 random(7);
  std::vector<fs::path> files;
  // XXH3 handles inputs differently by length, with changes after 16 and after 240 bytes, so sizes
  // on both sides of these bounds are tried along with clearly longer ones.
  for (const std::size_t size : {1U, 15U, 16U, 17U, 240U, 241U, 1000U, 70'000U}) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    files.push_back(dir.write("r" + std::to_string(size), bytes));
  }
  for (const auto& entry : fs::directory_iterator(larkspindle::testing::fixtures_dir() / "parser" / "corpus"))
    files.push_back(entry.path());
  for (const auto& file : files) {
    // The digits are found after the last space of the output, so spaces in the path do no harm,
    // and taking exactly 16 characters leaves off the newline at the end.
    const auto xxhsum = testing::run_process({"xxhsum", "-H3", file.string()});
    ASSERT_EQ(xxhsum.status, 0) << xxhsum.err;
    // "XXH3 (name) = digits"
    const std::string expected = xxhsum.out.substr(xxhsum.out.rfind(' ') + 1, 16);
    const std::string checksum = compute_checksum(testing::read_file(file));
    EXPECT_EQ(checksum, expected) << file;
    EXPECT_EQ(checksum.size(), 16U);
  }
}

TEST(TreeSitterParserTest, ProseAndSimpleFilesGetNoTree) {
  testing::TempDir dir;
  const auto parser = make_parser();
  // The capture has to exist before the parses, as the skip message checked at the end is logged
  // while the JSON file is handled.
  testing::LogCapture log;
  const auto markdown = testing::parse_listed(parser, dir.write("README.md", "# Title\n\nText.\n"));
  ASSERT_TRUE(markdown) << error_text(markdown);
  EXPECT_EQ(markdown->file_info.language, "markdown");
  EXPECT_FALSE(markdown->tree);
  // The line count comes from the text and not from a tree, so it is filled in here too: title,
  // empty line and text make 3.
  EXPECT_EQ(markdown->file_info.line_count, 3U);

  const auto json = testing::parse_listed(parser, dir.write("package.json", "{\"a\": 1}\n"));
  ASSERT_TRUE(json) << error_text(json);
  EXPECT_EQ(json->file_info.language, "json");
  EXPECT_FALSE(json->tree);
  EXPECT_TRUE(json->entities.empty());
  EXPECT_EQ(json->source, "{\"a\": 1}\n");
  EXPECT_TRUE(log.contains("Skipping tree-sitter parsing for simple file: " + (dir.path() / "package.json").string() +
                           " (language: json)"));
}

TEST(TreeSitterParserTest, DetectionAndRegistryFailuresEndTheRoad) {
  testing::TempDir dir;
  const auto parser = make_parser();
  // The three names fail at different points. The extension txt maps to no language, LICENSE has
  // no extension to look at, and go.mod is recognized as gomod but has no entry in the registry,
  // whose own error text is carried inside the outer message.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"notes.txt", "Language not supported: txt"},
      {"LICENSE", "Could not detect file extension"},
      {"go.mod", "Language not supported: gomod: Language not supported: Language 'gomod' is not supported"},
  };
  for (const auto& [name, message] : cases) {
    const auto parsed = testing::parse_listed(parser, dir.write(std::string(name), "module x\n"));
    ASSERT_FALSE(parsed) << name;
    EXPECT_EQ(parsed.error().message(), message);
  }
  // With the language given by the caller no detection takes place, so this reaches the registry
  // check directly, and the error kind can be tested apart from its wording.
  const auto unknown = parser.parse_content("x", "cobol", "a.cob");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), Error::Kind::UnsupportedLanguage);
  EXPECT_FALSE(testing::parse_listed(parser, dir.path() / "missing.py"));
}

// On this file tree-sitter's error recovery never ends and its memory grows by tens of MB a second:
// the parse must stop at its budget, the default one or a smaller one from the settings, and fail
// as the file's own error, leaving the parser usable.
TEST(TreeSitterParserTest, ARunawayParseStopsAtItsBudget) {
  // The message gives the budget in whole seconds, so 20,000 microseconds, a fiftieth of a second,
  // reads as 0 seconds. The second case thus proves that the setting is used and not the default.
  const struct {
    std::uint64_t budget_base_micros;
    std::string_view message;
  } cases[] = {
      {kParseBudgetBaseMicros, "Parser error: Parsing did not finish within 5 seconds"},
      {20'000, "Parser error: Parsing did not finish within 0 seconds"},
  };
  for (const auto& [budget_base_micros, message] : cases) {
    ParserSettings settings;
    settings.parse_budget_base_micros = budget_base_micros;
    const auto parser = make_parser(settings);
    const auto runaway =
        testing::parse_listed(parser, larkspindle::testing::fixtures_dir() / "parser" / "runaway" / "Orders.kt");
    ASSERT_FALSE(runaway) << budget_base_micros;
    EXPECT_EQ(runaway.error().kind(), Error::Kind::Parser);
    EXPECT_EQ(runaway.error().message(), message);
    EXPECT_TRUE(parser.parse_content("class A { fun f() = 1 }\n", "kotlin", "A.kt"));
  }
}

// A file being typed ends anywhere: the Kotlin grammar's scanner once skipped an annotation's name
// (or the rest of its line after a parenthesis) until a space that never comes at the end of input,
// and the parse never returned. Each text parses, at once, with what it declares read as ever.
TEST(TreeSitterParserTest, KotlinCutAfterAnAnnotationParses) {
  // The cuts fall after an annotation name, after an opening parenthesis with and without text,
  // and after a quote, both at top level and inside a class body. Each text starts with a complete
  // declaration, which must be found whatever the parser makes of the unfinished end.
  const struct {
    std::string_view text;
    std::string_view declared;  // an entity the cut leaves whole
  } cases[] = {
      {"val x = 1\n@A", "x"},
      {"val x = 1\n@A(", "x"},
      {"val x = 1\n@\"", "x"},
      {"class C {\n    val v = 1\n    @Deprecated", "v"},
      {"class C {\n    val v: Int\n        @A(x", "v"},
      {"class C {\n    val v: Int\n        @A", "v"},
  };
  ParserSettings settings;
  settings.parse_budget_base_micros = 2'000'000;  // far beyond a parse of a few bytes; a stall fails
  const auto parser = make_parser(settings);
  for (const auto& [text, declared] : cases) {
    SCOPED_TRACE(std::string(text));
    const auto parsed = parser.parse_content(text, "kotlin", "Z.kt");
    ASSERT_TRUE(parsed) << error_text(parsed);
    EXPECT_TRUE(std::ranges::any_of(parsed->entities, [&](const auto& e) { return e.name() == declared; }));
  }
}

TEST(TreeSitterParserTest, ObjcMarkerChoosesTheGrammarForDotMFiles) {
  testing::TempDir dir;
  const auto parser = make_parser();
  const auto objc = testing::parse_listed(
      parser, dir.write("main.m", "#import <Foundation/Foundation.h>\nint main(void) { return 0; }\n"));
  ASSERT_TRUE(objc) << error_text(objc);
  EXPECT_EQ(objc->file_info.language, "objc");
  EXPECT_TRUE(objc->tree);
  // The 4,100 newlines push the marker out of the opening part of the file that detection looks
  // at. Without the marker the extension m stands for no language, so the parse is refused instead
  // of guessed.
  const auto late = testing::parse_listed(parser, dir.write("late.m", std::string(4100, '\n') + "#import <x.h>\n"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Language not supported: m");
}

TEST(TreeSitterParserTest, NonUtf8PathsAreSkippedWithTheirBytesNamed) {
  testing::TempDir dir;
  // A lone 0xE9 or 0xE8 before a dot is not valid UTF-8. The two names differ only in that byte,
  // so a conversion that put a replacement character there would give both files the same path.
  const fs::path bad = dir.path() / std::string("caf\xe9.py");
  const fs::path other = dir.path() / std::string("caf\xe8.py");
  dir.write(bad.filename(), "x = 1\n");
  dir.write(other.filename(), "y = 2\n");
  testing::LogCapture log;
  const auto parsed = testing::parse_listed(make_parser(), bad);
  ASSERT_FALSE(parsed);
  ASSERT_NE(parsed.error().as_validation(), nullptr);
  // The doubled backslash makes this the four visible characters \xe9, which is how the bad byte
  // is written in the error and in the log.
  const std::string escaped = (dir.path() / "caf\\xe9.py").string();
  EXPECT_EQ(parsed.error().as_validation()->field_value, escaped);
  EXPECT_TRUE(log.contains("Skipping file whose path is not valid UTF-8: " + escaped)) << log.text();
  EXPECT_FALSE(testing::parse_listed(make_parser(), other)) << "the other file too; neither takes a lossy path text";
}

TEST(TreeSitterParserTest, BinaryFilesFailCleanlyOrParse) {
  testing::TempDir dir;
  const auto parser = make_parser();
  std::string random_bytes(4096, '\0');
  std::mt19937 random(3);
  // Setting the top bit puts every byte in the range 0x80 to 0xFF. Read as Latin-1, each of these
  // becomes a character that takes two bytes in UTF-8, so 4,096 bytes on disk become a source of
  // 8,192.
  for (auto& c : random_bytes) c = static_cast<char>(random() | 0x80);
  // Not UTF-8, so read as Latin-1: every byte a character, stored as UTF-8.
  const auto latin1 = testing::parse_listed(parser, dir.write("blob.c", random_bytes));
  ASSERT_TRUE(latin1) << error_text(latin1);
  EXPECT_TRUE(utils::is_valid_utf8(latin1->source));
  EXPECT_EQ(latin1->source.size(), 2 * random_bytes.size());
  // The file's record tells the bytes on disk.
  EXPECT_EQ(latin1->file_info.size_bytes, random_bytes.size());
  // The checksum is taken over the bytes as they were read, before conversion; one computed from
  // the stored source would differ for this file.
  EXPECT_EQ(latin1->file_info.checksum, compute_checksum(random_bytes));

  // NUL and control bytes are valid UTF-8: the file parses (into error nodes).
  std::string controls(4096, '\0');
  // The pattern runs through the values 0 to 31 and so has a newline in every 32 bytes, which
  // keeps the lines short. Only zeros.c gets nothing but NUL bytes.
  for (std::size_t i = 0; i < controls.size(); ++i) controls[i] = static_cast<char>(i % 32);
  for (const std::string_view name : {"zeros.c", "zeros.js", "zeros.py", "zeros.rs", "zeros.svelte", "zeros.php"}) {
    const auto parsed = testing::parse_listed(
        parser, dir.write(std::string(name), name == "zeros.c" ? std::string(4096, '\0') : controls));
    ASSERT_TRUE(parsed) << name << ": " << error_text(parsed);
    EXPECT_EQ(parsed->file_info.size_bytes, 4096U);
  }
}

TEST(TreeSitterParserTest, Latin1FilesParseIntoUtf8Entities) {
  testing::TempDir dir;
  const auto parsed = testing::parse_listed(
      make_parser(),
      dir.write("sample.modified.rs", "// Fran\xe7ois\nfn greet() -> &'static str {\n    \"gr\xfc\xdf\"\n}\n"));
  ASSERT_TRUE(parsed) << error_text(parsed);
  // Only the last extension counts, so sample.modified.rs is Rust.
  EXPECT_EQ(parsed->file_info.language, "rust");
  ASSERT_EQ(parsed->entities.size(), 1U);
  EXPECT_EQ(parsed->entities[0].name(), "greet");
  EXPECT_EQ(parsed->entities[0].location().start_line, 2U);
  // 0xFC and 0xDF have become C3 BC and C3 9F. The body must be cut from the converted text,
  // because the converted letter in the comment on the first line already moves the function one
  // byte further than it is on disk.
  EXPECT_NE(parsed->entities[0].body().find("\"gr\xc3\xbc\xc3\x9f\""), std::string::npos) << parsed->entities[0].body();
}

TEST(TreeSitterParserTest, MinifiedOneLineFilesAreRefusedBeforeParsing) {
  testing::TempDir dir;
  std::string minified;
  minified.reserve(40 * 1'048'576);
  while (minified.size() < 40 * 1'048'576) minified += "var a=function(b){return b+1};";
  const auto path = dir.write("bundle.min.js", minified);
  const auto parsed = testing::parse_listed(make_parser(), path);
  ASSERT_FALSE(parsed);
  // The text has no newline, so its one line is as long as the file. It grows by 30 bytes at a
  // time and passes 40 MiB (41,943,040 bytes) at 41,943,060, which is why the expected message
  // takes the size from the string itself.
  EXPECT_EQ(parsed.error().message(), fmt::format("File {} contains a {}-byte line exceeding the 2097152-byte parse "
                                                  "limit (likely minified/generated); skipping",
                                                  path.string(), minified.size()));
}

TEST(TreeSitterParserTest, DeeplyNestedCodeParses) {
  testing::TempDir dir;
  const auto parser = make_parser();
  // Writes the opening text depth times and then the closing text as often, between before and
  // after. With depth 2, "[" and "]" between "x = " and ";" give "x = [[]];".
  const auto nested = [](std::string_view open, std::string_view close, std::string_view before = "",
                         std::string_view after = "", int depth = 10'000) {
    std::string text(before);
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text + std::string(after);
  };
  // The markup grammars' scanners copy their open-tag stack at every token, so time grows with the
  // square of the depth: 1,000 levels keep the test quick.
  const std::pair<std::string_view, std::string> files[] = {
      {"deep.js", nested("[", "]", "x = ", ";\n")},
      {"deep.py", nested("(", ")", "x = ", "\n")},
      {"deep.c", nested("{", "}", "void f() ", "\n")},
      {"deep.rs", nested("(", ")", "fn f() { let x = ", "; }\n")},
      {"deep.json", nested("[", "]")},
      {"deep.html", nested("<div>", "</div>", "", "", 1'000)},
      {"deep.svelte", nested("<p>", "</p>", "<script>let a = 1;</script>\n", "", 1'000)},
      {"deep.graphql", nested("[", "]", "type Q { f: ", " }\n")},
  };
  for (const auto& [name, text] : files) {
    const auto parsed = testing::parse_listed(parser, dir.write(std::string(name), text));
    // A failure is excused only for GraphQL, and only in a build without that grammar; where the
    // grammar is present, the file has to parse like the others.
    if (!parsed && name == "deep.graphql" && !LARKSPINDLE_HAVE_GRAPHQL) continue;
    ASSERT_TRUE(parsed) << name << ": " << error_text(parsed);
    EXPECT_EQ(parsed->source, text);
  }
  // Straight on the calling thread too.
  EXPECT_TRUE(parser.parse_content(nested("[", "]", "x = ", ";\n"), "javascript", "inline.js"));
}

// The Swift scanner keeps the "#" count of an open raw string in its state; a state allocated
// with no room for it made every string literal overrun the heap (seen under AddressSanitizer).
TEST(TreeSitterParserTest, SwiftStringsAndRawStringsParse) {
  // The strings cover plain interpolation, a raw string with one # and a multi-line one with two.
  // A raw string ends only at a quote followed by its own number of # signs, so the quotes around
  // the inner word must not close it.
  const std::string source =
      "func greet(name: String) -> String {\n"
      "    let plain = \"hello \\(name)\"\n"
      "    let raw = #\"a \\#(name) \"quoted\" b\"#\n"
      "    let deeper = ##\"\"\"\n    line \\##(name)\n    \"\"\"##\n"
      "    return plain + raw + deeper\n"
      "}\n";
  const auto parsed = make_parser().parse_content(source, "swift", "src/greet.swift");
  ASSERT_TRUE(parsed) << error_text(parsed);
  // Finding the function is not enough, since error recovery could still deliver it; a string
  // closed in the wrong place would leave an error node somewhere in the tree.
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(parsed->tree.get())));
  const auto greet = std::find_if(parsed->entities.begin(), parsed->entities.end(),
                                  [](const model::Entity& e) { return e.name() == "greet"; });
  ASSERT_NE(greet, parsed->entities.end());
  EXPECT_EQ(greet->type_name(), "function");
}

TEST(TreeSitterParserTest, MappedAndReadFilesGiveTheSameResult) {
  testing::TempDir dir;
  const auto path = dir.write("app.ts", "export function add(a: number, b: number): number {\n  return a + b;\n}\n");
  const auto read = testing::parse_listed(make_parser(), path);
  // The file is longer than 8 bytes, so this parser takes the mapped road, while the default
  // threshold leaves the first one to read it. The result must not depend on the road taken.
  const auto mapped = testing::parse_listed(make_parser({.mmap_threshold = 8}), path);
  ASSERT_TRUE(read && mapped) << error_text(read) << error_text(mapped);
  EXPECT_EQ(read->source, mapped->source);
  EXPECT_EQ(read->file_info.checksum, mapped->file_info.checksum);
  EXPECT_EQ(read->file_info.line_count, mapped->file_info.line_count);
  EXPECT_EQ(read->file_info.language, "typescript");
  EXPECT_TRUE(mapped->tree);
}

TEST(TreeSitterParserTest, ClonesShareOneCacheAcrossThreads) {
  const auto parser = make_parser();
  testing::TempDir dir;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(larkspindle::testing::fixtures_dir() / "parser" / "corpus"))
    files.push_back(entry.path());
  std::vector<std::future<bool>> results;
  for (int worker = 0; worker < 4; ++worker)
    results.push_back(std::async(std::launch::async, [clone = parser, &files] {
      return std::ranges::all_of(files,
                                 [&](const fs::path& file) { return testing::parse_listed(clone, file).has_value(); });
    }));
  for (auto& result : results) EXPECT_TRUE(result.get());
  // The original parser has parsed nothing itself, so whatever its cache holds was put there
  // through the copies.
  EXPECT_GE(parser.cache()->size(), 20U);
}

TEST(TreeSitterParserTest, InvalidRelationshipsAreRemovedInOrder) {
  const auto a = model::new_uuid_v4();
  const auto b = model::new_uuid_v4();
  const auto edge = [](model::Uuid from, model::Uuid to, std::optional<nlohmann::json> metadata) {
    model::Relationship r;
    r.id = model::new_uuid_v4();
    r.source_id = from;
    r.target_id = to;
    r.metadata = std::move(metadata);
    return r;
  };
  std::vector<model::Relationship> relationships = {
      edge(a, b, std::nullopt),         edge(a, a, std::nullopt),
      edge(a, b, nlohmann::json("x")),  edge(b, a, nlohmann::json::array()),
      edge(a, b, nlohmann::json(3)),    edge(b, a, nlohmann::json{{"k", 1}}),
      edge(a, b, nlohmann::json(true)),
  };
  // The expected edges are copied before the call, which edits the vector in place. Index 1 goes
  // because both ends are the same, and 2, 4 and 6 because their metadata is a string, a number
  // and a boolean; absent metadata, an array and an object stay.
  const auto kept = std::vector{relationships[0], relationships[3], relationships[5]};
  testing::LogCapture log;
  remove_invalid_relationships(relationships);
  EXPECT_EQ(relationships, kept);
  EXPECT_TRUE(log.contains(fmt::format("Relationship from {} to {} failed validation: Self-referential relationship",
                                       model::uuid_to_text(a), model::uuid_to_text(a))));
  EXPECT_TRUE(log.contains("failed validation: Relationship metadata must be an object or array"));
}

}  // namespace
}  // namespace larkspindle::parser

namespace larkspindle::parser {
namespace {

// The whole road of one file: entities, their in-file edges, stable ids on both ends.
TEST(TreeSitterParserTest, ParsedFilesCarryInFileRelationshipsBetweenTheirEntities) {
  testing::TempDir dir;
  const auto parsed = testing::parse_listed(
      make_parser(),
      dir.write("calc.py", "def add(a, b):\n    return a + b\n\n\ndef twice(x):\n    return add(x, x)\n"));
  ASSERT_TRUE(parsed) << error_text(parsed);
  std::map<model::Uuid, std::string> names;
  for (const auto& e : parsed->entities) names[e.id()] = e.name();
  bool twice_calls_add = false;
  for (const auto& r : parsed->relationships) {
    // Edge ends and entities must carry the same final ids; if only one side had been rewritten,
    // the lookup would fail. The check also has to come first because operator[] would otherwise
    // add an empty name for an unknown id.
    ASSERT_TRUE(names.contains(r.source_id) && names.contains(r.target_id)) << "edge end outside the file";
    if (r.relationship_type == model::RelationshipType::Calls && names[r.source_id] == "twice" &&
        names[r.target_id] == "add")
      twice_calls_add = true;
  }
  EXPECT_TRUE(twice_calls_add);
}

}  // namespace
}  // namespace larkspindle::parser

namespace larkspindle::parser {
namespace {

// "source -> target" of each edge of `type`, by entity name and kind; fails on an edge whose end
// is no entity of the file.
std::set<std::string> edges_of(const ParsedFile& parsed, model::RelationshipType type) {
  std::map<model::Uuid, std::string> names;
  for (const auto& e : parsed.entities) names[e.id()] = std::string(e.type_name()) + " " + e.name();
  // A set ignores order and repeats, so several edges between the same pair count as one. The kind
  // stands in front of each name so that two entities sharing a name remain distinct.
  std::set<std::string> found;
  for (const auto& r : parsed.relationships) {
    // The check is non-fatal because a fatal one cannot be used in a function that returns a
    // value. An unknown end then appears with an empty name in the result.
    EXPECT_TRUE(names.contains(r.source_id) && names.contains(r.target_id)) << "edge end outside the file";
    if (r.relationship_type == type) found.insert(names[r.source_id] + " -> " + names[r.target_id]);
  }
  return found;
}

// Decorators are dropped before edges are sought: the call resolves to the function, not to the
// decorator that shares its name, and no edge is left pointing at a dropped entity.
TEST(TreeSitterParserTest, CallsUnderADecoratorReachTheDecoratingFunction) {
  const std::string source =
      "class Box {\n  @sealed\n  open() { return sealed(this); }\n}\nfunction sealed(target: any) { return target; }\n";
  // Dropping invalid entities is a separate filter, so both settings are tried: the call must
  // reach the function either way.
  for (const bool drop_invalid : {true, false}) {
    ParserSettings settings;
    settings.drop_invalid_entities = drop_invalid;
    const auto parsed = make_parser(settings).parse_content(source, "typescript", "box.ts");
    ASSERT_TRUE(parsed) << error_text(parsed);
    // The whole set is compared, so an edge to the decorator, or an extra one beside the right
    // edge, would fail the test.
    EXPECT_EQ(edges_of(*parsed, model::RelationshipType::Calls),
              (std::set<std::string>{"function open -> function sealed"}))
        << "drop_invalid_entities " << drop_invalid;
  }
}

// A Svelte script's edges are sought with the Svelte node lists: a class expression is no class
// node there, so it inherits nothing.
TEST(TreeSitterParserTest, SvelteScriptEdgesFollowTheSvelteLists) {
  const auto parsed = make_parser().parse_content(
      "<script>\n  class Base {}\n  const W = class Named extends Base {};\n</script>\n<p>{W}</p>\n", "svelte",
      "App.svelte");
  ASSERT_TRUE(parsed) << error_text(parsed);
  // The entities are labelled with the component's language, even though the script is read with
  // the JavaScript grammar.
  for (const auto& e : parsed->entities) EXPECT_EQ(e.language(), "svelte") << e.name();
  EXPECT_EQ(edges_of(*parsed, model::RelationshipType::Inherits), std::set<std::string>{});
}

TEST(TreeSitterParserTest, AnOverlongTextIsParsedWhole) {
  std::string source;
  std::size_t functions = 0;
  // Whole definitions are added until the text is longer than 1,000,000 bytes, the first of them
  // 19 bytes long, and functions counts them. If the parser cut the text at its limit, the last
  // definition would be lost or broken and the entity count below would be too low.
  for (; source.size() <= 1'000'000; ++functions) source += "def f" + std::to_string(functions) + "():\n    pass\n";
  testing::LogCapture log;
  const auto parsed = make_parser().parse_content(source, "python", "big.py");
  ASSERT_TRUE(parsed) << error_text(parsed);
  EXPECT_TRUE(
      log.contains(fmt::format("File big.py exceeds body size limit ({} bytes), parsing it in full", source.size())));
  EXPECT_EQ(parsed->entities.size(), functions + 1);  // and the module
}

}  // namespace
}  // namespace larkspindle::parser
