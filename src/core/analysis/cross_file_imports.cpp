// The import side of the cross-file analysis: the import statements of each language, where an
// imported name resolves among the given files, how strongly a file leans on it, and the language
// of a file from its path or first lines.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <unordered_map>

#include "core/analysis/cross_file.hpp"
#include "core/analysis/cross_file_parts.hpp"
#include "core/analysis/patterns.hpp"
#include "core/model/language_rules.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::analysis {

namespace fs = std::filesystem;
using cross_file_parts::for_each_match;
using cross_file_parts::line_count;
using cross_file_parts::logger;
using cross_file_parts::piece;
using cross_file_parts::with_unicode_space;

namespace {

// One import pattern: group 1 is the imported name, or, when `each_in_group` is set, a block in
// which every match of `each_in_group` names one import by its group 1.
struct ImportPattern {
  std::shared_ptr<const RE2> regex;
  std::shared_ptr<const RE2> each_in_group;
};

// A language's categories, in the order first listed, each with its patterns in order.
using CategoryPatterns = std::vector<std::pair<std::string_view, std::vector<ImportPattern>>>;

// Source form of the pattern table. A row listing several languages is compiled once, and they
// share the resulting regexes. An empty each_in_group means that group 1 of pattern is itself the
// imported name.
struct ImportRow {
  std::vector<std::string_view> languages;
  std::string_view category;
  std::string_view pattern;
  std::string_view each_in_group = {};
};

// Python's patterns anchor at every line start, so imports after a comment or docstring count;
// Go's block form yields every path of `import ( ... )`.
const std::unordered_map<std::string_view, CategoryPatterns>& import_patterns() {
  // Built on the first call and then only read, so the regexes are compiled once per process. The
  // keys view string literals and so stay valid after the local rows are gone.
  static const auto table = [] {
    const std::vector<ImportRow> rows = {
        {{"python"}, "import", R"((?m)^import\s+([a-zA-Z_][a-zA-Z0-9_]*(?:\.[a-zA-Z_][a-zA-Z0-9_]*)*))"},
        {{"python"}, "import", R"((?m)^from\s+([a-zA-Z_][a-zA-Z0-9_]*(?:\.[a-zA-Z_][a-zA-Z0-9_]*)*)\s+import)"},
        {{"javascript", "typescript"}, "import", R"(import\s+.*?\s+from\s+['"]([^'"]+)['"])"},
        {{"javascript", "typescript"}, "import", R"(import\s*['"]([^'"]+)['"])"},
        {{"javascript", "typescript"}, "import", R"(require\s*\(\s*['"]([^'"]+)['"]\))"},
        {{"java"}, "import", R"(import\s+([a-zA-Z_][a-zA-Z0-9_]*(?:\.[a-zA-Z_][a-zA-Z0-9_]*)*))"},
        {{"c", "cpp"}, "include", R"(#include\s*<([^>]+)>)"},
        {{"c", "cpp"}, "include", R"(#include\s*\"([^"]+)\")"},
        {{"csharp"}, "import", R"(using\s+([a-zA-Z_][a-zA-Z0-9_]*(?:\.[a-zA-Z_][a-zA-Z0-9_]*)*))"},
        {{"go"}, "import", R"(import\s*\"([^"]+)\")"},
        {{"go"}, "import", R"(import\s*\(([^)]*)\))", R"(\"([^"]+)\")"},
        {{"rust"}, "use", R"(use\s+([a-zA-Z_][a-zA-Z0-9_]*(?:::[a-zA-Z_][a-zA-Z0-9_]*)*))"},
        {{"rust"}, "mod", R"(mod\s+([a-zA-Z_][a-zA-Z0-9_]*))"},
        {{"php"}, "use", R"(use\s+([a-zA-Z_][a-zA-Z0-9_]*(?:\\[a-zA-Z_][a-zA-Z0-9_]*)*))"},
        {{"php"}, "use", R"(require\s*['"]([^'"]+)['"])"},
        {{"php"}, "use", R"(include\s*['"]([^'"]+)['"])"},
    };
    std::unordered_map<std::string_view, CategoryPatterns> t;
    for (const auto& row : rows) {
      ImportPattern pattern{builtin_regex(with_unicode_space(row.pattern)), nullptr};
      if (!row.each_in_group.empty()) pattern.each_in_group = builtin_regex(with_unicode_space(row.each_in_group));
      for (const auto language : row.languages) {
        auto& categories = t[language];
        // A linear search over a vector keeps the categories in the order the rows first name
        // them, which fixes the order of the dependencies later: for Rust, "use" comes before
        // "mod".
        auto it = std::ranges::find(categories, row.category, &CategoryPatterns::value_type::first);
        if (it == categories.end())
          it = categories.emplace(categories.end(), row.category, std::vector<ImportPattern>{});
        it->second.push_back(pattern);
      }
    }
    return t;
  }();
  return table;
}

