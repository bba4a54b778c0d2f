// The types and functions of fixtures written in the shapes that lose them (C and C++ macros
// around declarations, functions assigned to members and JSX, Objective-C headers, conditional
// compilation inside types, Kotlin constructor lines, annotations and keywords as names, C#
// operators, Dart 3 modifiers, Vue scripts) are those the language's outside oracle lists, by
// (file, name): universal-ctags where it has a parser, else Pygments' lexer
// (oracle/pygments_names.py). Differences are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/parser/languages.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "support/listed_file.hpp"
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

namespace fs = std::filesystem;

using Tags = std::set<std::pair<std::string, std::string>>;  // (file name, name)

const fs::path& oracle_dir() {
  static const fs::path dir = larkspindle::testing::fixtures_dir() / "extract" / "oracle";
  return dir;
}

template <typename F>
void for_each_line(const std::string& text, F&& f) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    f(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::ranges::sort(files);
  return files;
}

// What an oracle lists: its declarations by (file, name), and for ctags every name it tags, of
// whatever kind.
struct Oracle {
  Tags declarations;
  std::set<std::string> names;
};

// ctags' tags of `kinds`. A method is named by its first selector keyword, read from the line
// ctags quotes: ctags names `- (instancetype)init NS_UNAVAILABLE;` after the macro. Kotlin's unnamed
// companion object is ctags' "Companion", which names no declaration; JavaScript's anonymous
// functions are ctags' "AnonymousFunction...".
Oracle ctags(const std::vector<fs::path>& files, const std::string& language, const std::set<std::string>& kinds) {
  std::vector<std::string> argv = {"ctags", "--output-format=json", "--fields=+n", "--language-force=" + language,
                                   "-f", "-"};
  for (const auto& file : files) argv.push_back(file.string());
  const auto run = testing::run_process(argv);
  EXPECT_EQ(run.status, 0) << run.err;
  static const std::regex selector(R"(^/\^\s*[-+]\s*\([^)]*\)\s*(\w+))");
  Oracle oracle;
  for_each_line(run.out, [&](const std::string& line) {
    const auto tag = nlohmann::json::parse(line);
    const std::string kind = tag.value("kind", "");
    std::string name = tag.value("name", "");
    std::smatch match;
    const std::string pattern = tag.value("pattern", "");
    if (language == "ObjectiveC" && (kind == "method" || kind == "class"))
      name = std::regex_search(pattern, match, selector) ? match[1].str() : name.substr(0, name.find(':'));
    oracle.names.insert(name);
    if (!kinds.contains(kind) || (language == "Kotlin" && kind == "object" && name == "Companion") ||
        name.starts_with("AnonymousFunction") || name.starts_with("__anon"))
      return;
    oracle.declarations.insert({fs::path(tag.value("path", "")).filename().string(), name});
  });
  return oracle;
}

Oracle pygments(const std::vector<fs::path>& files, const std::string& lexer, const std::string& token_kinds) {
  std::vector<std::string> argv = {"/usr/bin/python3", (oracle_dir() / "pygments_names.py").string(), lexer,
                                   token_kinds};
  for (const auto& file : files) argv.push_back(file.string());
  const auto run = testing::run_process(argv);
  EXPECT_EQ(run.status, 0) << run.err;
  Oracle oracle;
  for_each_line(run.out, [&](const std::string& line) {
    const auto tab = line.find('\t');
    oracle.declarations.insert({line.substr(0, tab), line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1)});
  });
  return oracle;
}

// Every name we store: the names of types, aliases and functions, and the kind and name of all
// but macros, for the keyword and macro checks.
struct Ours {
  Tags declarations;
  std::vector<std::pair<std::string, std::string>> names;
};

Ours ours(const std::vector<fs::path>& files) {
  static const std::set<std::string_view> kDeclarations = {"class",    "interface", "struct",    "enum",    "trait",
                                                           "function", "extension", "protocol", "type_alias"};
  const auto parser = TreeSitterParser::create();
  Ours found;
  for (const auto& file : files) {
    const auto parsed = testing::parse_listed(*parser, file);
    EXPECT_TRUE(parsed) << file << ": " << parsed.error().message();
    if (!parsed) continue;
    for (const auto& entity : parsed->entities) {
      if (entity.type_name() != "macro") found.names.emplace_back(entity.type_name(), entity.name());
      if (kDeclarations.contains(entity.type_name())) found.declarations.insert({file.filename().string(), entity.name()});
    }
  }
  return found;
}

struct OracleCase {
  std::string_view label;
  std::string_view dir;
  Oracle (*oracle)(const std::vector<fs::path>&);
};

