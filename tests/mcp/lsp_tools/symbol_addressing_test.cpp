// Symbol-name addressing: the choice among indexed candidates, the identifier search near the
// indexed line, and the rewrite of a tool's arguments over a real database.
#include "mcp/lsp_tools/symbol_addressing.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

using nlohmann::json;

model::Entity entity(std::string_view type, std::string name, std::string path, std::uint32_t start_line = 1,
                     std::uint32_t start_column = 0) {
  auto fill = [&](auto record) -> model::Entity {
    record.id = model::uuid_v5(model::Uuid{}, fmt::format("{}:{}:{}", path, name, start_line));
    record.name = std::move(name);
    record.file_path = std::move(path);
    record.body = "body";
    record.language = "c";
    record.location = {start_line, start_line + 1, start_column, 1};
    return record;
  };
  return type == "class" ? fill(model::Class{}) : fill(model::Function{});
}

TEST(PickSymbol, HintAndTypeSteerTheChoiceInCandidateOrder) {
  const std::vector<model::Entity> same_file_name = {entity("function", "u", "/w/a/util.rs"),
                                                     entity("function", "u", "/w/b/util.rs")};
  const std::vector<model::Entity> suffix = {entity("function", "u", "/w/a/myutil.rs"),
                                             entity("function", "u", "/w/b/util.rs")};
  const std::vector<model::Entity> typed = {entity("function", "u", "/w/f.c"), entity("class", "u", "/w/c.py")};
  struct Case {
    const std::vector<model::Entity>* candidates;
    std::optional<std::string> type, hint;
    std::size_t chosen;
  };
  const std::vector<Case> cases = {
      // Equal last components win in candidate order, even over a later exact match.
      {&same_file_name, {}, "b/util.rs", 0},
      {&same_file_name, {}, "/w/b/util.rs", 0},
      {&same_file_name, {}, "c/util.rs", 0},
      {&suffix, {}, "util.rs", 0},  // a plain suffix, not bound to a separator
      {&suffix, {}, "b/util.rs", 1},
      {&suffix, {}, "b\\util.rs", 1},  // the backslash separates components too
      {&suffix, {}, "", 0},            // the empty hint fits everything
      {&typed, "CLASS", {}, 1},
      {&typed, "Class", "f.c", 1},  // pass 1 finds no class in f.c; pass 2 takes the class
      {&typed, "struct", {}, 0},    // no candidate of that type: the first one
      {&typed, "clas", {}, 0},
  };
  for (const auto& c : cases) {
    const auto* chosen = pick_symbol(*c.candidates, c.type, c.hint);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen, &(*c.candidates)[c.chosen]) << c.type.value_or("-") << " " << c.hint.value_or("-");
  }
  EXPECT_EQ(pick_symbol({}, std::nullopt, std::nullopt), nullptr);
}

TEST(LocateIdentifier, WholeWordsOnTheLineOrTheNextThree) {
  const std::string text =
      "run_all(run)\r\n\n  x_run run\nzzz\nline4 run\n  run\nexport const isKey = (key) => key.isKey;\n";
  const auto lines = split_source_lines(text);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "run_all(run)");  // the carriage return is not part of the line
  struct Case {
    std::uint32_t line;
    std::string_view identifier;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> found;
  };
  for (const auto& c : {
           Case{0, "run", std::pair{0u, 8u}},  // not inside run_all
           Case{1, "run", std::pair{2u, 8u}},  // x_run is no word
           Case{3, "run", std::pair{4u, 6u}},
           Case{3, "zzz", std::pair{3u, 0u}},
           Case{6, "isKey", std::pair{6u, 13u}},  // before the column the index gives the arrow function
           Case{2, "nothing", std::nullopt},
           Case{7, "run", std::nullopt},  // no such line
           Case{0, "", std::nullopt},
       }) {
    const auto found = locate_identifier(lines, c.line, c.identifier);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.line << " " << c.identifier;
    if (found) {
      EXPECT_EQ(std::pair(found->line, found->byte_offset), *c.found) << c.line << " " << c.identifier;
    }
  }
  // Five lines down is too far; of the lines above only the one just before is searched, last.
  const auto moved = split_source_lines("\n\n\n\n\nf\n");
  EXPECT_FALSE(locate_identifier(moved, 0, "f"));
  EXPECT_EQ(locate_identifier(split_source_lines("const f =\n  () => 1;\n"), 1, "f")->line, 0u);
  EXPECT_EQ(locate_identifier(split_source_lines("f\n\nf\n"), 1, "f")->line, 2u);  // below first
  EXPECT_FALSE(locate_identifier(split_source_lines("f\n\n\n"), 2, "f"));
  EXPECT_EQ(locate_identifier(split_source_lines("\u00e9 f\nf"), 0, "f")->byte_offset, 3u);  // bytes, not characters
}

TEST(LocateIdentifier, Utf16ColumnsOfALine) {
  // "é" is two bytes and one unit, "€" three bytes and one unit, "😀" four bytes and two units.
  const std::string line = "/* \u00e9 \u20ac \U0001F600 */ f";
  EXPECT_EQ(utf16_column(line, static_cast<std::uint32_t>(line.find('f'))), 13u);
  EXPECT_EQ(utf16_column("abc", 2), 2u);
  EXPECT_EQ(utf16_column("abc", 5), 5u);
}

class ResolveSymbolArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    db::DatabaseConfig config;
    config.path = (dir_.path() / "index.db").string();
    auto opened = db::Database::open(config);
    ASSERT_TRUE(opened) << opened.error().message();
    database_.emplace(std::move(*opened));
  }

  void store(const std::string& path, const std::vector<model::Entity>& entities) {
    const auto info = model::FileInfo::for_parsed_text(path, "c", "x");
    const db::BatchItem item{info, entities, {}};
    ASSERT_TRUE(database_->batch_insert_parsed_files(std::span(&item, 1)));
  }

  // As a read tool resolves, with the test's folder as the workspace.
  std::expected<std::optional<std::string>, std::string> resolve(Arguments& arguments, NameUse use = NameUse::read) {
    const std::filesystem::path workspace[] = {dir_.path()};
    return resolve_symbol_args(*database_, workspace, arguments, use, "the_tool");
  }

  json resolved(json given) {
    Arguments arguments = std::move(given);
    auto outcome = resolve(arguments);
    EXPECT_TRUE(outcome) << outcome.error();
    return *arguments;
  }

  larkspindle::testing::TempDir dir_;
  std::optional<db::Database> database_;
};

TEST_F(ResolveSymbolArgs, WritesThePositionOfTheChosenEntity) {
  const auto source =
      dir_.write("a.c", "int x;\n/* \u00e9\u20ac */ int helper(void);\n\n\nint helper(void) { return 0; }\n");
  const auto path = source.string();
  // Indexed at line 2 (1-based), column 0: the identifier is found after the comment on that line,
  // and its byte offset 15 is sent as 13 UTF-16 units.
  store(path, {entity("function", "helper", path, 2, 0)});
  EXPECT_EQ(resolved({{"name", "helper"}}),
            (json{{"name", "helper"}, {"file_path", path}, {"line", 1}, {"character", 13}}));

  // Only "line" given: both are replaced; a hint that matches nothing still resolves the name.
  const auto only_line = resolved({{"name", "helper"}, {"line", 40}, {"file_path", "zzz.c"}});
  EXPECT_EQ(only_line["line"], 1);
  EXPECT_EQ(only_line["file_path"], path);

  // An explicit position wins; a name of another type is no name.
  const json explicit_position = {{"name", "helper"}, {"line", 10}, {"character", 4}};
  EXPECT_EQ(resolved(explicit_position), explicit_position);
  const json numeric_name = {{"name", 7}, {"line", -1}};
  EXPECT_EQ(resolved(numeric_name), numeric_name);
  // A negative or fractional member is no explicit position.
  EXPECT_EQ(resolved({{"name", "helper"}, {"line", 10}, {"character", 4.0}})["line"], 1);
}

TEST_F(ResolveSymbolArgs, ANameNotWhereTheIndexPlacesItIsAnError) {
  const auto source = dir_.write("b.c", "\u00e9\u00e9 void\n  g();\n");
  const auto path = source.string();
  const auto gone = (dir_.path() / "gone.c").string();
  store(path, {entity("function", "absent", path, 1, 5)});
  store(gone, {entity("function", "lost", gone, 0, 7)});
  const struct {
    std::string name, expected;
  } cases[] = {
      {"absent", "symbol 'absent' is not at " + path + ":1 where the index places it (nor on the lines around it)."},
      {"lost", "symbol 'lost' is not at " + gone + ":1 where the index places it (the file cannot be read)."},
  };
  for (const auto& c : cases) {
    Arguments arguments = json{{"name", c.name}};
    const Arguments before = arguments;
    const auto outcome = resolve(arguments);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.expected + " Run scan_codebase again, or pass explicit line/character.");
    EXPECT_EQ(arguments, before);
  }
}

TEST_F(ResolveSymbolArgs, ErrorsNameTheSymbolAndType) {
  Arguments arguments = json{{"name", "nope"}, {"entity_type", "Class"}};
  const Arguments before = arguments;
  auto missing = resolve(arguments);
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error(),
      "no indexed symbol named 'nope' of type 'Class'. Run scan_codebase first, or pass explicit line/character.");
  EXPECT_EQ(arguments, before);
  Arguments untyped = json{{"name", "nope"}};
  EXPECT_EQ(resolve(untyped).error(),
            "no indexed symbol named 'nope'. Run scan_codebase first, or pass explicit line/character.");

  // A row that cannot be read back fails the whole lookup with the database's message.
  store("c.c", {entity("function", "spoiled", "c.c")});
  {
    auto connection = database_->pool().get();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute("UPDATE entities SET data = '{' WHERE name = 'spoiled'"));
  }
  Arguments spoiled = json{{"name", "spoiled"}};
  const auto failed = resolve(spoiled);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("symbol lookup failed for 'spoiled': ")) << failed.error();
  EXPECT_GT(failed.error().size(), std::string_view("symbol lookup failed for 'spoiled': ").size());
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