// Keys are lower case and include the dot, so callers must lower the path first. ".h" counts as C,
// which has the same include patterns as C++. Some languages here, such as ruby and kotlin, have
// no import patterns, so their files yield no import dependencies.
const std::unordered_map<std::string_view, std::string_view>& extension_languages() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {".py", "python"}, {".js", "javascript"}, {".ts", "typescript"}, {".jsx", "javascript"}, {".tsx", "typescript"},
      {".java", "java"}, {".cpp", "cpp"},       {".cc", "cpp"},        {".cxx", "cpp"},        {".c", "c"},
      {".h", "c"},       {".hpp", "cpp"},       {".cs", "csharp"},     {".go", "go"},          {".rs", "rust"},
      {".php", "php"},   {".rb", "ruby"},       {".swift", "swift"},   {".kt", "kotlin"},      {".scala", "scala"},
      {".dart", "dart"}};
  return table;
}

// Compared as prefixes of the trimmed first line, so arguments after the interpreter do not matter
// and "#!/usr/bin/python" also covers "#!/usr/bin/python3". The sh entries report "bash".
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kShebangs = {{
    {"#!/bin/bash", "bash"},
    {"#!/usr/bin/env bash", "bash"},
    {"#!/bin/sh", "bash"},
    {"#!/usr/bin/env sh", "bash"},
    {"#!/usr/bin/env python3", "python"},
    {"#!/usr/bin/python", "python"},
    {"#!/usr/bin/env python", "python"},
    {"#!/usr/bin/env ruby", "ruby"},
    {"#!/usr/bin/ruby", "ruby"},
    {"#!/usr/bin/env node", "javascript"},
    {"#!/usr/bin/node", "javascript"},
    {"#!/usr/bin/env perl", "perl"},
    {"#!/usr/bin/perl", "perl"},
}};

// Empty for a bare file name such as "main.py"; resolve_import checks for that before it joins a
// folder to an import.
std::string parent_of(std::string_view path) { return fs::path(path).parent_path().string(); }

// Suffixes tried after a relative base, then after the import text itself.
constexpr std::array<std::string_view, 9> kRelativeSuffixes = {".py", ".js", ".ts",  ".java", ".cpp",
                                                               ".go", ".rs", ".php", ".rb"};
// Tried after the plain suffixes, so for a base "src/parser" the file "src/parser.rs" wins over
// "src/parser/mod.rs".
constexpr std::array<std::string_view, 5> kPackageFiles = {"__init__.py", "index.js", "index.ts", "mod.rs", "lib.rs"};

// Counts how often the part after the last dot occurs as a whole word in the file, the import
// statement included. For "pkg.parser" it looks for "parser": the import line plus two uses make
// three matches, which gives 0.7. A text without a dot is searched whole.
double import_strength(std::string_view import_text, const std::string& file_text) {
  const auto dot = import_text.rfind('.');
  const std::string_view module = dot == std::string_view::npos ? import_text : import_text.substr(dot + 1);
  RE2::Options options;
  options.set_log_errors(false);
  // The name is quoted so that its characters match literally, and the word boundaries keep
  // "parser" from being counted inside "parsers".
  const RE2 re(fmt::format(R"(\b{}\b)", RE2::QuoteMeta(re2::StringPiece(module.data(), module.size()))), options);
  std::size_t matches = 0;
  if (re.ok()) {
    re2::StringPiece input(file_text);
    re2::StringPiece match;
    std::size_t pos = 0;
    // The search resumes at an offset of the whole text instead of a cut-off rest, so the word
    // boundary still sees the character before the offset.
    while (pos <= input.size() && re.Match(input, pos, input.size(), RE2::UNANCHORED, &match, 1)) {
      ++matches;
      const auto start = static_cast<std::size_t>(match.data() - input.data());
      // An import text ending in a dot leaves an empty module, whose matches are empty too; moving
      // on by at least one character keeps the loop from standing still.
      pos = start + std::max<std::size_t>(match.size(), 1);
    }
  } else {
    logger()->warn("Failed to compile regex for module name '{}': {}. Using literal fallback.", module, re.error());
    // This fallback counts plain substrings without word boundaries. The check for an empty module
    // is needed because searching for an empty string would succeed at the same position forever.
    for (auto at = file_text.find(module); at != std::string::npos && !module.empty();
         at = file_text.find(module, at + module.size())) {
      ++matches;
    }
  }
  if (matches == 0) return 0.5;
  if (matches <= 2) return 0.6;
  if (matches <= 5) return 0.7;
  return 0.8;
}

}  // namespace

