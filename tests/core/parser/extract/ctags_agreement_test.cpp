// The functions, classes and structs found in real files agree with universal-ctags on names and
// start lines, within a per-case bound set just below today's agreement. The differences that
// remain are printed and explained at each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/parser/languages.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

namespace fs = std::filesystem;

struct Tag {
  std::string name;
  std::uint32_t line = 0;
  auto operator<=>(const Tag&) const = default;
};

struct AgreementCase {
  std::string_view label;
  std::vector<fs::path> files;
  std::set<std::string, std::less<>> ctags_kinds;  // ctags' kinds that mean function, class or struct
  double min_agreement;                            // shared tags over all tags of either side
};

void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.label; }

std::set<Tag> ctags_tags(const fs::path& file, const std::set<std::string, std::less<>>& kinds) {
  const auto run = testing::run_process({"ctags", "--output-format=json", "--fields=+n", "-f", "-", file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<Tag> tags;
  std::size_t start = 0;
  while (start < run.out.size()) {
    const std::size_t end = std::min(run.out.find('\n', start), run.out.size());
    const auto tag = nlohmann::json::parse(run.out.substr(start, end - start));
    start = end + 1;
    const std::string name = tag.value("name", "");
    const std::string kind = tag.value("kind", "");
    // ctags calls `const f = (a) => a` a constant and `let f = ...` a variable; both are functions.
    const std::string pattern = tag.value("pattern", "");
    const bool function_value =
        (kind == "constant" || kind == "variable") && kinds.contains("function") &&
        (pattern.find("=>") != std::string::npos || pattern.find("= function") != std::string::npos);
    // ctags invents names for anonymous structs, unions and functions.
    if ((kinds.contains(kind) || function_value) && !name.starts_with("__anon") &&
        !name.starts_with("AnonymousFunction"))
      tags.insert({name, tag.value("line", 0U)});
  }
  return tags;
}

std::set<Tag> our_tags(const TreeSitterParser& parser, const fs::path& file) {
  const std::string text = testing::read_file(file);
  const auto language = detect_language(file, text);
  EXPECT_TRUE(language) << file;
  if (!language) return {};
  const auto parsed = parser.parse_content(text, *language, file);
  EXPECT_TRUE(parsed) << parsed.error().message();
  std::set<Tag> tags;
  if (!parsed) return tags;
  for (const auto& entity : parsed->entities) {
    const auto type = entity.type_name();
    if (type == "function" || type == "class" || type == "struct")
      tags.insert({entity.name(), entity.location().start_line});
  }
  return tags;
}

std::vector<fs::path> existing(std::vector<fs::path> files) {
  std::erase_if(files, [](const fs::path& f) { return !fs::is_regular_file(f); });
  return files;
}

std::vector<fs::path> in_dir(const fs::path& dir, std::initializer_list<std::string_view> names) {
  std::vector<fs::path> files;
  for (const auto name : names) files.push_back(dir / name);
  return existing(files);
}

std::vector<AgreementCase> cases() {
  const fs::path fixtures = larkspindle::testing::fixtures_dir() / "extract" / "ctags";
  const fs::path third_party = testing::source_dir() / "third_party" / "node_modules";
  const fs::path ts_lib = third_party / "tree-sitter" / "vendor" / "tree-sitter" / "lib" / "src";
  return {
      // C and Python agree fully; the two functions of jq_shapes.c whose name stands below their
      // type start, for us, at the type.
      {"c",
       existing({ts_lib / "tree_cursor.c", ts_lib / "language.c", ts_lib / "get_changed_ranges.c", ts_lib / "lexer.c",
                 ts_lib / "node.c", ts_lib / "stack.c", ts_lib / "subtree.c", ts_lib / "query.c",
                 larkspindle::testing::fixtures_dir() / "extract" / "languages" / "ring.c", fixtures / "jq_shapes.c"}),
       {"function", "struct"},
       0.9},
      // gtest: two functions after lines of attribute macros start, for us, at their `static`, a
      // line above the name ctags gives; ctags writes "operator <<" where the source has
      // operator<<. A header-only library's macro shapes agree fully.
      {"cpp",
       existing({"/usr/src/googletest/googletest/src/gtest-filepath.cc",
                 "/usr/src/googletest/googletest/src/gtest-printers.cc",
                 "/usr/src/googletest/googletest/src/gtest-test-part.cc", fixtures / "format_shapes.hpp"}),
       {"function", "class", "struct"},
       0.85},
      {"python",
       existing({"/usr/lib/python3.11/textwrap.py", "/usr/lib/python3.11/shlex.py", "/usr/lib/python3.11/fractions.py",
                 "/usr/lib/python3.11/queue.py", "/usr/lib/python3.11/sched.py", fixtures / "handlers.py"}),
       {"function", "member", "class"},
       0.95},
      // An annotated method starts at its annotation: the grammar puts annotations among its modifiers.
      {"java", in_dir(fixtures, {"RateLimiter.java"}), {"method", "class"}, 0.85},
      // Classes, methods, function declarations and functions held by variables; ctags misses
      // three arrow functions of range.js (parseComparator, isX, testSet).
      {"javascript",
       in_dir(third_party, {"semver/classes/comparator.js", "semver/classes/range.js"}),
       {"function", "method", "class", "getter", "setter"},
       0.9},
      // Function expressions stored under an object key (`makeDir: function (...)`) are named
      // after the key, as ctags names them.
      {"javascript_object_literals",
       in_dir(third_party, {"adm-zip/util/utils.js"}),
       {"function", "method", "class", "getter", "setter"},
       0.95},
      // Every named Go type is a struct entity (type_spec is a struct node), interfaces and function
      // types too.
      {"go",
       existing({fixtures / "queue.go", fixtures / "commands.go",
                 "/usr/share/doc/git/contrib/persistent-https/proxy.go",
                 "/usr/share/doc/git/contrib/persistent-https/client.go"}),
       {"func", "struct"},
       0.9},
      {"rust",
       existing({fixtures / "cache.rs", fixtures / "grammar_binding.rs"}),
       {"function", "method", "struct"},
       0.9},
  };
}

class CtagsAgreementTest : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(CtagsAgreementTest, FunctionsClassesAndStructsAgree) {
  const AgreementCase& c = GetParam();
  if (c.files.empty()) GTEST_SKIP() << "no " << c.label << " files on this machine";
  const auto parser = TreeSitterParser::create();
  ASSERT_TRUE(parser);
  std::size_t shared = 0, only_ours = 0, only_ctags = 0;
  for (const auto& file : c.files) {
    const auto ours = our_tags(*parser, file);
    const auto theirs = ctags_tags(file, c.ctags_kinds);
    for (const auto& tag : ours) {
      if (theirs.contains(tag)) {
        ++shared;
      } else {
        ++only_ours;
        std::cout << "  only ours:  " << file.filename().string() << ":" << tag.line << " " << tag.name << "\n";
      }
    }
    for (const auto& tag : theirs)
      if (!ours.contains(tag)) {
        ++only_ctags;
        std::cout << "  only ctags: " << file.filename().string() << ":" << tag.line << " " << tag.name << "\n";
      }
  }
  const double agreement =
      static_cast<double>(shared) / static_cast<double>(std::max<std::size_t>(1, shared + only_ours + only_ctags));
  std::cout << c.label << ": " << shared << " shared, " << only_ours << " only ours, " << only_ctags
            << " only ctags, agreement " << agreement << "\n";
  EXPECT_GE(agreement, c.min_agreement);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, CtagsAgreementTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace larkspindle::parser
