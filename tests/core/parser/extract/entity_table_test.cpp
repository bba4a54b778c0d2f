// One small real-looking file per language, and the entities it must give: kind, name, start line
// and the list fields that are filled (list_fields.hpp), in extraction order, through the parser
// front with its default settings (decorators dropped, cleaned, validated). The expected lists are
// in languages/expected.tsv.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/model/language_registry.hpp"
#include "core/parser/extract/prose.hpp"
#include "core/parser/languages.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "list_fields.hpp"
#include "support/golden.hpp"
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

namespace fs = std::filesystem;

const fs::path& table_dir() {
  static const fs::path dir = larkspindle::testing::fixtures_dir() / "extract" / "languages";
  return dir;
}

// "file" -> lines "type\tname\tline".
std::map<std::string, std::vector<std::string>> expected_table() {
  std::map<std::string, std::vector<std::string>> table;
  std::istringstream in(testing::read_file(table_dir() / "expected.tsv"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    const auto tab = line.find('\t');
    table[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  return table;
}

std::vector<std::string> rows(const std::vector<model::Entity>& entities) {
  std::vector<std::string> out;
  for (const auto& e : entities) {
    std::string row = std::string(e.type_name()) + "\t" + e.name() + "\t" + std::to_string(e.location().start_line);
    if (const std::string fields = entity_list_fields(e); !fields.empty()) row += "\t" + fields;
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::string> extracted(const fs::path& file) {
  const std::string text = testing::read_file(file);
  const auto language = detect_language(file, text);
  EXPECT_TRUE(language) << file;
  if (!language) return {};
  if (is_prose_language(*language)) return rows(extract_sections(text, file.string(), *language));
  const auto parser = TreeSitterParser::create();
  const auto parsed = parser->parse_content(text, *language, file);
  EXPECT_TRUE(parsed) << file << ": " << parsed.error().message();
  return parsed ? rows(parsed->entities) : std::vector<std::string>{};
}

TEST(EntityTableTest, EveryLanguageAndMarkdownHasAFixture) {
  std::set<std::string> languages;
  for (const auto& entry : fs::directory_iterator(table_dir())) {
    if (entry.path().extension() == ".tsv") continue;
    const auto language = detect_language(entry.path(), testing::read_file(entry.path()));
    ASSERT_TRUE(language) << entry.path();
    languages.insert(*language);
  }
  std::set<std::string> expected;
  for (const auto& row : model::language_registry())
    if (row.kind == model::LanguageKind::parsed || row.kind == model::LanguageKind::prose) expected.emplace(row.name);
  EXPECT_EQ(languages, expected);
}

// The table's text for the entities of each file: the code files by name, then Markdown's.
std::string table_text(const std::map<std::string, std::vector<std::string>>& table) {
  std::vector<std::string> files;
  for (const auto& [file, _] : table) files.push_back(file);
  std::ranges::stable_partition(files, [](const std::string& file) { return !file.ends_with(".md"); });
  std::string text = "# file\ttype\tname\tstart line (Markdown sections count lines from 0)\tlist fields that are filled\n";
  for (const auto& file : files)
    for (const auto& row : table.at(file)) text += file + "\t" + row + "\n";
  return text;
}

TEST(EntityTableTest, EachFileGivesItsExpectedEntities) {
  const auto table = expected_table();
  std::map<std::string, std::vector<std::string>> found_table;
  for (const auto& entry : fs::directory_iterator(table_dir())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".tsv") continue;
    const auto found = table.find(name);
    if (name.ends_with(".graphql") && !LARKSPINDLE_HAVE_GRAPHQL) {
      if (found != table.end()) found_table.insert(*found);
      continue;
    }
    found_table[name] = extracted(entry.path());
    if (testing::updating_goldens()) continue;
    ASSERT_NE(found, table.end()) << name << " has no expected entities";
    EXPECT_EQ(found_table[name], found->second) << name;
  }
  // Also no rows for a file that is gone, and the file in the order it is written in.
  testing::expect_golden(table_dir() / "expected.tsv", table_text(found_table));
}

}  // namespace
}  // namespace larkspindle::parser
