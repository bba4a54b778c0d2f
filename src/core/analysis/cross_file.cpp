#include "core/analysis/cross_file.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/analysis/patterns.hpp"
#include "core/log.hpp"
#include "core/parser/extract/text.hpp"
#include "core/utils/static_regex.hpp"

namespace larkspindle::analysis {

namespace fs = std::filesystem;

namespace {

const larkspindle::log::Logger logger{"larkspindle_core::analysis::cross_file"};

// ---- fixed tables ------------------------------------------------------------------------------

// `\s` in the tables means Unicode white space; RE2's own is ASCII.
std::string with_unicode_space(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        out += utils::kUnicodeSpace;
      } else {
        out += pattern.substr(i, 2);
      }
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// One import pattern: group 1 is the imported name, or, when `each_in_group` is set, a block in
// which every match of `each_in_group` names one import by its group 1.
struct ImportPattern {
  std::shared_ptr<const RE2> regex;
  std::shared_ptr<const RE2> each_in_group;
};

// A language's categories, in the order first listed, each with its patterns in order.
using CategoryPatterns = std::vector<std::pair<std::string_view, std::vector<ImportPattern>>>;

struct ImportRow {
  std::vector<std::string_view> languages;
  std::string_view category;
  std::string_view pattern;
  std::string_view each_in_group = {};
};

// Python's patterns anchor at every line start, so imports after a comment or docstring count;
// Go's block form yields every path of `import ( ... )`.
const std::unordered_map<std::string_view, CategoryPatterns>& import_patterns() {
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

const std::unordered_map<std::string_view, std::string_view>& extension_languages() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {".py", "python"}, {".js", "javascript"}, {".ts", "typescript"}, {".jsx", "javascript"}, {".tsx", "typescript"},
      {".java", "java"}, {".cpp", "cpp"},       {".cc", "cpp"},        {".cxx", "cpp"},        {".c", "c"},
      {".h", "c"},       {".hpp", "cpp"},       {".cs", "csharp"},     {".go", "go"},          {".rs", "rust"},
      {".php", "php"},   {".rb", "ruby"},       {".swift", "swift"},   {".kt", "kotlin"},      {".scala", "scala"},
      {".dart", "dart"}};
  return table;
}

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

// Higher layers have lower ranks; only dependencies from a lower layer into a higher one count
// as violations.
int layer_rank(std::string_view layer) {
  static const std::unordered_map<std::string_view, int> ranks = {
      {"presentation", 0}, {"api", 1},   {"business", 2}, {"data", 3}, {"infrastructure", 4},
      {"config", 5},       {"tests", 6}, {"utils", 7},    {"docs", 8}};
  const auto it = ranks.find(layer);
  return it != ranks.end() ? it->second : 9;
}

// ---- small text helpers ------------------------------------------------------------------------

// Pieces between line feeds, a final unterminated piece counted; an empty text has none.
std::uint64_t line_count(std::string_view text) {
  const auto feeds = static_cast<std::uint64_t>(std::ranges::count(text, '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A name that matches "\b{name}\b" exactly where it is a whole run of word characters.
bool is_plain_identifier(std::string_view name) { return !name.empty() && std::ranges::all_of(name, is_word_char); }

std::string_view piece(re2::StringPiece p) { return {p.data(), p.size()}; }

std::string parent_of(std::string_view path) { return fs::path(path).parent_path().string(); }

// ---- imports -----------------------------------------------------------------------------------

// Suffixes tried after a relative base, then after the import text itself.
constexpr std::array<std::string_view, 9> kRelativeSuffixes = {".py", ".js", ".ts",  ".java", ".cpp",
                                                               ".go", ".rs", ".php", ".rb"};
constexpr std::array<std::string_view, 5> kPackageFiles = {"__init__.py", "index.js", "index.ts", "mod.rs", "lib.rs"};

double import_strength(std::string_view import_text, const std::string& file_text) {
  const auto dot = import_text.rfind('.');
  const std::string_view module = dot == std::string_view::npos ? import_text : import_text.substr(dot + 1);
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(fmt::format(R"(\b{}\b)", RE2::QuoteMeta(re2::StringPiece(module.data(), module.size()))), options);
  std::size_t matches = 0;
  if (re.ok()) {
    re2::StringPiece input(file_text);
    re2::StringPiece match;
    std::size_t pos = 0;
    while (pos <= input.size() && re.Match(input, pos, input.size(), RE2::UNANCHORED, &match, 1)) {
      ++matches;
      const auto start = static_cast<std::size_t>(match.data() - input.data());
      pos = start + std::max<std::size_t>(match.size(), 1);
    }
  } else {
    logger()->warn("Failed to compile regex for module name '{}': {}. Using literal fallback.", module, re.error());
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

// Every non-overlapping match of `re` in `text` from `from` to `to`, with its groups 0 and 1.
template <class OnMatch>
void for_each_match(const RE2& re, std::string_view text, std::size_t from, std::size_t to, OnMatch&& on_match) {
  const re2::StringPiece input(text.data(), text.size());
  std::array<re2::StringPiece, 2> groups;
  std::size_t pos = from;
  while (pos <= to && re.Match(input, pos, to, RE2::UNANCHORED, groups.data(), 2)) {
    on_match(groups[0], groups[1]);
    const auto end = static_cast<std::size_t>(groups[0].data() - input.data()) + groups[0].size();
    pos = groups[0].empty() ? end + 1 : end;
  }
}

// ---- entity references -------------------------------------------------------------------------

// What follows the name of a called function.
const RE2& call_paren() {
  static const auto re = builtin_regex(with_unicode_space(R"(\s*\()"));
  return *re;
}

// Finds where the names of an entity list are used in a text: every whole identifier equal to a
// name (followed by "(" for calls), each standing for the first entity of that name. Names that are
// not plain identifiers go through one small alternation, matched with the same rule.
class NameMatcher {
 public:
  template <class Entity>
  NameMatcher(const std::vector<Entity>& entities, bool calls) : calls_(calls) {
    std::vector<std::string> others;
    for (std::size_t i = 0; i < entities.size(); ++i) {
      const std::string& name = entities[i].name;
      if (!first_.emplace(name, i).second) continue;
      if (!is_plain_identifier(name)) others.push_back(RE2::QuoteMeta(name));
    }
    if (others.empty()) return;
    const std::string joined = fmt::format("{}", fmt::join(others, "|"));
    const std::string pattern =
        calls_ ? with_unicode_space(fmt::format(R"(\b({})\s*\()", joined)) : fmt::format(R"(\b({})\b)", joined);
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(int64_t{1} << 28);
    auto re = std::make_unique<const RE2>(pattern, options);
    if (re->ok()) {
      others_ = std::move(re);
    } else {
      logger()->warn("Failed to compile alternation regex ({} names): {}", entities.size(), re->error());
    }
  }

  // The entity indexes of the uses, in text order.
  std::vector<std::size_t> uses(std::string_view text) const {
    struct Hit {
      std::size_t start, end, entity;
    };
    std::vector<Hit> hits;
    const re2::StringPiece input(text.data(), text.size());
    for (std::size_t i = 0; i < text.size();) {
      if (!is_word_char(text[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < text.size() && is_word_char(text[j])) ++j;
      const auto it = first_.find(text.substr(i, j - i));
      if (it != first_.end()) {
        re2::StringPiece paren;
        if (!calls_) {
          hits.push_back({i, j, it->second});
        } else if (call_paren().Match(input, j, input.size(), RE2::ANCHOR_START, &paren, 1)) {
          hits.push_back({i, j + paren.size(), it->second});
        }
      }
      i = j;
    }
    if (others_) {
      for_each_match(*others_, text, 0, text.size(), [&](re2::StringPiece all, re2::StringPiece name) {
        const auto start = static_cast<std::size_t>(all.data() - input.data());
        hits.push_back({start, start + all.size(), first_.at(piece(name))});
      });
    }
    // As one leftmost-first alternation of the list would match: earliest start, then the name
    // earliest in the list, then on after the match.
    std::ranges::sort(
        hits, [](const Hit& a, const Hit& b) { return a.start != b.start ? a.start < b.start : a.entity < b.entity; });
    std::vector<std::size_t> out;
    std::size_t next_free = 0;
    for (const Hit& hit : hits) {
      if (hit.start < next_free) continue;
      out.push_back(hit.entity);
      next_free = hit.end > hit.start ? hit.end : hit.end + 1;
    }
    return out;
  }

 private:
  bool calls_;
  std::unordered_map<std::string_view, std::size_t> first_;
  std::unique_ptr<const RE2> others_;
};

struct EntityUse {
  std::string_view kind;  // "function" or "class"
  std::string_view name;
  std::string_view file_path;
};

void add_reference_dependencies(const std::string& path, const std::vector<EntityUse>& uses,
                                std::vector<FileDependency>& out) {
  std::unordered_map<std::string_view, std::size_t> by_target;
  for (const EntityUse& use : uses) {
    if (use.file_path == path) continue;
    std::string item = fmt::format("{}:{}", use.kind, use.name);
    if (const auto it = by_target.find(use.file_path); it != by_target.end()) {
      FileDependency& dependency = out[it->second];
      dependency.imported_items.push_back(std::move(item));
      dependency.strength = std::min(dependency.strength + 0.1, 1.0);
      continue;
    }
    FileDependency dependency;
    dependency.source_file = path;
    dependency.target_file = std::string(use.file_path);
    dependency.dependency_type = "entity_reference";
    dependency.imported_items.push_back(std::move(item));
    dependency.metadata = {{"reference_type", use.kind}, {"entity_name", use.name}, {"detected_in_content", true}};
    dependency.strength = 0.3;
    out.push_back(std::move(dependency));
    by_target.emplace(use.file_path, out.size() - 1);
  }
}

// ---- clusters ----------------------------------------------------------------------------------

std::vector<std::string> cluster_characteristics(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  std::string_view prefix = files.front();
  for (const auto& file : files) {
    const auto mismatch = std::ranges::mismatch(prefix, file);
    prefix = prefix.substr(0, static_cast<std::size_t>(mismatch.in1 - prefix.begin()));
  }
  if (prefix.size() > 3) out.push_back(fmt::format("Common directory: {}", prefix));

  std::set<std::string_view> extensions;
  for (const auto& file : files) {
    if (const auto dot = file.rfind('.'); dot != std::string::npos)
      extensions.insert(std::string_view(file).substr(dot));
  }
  if (extensions.size() == 1) out.push_back(fmt::format("Same language: {}", extensions.begin()->substr(1)));

  std::vector<std::string> stems;
  for (const auto& file : files) {
    if (auto stem = fs::path(file).stem().string(); !stem.empty()) stems.push_back(std::move(stem));
  }
  const auto all = [&](auto&& test) { return std::ranges::all_of(stems, test); };
  if (all([](std::string_view s) { return s.ends_with("Test") || s.starts_with("test_"); })) {
    out.emplace_back("Test files");
  } else if (all([](std::string_view s) { return s.ends_with("Controller"); })) {
    out.emplace_back("Controller files");
  } else if (all([](std::string_view s) { return s.ends_with("Service"); })) {
    out.emplace_back("Service files");
  }
  return out;
}

std::vector<FileCluster> find_clusters(const std::vector<FileDependency>& dependencies,
                                       const FileContents& file_contents) {
  std::unordered_map<std::string_view, std::set<std::string_view>> connections;
  for (const auto& d : dependencies) {
    connections[d.source_file].insert(d.target_file);
    connections[d.target_file].insert(d.source_file);
  }
  std::vector<FileCluster> clusters;
  std::unordered_map<std::string_view, std::size_t> cluster_of;
  std::unordered_set<std::string_view> visited;
  for (const auto& [key, text] : file_contents) {
    if (visited.contains(key)) continue;
    std::vector<std::string_view> stack = {key};
    std::vector<std::string_view> members;
    while (!stack.empty()) {
      const std::string_view path = stack.back();
      stack.pop_back();
      if (!visited.insert(path).second) continue;
      members.push_back(path);
      const auto it = connections.find(path);
      if (it == connections.end()) continue;
      for (const auto& next : it->second) {
        if (!visited.contains(next)) stack.push_back(next);
      }
    }
    if (members.size() < 2) continue;
    FileCluster cluster;
    cluster.id = clusters.size();
    std::uint64_t lines = 0;
    for (const auto& member : members) {
      cluster_of.emplace(member, clusters.size());
      if (const auto found = file_contents.find(std::string(member)); found != file_contents.end()) {
        lines += line_count(found->second);
      }
    }
    cluster.files.assign(members.begin(), members.end());
    cluster.characteristics = cluster_characteristics(cluster.files);
    cluster.metadata = {{"file_count", members.size()}, {"total_lines", lines}};
    clusters.push_back(std::move(cluster));
  }

  std::vector<double> inside(clusters.size(), 0.0);
  std::vector<double> across(clusters.size(), 0.0);
  for (const auto& d : dependencies) {
    const auto from = cluster_of.find(d.source_file);
    const auto to = cluster_of.find(d.target_file);
    const bool from_in = from != cluster_of.end();
    const bool to_in = to != cluster_of.end();
    if (from_in && to_in && from->second == to->second) {
      inside[from->second] += d.strength;
      continue;
    }
    if (from_in) across[from->second] += d.strength;
    if (to_in) across[to->second] += d.strength;
  }
  for (auto& cluster : clusters) {
    const auto n = static_cast<double>(cluster.files.size());
    cluster.cohesion = std::min(inside[cluster.id] / (n * (n - 1)), 1.0);
    cluster.coupling = std::min(across[cluster.id] / (10.0 * n), 1.0);
  }
  return clusters;
}

std::vector<std::string> recommendations(const CrossFileReport& report, std::size_t layer_violations) {
  std::vector<std::string> out;
  const auto cycles = report.circular_dependencies.size();
  if (cycles > 0) {
    out.push_back(fmt::format("🔄 Found {} circular dependencies. Consider refactoring to break cycles.", cycles));
  }
  std::unordered_map<std::string_view, std::size_t> per_source;
  for (const auto& d : report.dependencies) ++per_source[d.source_file];
  const auto coupled = std::ranges::count_if(per_source, [](const auto& entry) { return entry.second > 10; });
  if (coupled > 0) {
    out.push_back(fmt::format("🔗 {} files have more than 10 dependencies. Consider breaking them into smaller modules.",
                              coupled));
  }
  const auto low_cohesion = std::ranges::count_if(report.clusters, [](const auto& c) { return c.cohesion < 0.3; });
  if (low_cohesion > 0) {
    out.push_back(fmt::format("📦 {} clusters have low cohesion. Review if files in these clusters belong together.",
                              low_cohesion));
  }
  const auto high_coupling = std::ranges::count_if(report.clusters, [](const auto& c) { return c.coupling > 0.7; });
  if (high_coupling > 0) {
    out.push_back(fmt::format("🔌 {} clusters have high coupling. Consider reducing dependencies between modules.",
                              high_coupling));
  }
  if (layer_violations > 0) {
    out.push_back(
        fmt::format("🏗️ Found {} potential layer violations. Review architectural boundaries.", layer_violations));
  }
  if (cycles == 0) out.emplace_back("✅ No circular dependencies detected. Good architecture!");
  if (!report.dependencies.empty()) {
    double total = 0.0;
    for (const auto& d : report.dependencies) total += d.strength;
    if (total / static_cast<double>(report.dependencies.size()) < 0.4) {
      out.emplace_back("📉 Dependencies are generally weak. Good for modularity.");
    }
  }
  return out;
}

}  // namespace

// ---- the analyzer ------------------------------------------------------------------------------

std::vector<LayerPattern> default_layer_patterns() {
  return {
      {"presentation",
       {"/view/", "/ui/", "/frontend/", "/web/", "/www/", "/component/", "/page/"},
       {"template", "component", "page"}},
      {"api", {"/api/", "/endpoint/", "/route/", "/controller/"}, {"controller", "handler", "endpoint"}},
      {"business",
       {"/service/", "/business/", "/logic/", "/domain/", "/usecase/", "/interactor/"},
       {"service", "manager", "business"}},
      {"data", {"/data/", "/database/", "/db/", "/repository/"}, {"model", "entity", "repository", "dao"}},
      {"infrastructure",
       {"/config/", "/util/", "/helper/", "/infra/", "/common/"},
       {"config", "util", "helper", "tool"}},
      {"tests", {"/test/", "/spec/", "/tests/"}, {"test", "spec"}},
      {"docs", {"/doc/", "/docs/", "/documentation/"}, {".md", ".rst", ".txt"}},
      {"config", {}, {"config", "settings", ".env", ".yml", ".yaml", ".json", ".ini"}},
  };
}

CrossFileAnalyzer::CrossFileAnalyzer() : CrossFileAnalyzer(nullptr) {}

CrossFileAnalyzer::CrossFileAnalyzer(std::shared_ptr<const AnalysisTarget> target)
    : layer_patterns_(default_layer_patterns()), target_(std::move(target)) {
  import_patterns();
}

std::string CrossFileAnalyzer::classify_file_layer(std::string_view path) const {
  const std::string lower = parser::lower(path);
  std::string name = fs::path(path).filename().string();
  if (name == "." || name == "..") name.clear();
  name = parser::lower(name);
  for (const auto& layer : layer_patterns_) {
    const auto in_path = [&](const std::string& p) { return lower.find(parser::lower(p)) != std::string::npos; };
    const auto in_name = [&](const std::string& p) { return name.find(parser::lower(p)) != std::string::npos; };
    if (std::ranges::any_of(layer.path_patterns, in_path) || std::ranges::any_of(layer.name_patterns, in_name)) {
      return layer.name;
    }
  }
  return "other";
}

std::optional<std::string> CrossFileAnalyzer::detect_file_language(std::string_view path,
                                                                   std::string_view content) const {
  const std::string lower = parser::lower(path);
  if (lower.ends_with("dockerfile")) return "dockerfile";
  if (const auto dot = lower.rfind('.'); dot != std::string::npos) {
    const auto& table = extension_languages();
    if (const auto it = table.find(std::string_view(lower).substr(dot)); it != table.end()) {
      return std::string(it->second);
    }
  }
  const std::string_view first = parser::trim(parser::first_line(content).value_or(""));
  for (const auto& [prefix, language] : kShebangs) {
    if (first.starts_with(prefix)) return std::string(language);
  }
  for (std::size_t start = 0; start <= content.size();) {
    const auto end = std::min(content.find('\n', start), content.size());
    const std::string_view line = parser::trim(content.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with("FROM ")) return "dockerfile";
    if (line.starts_with("all:") || line.starts_with(".PHONY:")) return "makefile";
    return std::nullopt;
  }
  return std::nullopt;
}

std::string CrossFileAnalyzer::layer_path(const std::string& path) const {
  return target_ ? target_->path_below(path) : path;
}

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
    const std::string stripped = text.size() > 1 && text.starts_with("./") ? text.substr(2) : text;
    const std::string base = parent.empty() ? stripped : fmt::format("{}/{}", parent, stripped);
    if (auto hit = with_suffixes(base, kRelativeSuffixes)) return hit;
  }
  constexpr std::array<std::string_view, 8> kSuffixes = {".py", ".js", ".ts", ".java", ".cpp", ".go", ".rs", ".php"};
  if (auto hit = with_suffixes(text, kSuffixes)) return hit;

  // Beyond those: the text as a path from the importing file's folder, then from the target's,
  // and dotted module names as folders; every candidate normalised.
  std::vector<std::string> names = {text};
  if ((language == "python" || language == "java") && text.find('.') != std::string::npos &&
      text.find('/') == std::string::npos) {
    std::string slashed = text;
    std::ranges::replace(slashed, '.', '/');
    names.push_back(std::move(slashed));
  }
  std::vector<std::string> folders;
  if (!parent.empty()) folders.push_back(parent);
  if (target_ && target_->root()) folders.push_back(target_->root()->string());
  for (const auto& folder : folders) {
    for (const auto& name : names) {
      std::string base = (fs::path(folder) / name).lexically_normal().generic_string();
      // "../" names the folder itself.
      if (base.size() > 1 && base.ends_with('/')) base.pop_back();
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
  std::unordered_map<std::string, double> strengths;
  const auto add = [&](std::string_view category, re2::StringPiece statement, re2::StringPiece name) {
    const std::string import_text(parser::trim(piece(name)));
    const auto target = resolve_import(import_text, path, *language, file_contents);
    if (!target || *target == path) return;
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
    dependency.metadata = {{"line_number", line_count(std::string_view(text).substr(0, offset)) + 1},
                           {"import_statement", std::string(piece(statement))},
                           {"language", *language}};
    out.push_back(std::move(dependency));
  };
  for (const auto& [category, patterns] : found->second) {
    for (const auto& pattern : patterns) {
      for_each_match(*pattern.regex, text, 0, text.size(), [&](re2::StringPiece all, re2::StringPiece group) {
        if (group.data() == nullptr) return;
        if (!pattern.each_in_group) {
          add(category, all, group);
          return;
        }
        const auto from = static_cast<std::size_t>(group.data() - text.data());
        for_each_match(*pattern.each_in_group, text, from, from + group.size(),
                       [&](re2::StringPiece, re2::StringPiece inner) {
                         if (inner.data() != nullptr) add(category, all, inner);
                       });
      });
    }
  }
}

void CrossFileAnalyzer::add_layers(const FileContents& file_contents, CrossFileReport& report) const {
  for (const char* name :
       {"presentation", "business", "data", "infrastructure", "api", "config", "tests", "utils", "docs", "other"}) {
    report.layers[name];
  }
  for (const auto& [path, text] : file_contents) report.layers[classify_file_layer(layer_path(path))].push_back(path);
  std::erase_if(report.layers, [](const auto& entry) { return entry.second.empty(); });
}

std::size_t CrossFileAnalyzer::count_layer_violations(const std::vector<FileDependency>& dependencies) const {
  std::size_t violations = 0;
  for (const auto& d : dependencies) {
    const int from = layer_rank(classify_file_layer(layer_path(d.source_file)));
    const int to = layer_rank(classify_file_layer(layer_path(d.target_file)));
    if (from <= 7 && from > to) ++violations;
  }
  return violations;
}

CrossFileReport CrossFileAnalyzer::analyze(const std::vector<model::Function>& functions,
                                           const std::vector<model::Class>& classes,
                                           const FileContents& file_contents) const {
  CrossFileReport report;
  for (const auto& [path, text] : file_contents)
    add_import_dependencies(path, text, file_contents, report.dependencies);

  const NameMatcher calls(functions, true);
  const NameMatcher mentions(classes, false);
  for (const auto& [path, text] : file_contents) {
    std::vector<EntityUse> uses;
    for (const std::size_t i : calls.uses(text))
      uses.push_back({"function", functions[i].name, functions[i].file_path});
    std::unordered_set<std::string_view> classes_used;
    for (const std::size_t i : mentions.uses(text)) {
      if (classes_used.insert(classes[i].name).second) uses.push_back({"class", classes[i].name, classes[i].file_path});
    }
    add_reference_dependencies(path, uses, report.dependencies);
  }

  report.clusters = find_clusters(report.dependencies, file_contents);
  add_layers(file_contents, report);
  report.circular_dependencies = detect_circular_dependencies(report.dependencies);
  report.recommendations = recommendations(report, count_layer_violations(report.dependencies));
  report.circular_dependency_count = report.circular_dependencies.size();
  report.total_files = file_contents.size();
  report.total_entities = functions.size() + classes.size();
  return report;
}

std::vector<std::pair<std::string, std::string>> detect_circular_dependencies(
    const std::vector<FileDependency>& dependencies) {
  // Paths as numbers, in first-seen order; a source's edges in list order, repeats kept.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::string_view> paths;
  std::vector<std::vector<std::uint32_t>> graph;
  std::vector<std::uint32_t> roots;  // the sources, in first-seen order
  const auto id_of = [&](std::string_view path) {
    const auto [it, inserted] = ids.try_emplace(path, static_cast<std::uint32_t>(paths.size()));
    if (inserted) {
      paths.push_back(path);
      graph.emplace_back();
    }
    return it->second;
  };
  for (const auto& d : dependencies) {
    const std::uint32_t from = id_of(d.source_file);
    if (graph[from].empty()) roots.push_back(from);  // its first edge
    const std::uint32_t to = id_of(d.target_file);  // may grow `graph`
    graph[from].push_back(to);
  }

  constexpr std::size_t kOffWalk = std::numeric_limits<std::size_t>::max();
  std::vector<bool> visited(paths.size(), false);
  std::vector<std::size_t> walk_position(paths.size(), kOffWalk);
  std::vector<std::uint32_t> walk;
  std::unordered_set<std::uint64_t> recorded;  // from << 32 | to
  struct Frame {
    std::uint32_t node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  // The entry half of the recursive walk: a node on the walk closes a cycle, a visited one ends
  // there, any other is entered.
  const auto enter = [&](std::uint32_t node) {
    if (walk_position[node] != kOffWalk) {
      for (std::size_t k = walk_position[node]; k < walk.size(); ++k) {
        const std::uint32_t to = k + 1 < walk.size() ? walk[k + 1] : node;
        recorded.insert(std::uint64_t{walk[k]} << 32 | to);
      }
      return;
    }
    if (visited[node]) return;
    visited[node] = true;
    walk_position[node] = walk.size();
    walk.push_back(node);
    stack.push_back({node, 0});
  };
  for (const std::uint32_t root : roots) {
    enter(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < graph[top.node].size()) {
        enter(graph[top.node][top.next++]);
        continue;
      }
      walk_position[walk.back()] = kOffWalk;
      walk.pop_back();
      stack.pop_back();
    }
  }
  std::vector<std::pair<std::string, std::string>> edges;
  edges.reserve(recorded.size());
  for (const std::uint64_t edge : recorded) {
    edges.emplace_back(paths[edge >> 32], paths[edge & 0xffffffffU]);
  }
  std::ranges::sort(edges);
  return edges;
}

std::vector<Finding> CrossFileReport::to_findings() const {
  std::vector<Finding> out;
  for (const auto& [from, to] : circular_dependencies) {
    out.push_back({.title = fmt::format("Circular dependency: {} -> {}", from, to),
                   .file_path = from,
                   .entity_name = "circular_dependency",
                   .entity_type = "dependency",
                   .description = std::nullopt,
                   .suggestion = "Refactor to break the circular dependency cycle",
                   .line_number = 1,
                   .severity = Severity::High});
  }
  std::vector<std::pair<std::string_view, std::size_t>> counts;  // in first-seen order
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& d : dependencies) {
    const auto [it, inserted] = index.try_emplace(d.source_file, counts.size());
    if (inserted) counts.emplace_back(d.source_file, 0);
    ++counts[it->second].second;
  }
  for (const auto& [path, count] : counts) {
    if (count <= 10) continue;
    out.push_back({.title = fmt::format("High coupling: {} has {} dependencies", path, count),
                   .file_path = std::string(path),
                   .entity_name = std::string(path),
                   .entity_type = "file",
                   .description = std::nullopt,
                   .suggestion = "Consider breaking the file into smaller, more focused modules",
                   .line_number = 1,
                   .severity = Severity::Medium});
  }
  return out;
}

}  // namespace larkspindle::analysis