bool in_capitals(std::string_view name) {
  return std::ranges::any_of(name, [](char c) { return c >= 'A' && c <= 'Z'; }) &&
         std::ranges::all_of(name, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.label; }

class OracleRecallTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(OracleRecallTest, TypesAndFunctionsAreTheOraclesAndNoNameHoldsAWord) {
  const auto files = files_in(oracle_dir() / GetParam().dir);
  const Oracle oracle = GetParam().oracle(files);
  const Tags& theirs = oracle.declarations;
  const Ours found = ours(files);
  std::size_t shared = 0;
  for (const auto& tag : theirs) {
    if (found.declarations.contains(tag))
      ++shared;
    else
      std::cout << "  only the oracle: " << tag.first << " " << tag.second << "\n";
  }
  std::cout << GetParam().label << ": " << shared << " of " << theirs.size() << " of the oracle's\n";
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(shared, theirs.size());
  // No name holds a keyword (`var configuration`, `internal RangeBoundary`; an operator's name is
  // `operator ==`, as ctags writes it) or is a macro left where a declaration's name goes: a name
  // in capitals, but for an enum's cases, is one ctags tags too.
  for (const auto& [kind, name] : found.names) {
    if (!name.starts_with("operator ")) {
      EXPECT_EQ(name.find(' '), std::string::npos) << name;
    }
    EXPECT_NE(name, "property");
    EXPECT_FALSE(name.starts_with("NS_ASSUME_NONNULL")) << name;
    if (!oracle.names.empty() && kind != "enum" && in_capitals(name)) {
      EXPECT_TRUE(oracle.names.contains(name)) << kind << " " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OracleRecallTest,
    ::testing::Values(
        OracleCase{"c", "c",
                   [](const auto& files) { return ctags(files, "C", {"function", "struct", "typedef"}); }},
        OracleCase{"cpp", "cpp",
                   [](const auto& files) { return ctags(files, "C++", {"function", "class", "struct", "typedef"}); }},
        OracleCase{"javascript", "javascript",
                   [](const auto& files) { return ctags(files, "JavaScript", {"function", "method"}); }},
        OracleCase{"objc_headers", "objc",
                   [](const auto& files) { return ctags(files, "ObjectiveC", {"interface", "protocol", "method", "class"}); }},
        OracleCase{"csharp", "csharp",
                   [](const auto& files) { return ctags(files, "C#", {"class", "interface", "struct", "enum", "method"}); }},
        OracleCase{"kotlin", "kotlin",
                   [](const auto& files) { return ctags(files, "Kotlin", {"class", "interface", "object", "method"}); }},
        OracleCase{"swift", "swift", [](const auto& files) { return pygments(files, "swift", "Class,Function"); }},
        OracleCase{"dart", "dart", [](const auto& files) { return pygments(files, "dart", "Class"); }}),
    [](const auto& info) { return std::string(info.param.label); });

// Every function, class, interface and enum of a Vue component's scripts is stored at its line of
// the .vue file, as ctags finds them in the scripts' code alone (the rest of the file blanked).
TEST(OracleRecallTest, VueScriptDeclarationsAreStoredAtTheirLines) {
  const auto parser = TreeSitterParser::create();
  for (const auto& file : files_in(oracle_dir() / "vue")) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = testing::read_file(file);
    std::string script(text.size(), ' ');
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') script[i] = '\n';
    static const std::regex element(R"(<script[^>]*>([\s\S]*?)</script>)");
    bool typescript = false;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it) {
      const auto& code = (*it)[1];
      script.replace(static_cast<std::size_t>(code.first - text.begin()), static_cast<std::size_t>(code.length()),
                     code.str());
      typescript = typescript || it->str(0).find("lang=\"ts\"") != std::string::npos;
    }
    testing::TempDir dir;
    const fs::path code = dir.path() / "script.txt";
    std::ofstream(code) << script;
    const auto run = testing::run_process({"ctags", "--output-format=json", "--fields=+n",
                                           typescript ? "--language-force=TypeScript" : "--language-force=JavaScript",
                                           "-f", "-", code.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::pair<std::string, std::uint32_t>> theirs, mine;
    for_each_line(run.out, [&](const std::string& line) {
      const auto tag = nlohmann::json::parse(line);
      static const std::set<std::string> kKinds = {"function", "class", "interface", "enum", "method"};
      if (kKinds.contains(tag.value("kind", ""))) theirs.insert({tag.value("name", ""), tag.value("line", 0U)});
    });
    const auto parsed = testing::parse_listed(*parser, file);
    ASSERT_TRUE(parsed) << parsed.error().message();
    for (const auto& entity : parsed->entities) mine.insert({entity.name(), entity.location().start_line});
    ASSERT_FALSE(theirs.empty());
    for (const auto& tag : theirs) EXPECT_TRUE(mine.contains(tag)) << tag.first << " at line " << tag.second;
  }
}

}  // namespace
}  // namespace larkspindle::parser