// Forces the static table to be built now, so that the first file analyzed does not bear the cost
// of compiling the regexes.
void cross_file_parts::build_import_patterns() { import_patterns(); }

// The path decides before the content does: a name ending in "dockerfile", then a known extension,
// then the shebang, then the first significant line. No match gives nullopt, and the file then
// contributes no import dependencies.
std::optional<std::string> CrossFileAnalyzer::detect_file_language(std::string_view path,
                                                                   std::string_view content) const {
  const std::string lower = utils::to_lower_unicode(path);
  if (lower.ends_with("dockerfile")) return "dockerfile";
  // The last dot is looked for in the whole path, so "a.test.ts" gives ".ts", while
  // "conf.d/makefile" gives ".d/makefile", which is not in the table and leaves the decision to
  // the content.
  if (const auto dot = lower.rfind('.'); dot != std::string::npos) {
    const auto& table = extension_languages();
    if (const auto it = table.find(std::string_view(lower).substr(dot)); it != table.end()) {
      return std::string(it->second);
    }
  }
  const std::string_view first = utils::trim(utils::first_line(content).value_or(""));
  for (const auto& [prefix, language] : kShebangs) {
    if (first.starts_with(prefix)) return std::string(language);
  }
  // A last line without a newline is clamped to the end of the text; start then passes the size
  // and the loop ends. Empty content makes one pass over an empty line.
  for (std::size_t start = 0; start <= content.size();) {
    const auto end = std::min(content.find('\n', start), content.size());
    const std::string_view line = utils::trim(content.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with("FROM ")) return "dockerfile";
    if (line.starts_with("all:") || line.starts_with(".PHONY:")) return "makefile";
    // The first line that is neither blank nor a "#" line settles the matter, so a "FROM " further
    // down does not make the file a dockerfile.
    return std::nullopt;
  }
  return std::nullopt;
}

// Candidates are built as strings and looked up among the given texts; the first hit wins, so the
// order of the steps decides between files of similar name. For "./utils" in "src/app.js" the base
// is "src/utils" and "src/utils.js" can match. Nullopt means the import names none of the given
// files, as with an external library.
std::optional<std::string> CrossFileAnalyzer::resolve_import(std::string_view import_text, const std::string& file_path,
                                                             std::string_view language,
                                                             const FileContents& file_contents) const {
  const auto accepted = [&](const std::string& candidate) { return file_contents.contains(candidate); };
  // The base with each suffix, then the base as a folder holding one of the package files.
  const auto with_suffixes = [&](const std::string& base, auto suffixes) -> std::optional<std::string> {
    for (const auto suffix : suffixes) {
      if (auto candidate = base + std::string(suffix); accepted(candidate)) return candidate;
    }
    for (const auto name : kPackageFiles) {
      if (auto candidate = fmt::format("{}/{}", base, name); accepted(candidate)) return candidate;
    }
    return std::nullopt;
  };
  const std::string text(import_text);
  const std::string parent = parent_of(file_path);

  if (!text.empty() && text.front() == '.') {
    // Only a leading "./" is removed. "../lib/a" in "src/app/main.js" gives the base
    // "src/app/../lib/a", which is not normalised here; the folder loop below reduces it to
    // "src/lib/a".
    const std::string stripped = text.size() > 1 && text.starts_with("./") ? text.substr(2) : text;
    const std::string base = parent.empty() ? stripped : fmt::format("{}/{}", parent, stripped);
    if (auto hit = with_suffixes(base, kRelativeSuffixes)) return hit;
  }
  constexpr std::array<std::string_view, 8> kSuffixes = {".py", ".js", ".ts", ".java", ".cpp", ".go", ".rs", ".php"};
  // Here the text is taken as a stored path without its suffix, whatever folder the importing file
  // is in: "core/parse" finds "core/parse.go".
  if (auto hit = with_suffixes(text, kSuffixes)) return hit;

  // Beyond those: the text as a path from the importing file's folder, then from the target's,
  // and dotted module names as folders; every candidate normalised.
  std::vector<std::string> names = {text};
  // "pkg.parser" also becomes "pkg/parser" for languages under this rule. A text that has a slash
  // is already a path, and its dot may start an extension, so it is left alone.
  if (model::applies_to(model::LanguageRule::dotted_import_folders, language) && text.find('.') != std::string::npos &&
      text.find('/') == std::string::npos) {
    std::string slashed = text;
    std::ranges::replace(slashed, '.', '/');
    names.push_back(std::move(slashed));
  }
  // The importing file's folder comes first, so a neighbour wins over a file of the same relative
  // name below the target's root. Both the target and its root may be absent.
  std::vector<std::string> folders;
  if (!parent.empty()) folders.push_back(parent);
  if (target_ && target_->root()) folders.push_back(target_->root()->string());
  for (const auto& folder : folders) {
    for (const auto& name : names) {
      // Joining an absolute name drops the folder, as std::filesystem defines it. Normalising
      // matters because the lookup compares exact strings: "src/app" with "../lib/x.hpp" becomes
      // "src/lib/x.hpp".
      std::string base = (fs::path(folder) / name).lexically_normal().generic_string();
      // "../" names the folder itself.
      if (base.size() > 1 && base.ends_with('/')) base.pop_back();
      // The earlier steps always append something, so this is where an import that carries its own
      // extension, such as an included header, can match.
      if (accepted(base)) return base;
      if (auto hit = with_suffixes(base, kRelativeSuffixes)) return hit;
    }
  }
  return std::nullopt;
}

void CrossFileAnalyzer::add_import_dependencies(const std::string& path, const std::string& text,
                                                const FileContents& file_contents,
                                                std::vector<FileDependency>& out) const {
  const auto language = detect_file_language(path, text);
  if (!language) return;
  const auto& table = import_patterns();
  const auto found = table.find(*language);
  if (found == table.end()) return;
  // Strength depends only on the import text and this file's text, so repeated imports of one name
  // reuse the result instead of scanning the file again.
  std::unordered_map<std::string, double> strengths;
  const auto add = [&](std::string_view category, re2::StringPiece statement, re2::StringPiece name) {
    const std::string import_text(utils::trim(piece(name)));
    const auto target = resolve_import(import_text, path, *language, file_contents);
    // Unresolved imports are dropped, and so is a file that resolves to itself, which would
    // otherwise be an edge from the file to itself.
    if (!target || *target == path) return;
    // name must point into text's own buffer, since the offset is a pointer difference; this is
    // why the untrimmed piece is used and not the import_text copy.
    const auto offset = static_cast<std::size_t>(name.data() - text.data());
    auto strength = strengths.find(import_text);
    if (strength == strengths.end())
      strength = strengths.emplace(import_text, import_strength(import_text, text)).first;
    FileDependency dependency;
    dependency.source_file = path;
    dependency.target_file = *target;
    dependency.dependency_type = std::string(category);
    dependency.imported_items = {import_text};
    dependency.strength = strength->second;
    // The line is taken at the name, not at the start of the statement, so paths in a Go import
    // block get their own lines while sharing the whole block as import_statement.
    dependency.metadata = {{"line_number", line_count(std::string_view(text).substr(0, offset)) + 1},
                           {"import_statement", std::string(piece(statement))},
                           {"language", *language}};
    out.push_back(std::move(dependency));
  };
  for (const auto& [category, patterns] : found->second) {
    for (const auto& pattern : patterns) {
      for_each_match(*pattern.regex, text, 0, text.size(), [&](re2::StringPiece all, re2::StringPiece group) {
        // RE2 gives a null pointer for a group that took no part in the match; there is no name
        // then, and no offset could be computed from it.
        if (group.data() == nullptr) return;
        if (!pattern.each_in_group) {
          add(category, all, group);
          return;
        }
        // The inner search covers the block's range within the same text, so its pieces still
        // yield offsets into the file and quoted strings after the closing parenthesis are not
        // taken as imports.
        const auto from = static_cast<std::size_t>(group.data() - text.data());
        for_each_match(*pattern.each_in_group, text, from, from + group.size(),
                       [&](re2::StringPiece, re2::StringPiece inner) {
                         if (inner.data() != nullptr) add(category, all, inner);
                       });
      });
    }
  }
}

}  // namespace larkspindle::analysis
