// The reference side of the cross-file analysis: where a file calls the functions or names the
// classes of another file, found by whole-identifier matches of the entity names.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/analysis/cross_file.hpp"
#include "core/analysis/cross_file_parts.hpp"
#include "core/analysis/patterns.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::analysis {

using cross_file_parts::for_each_match;
using cross_file_parts::logger;
using cross_file_parts::piece;
using cross_file_parts::with_unicode_space;

namespace {

using utils::is_ascii_word_char;

// A name that matches "\b{name}\b" exactly where it is a whole run of word characters.
bool is_plain_identifier(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, is_ascii_word_char);
}

// What follows the name of a called function.
const RE2& call_paren() {
  static const auto re = builtin_regex(with_unicode_space(R"(\s*\()"));
  return *re;
}

// Finds where the names of an entity list are used in a text: every whole identifier equal to a
// name (followed by "(" for calls), each given as the first entity of that name, from which
// next() runs through the others in list order. Names that are not plain identifiers go through
// one small alternation, matched with the same rule.
class NameMatcher {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  template <class Entity>
  NameMatcher(const std::vector<Entity>& entities, bool calls) : calls_(calls), next_(entities.size(), kNone) {
    std::vector<std::string> others;
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < entities.size(); ++i) {
      const std::string& name = entities[i].name;
      const auto [latest, added] = last.try_emplace(name, i);
      if (!added) {
        next_[std::exchange(latest->second, i)] = i;
        continue;
      }
      first_.emplace(name, i);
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
      if (!is_ascii_word_char(text[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < text.size() && is_ascii_word_char(text[j])) ++j;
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

  // The entity after `entity` bearing its name, or kNone.
  std::size_t next(std::size_t entity) const { return next_[entity]; }

 private:
  bool calls_;
  std::unordered_map<std::string_view, std::size_t> first_;
  std::vector<std::size_t> next_;
  std::unique_ptr<const RE2> others_;
};

// Where each entity's file stands, worked out once per file.
class EntityScopes {
 public:
  template <class Entity>
  EntityScopes(const std::vector<Entity>& entities, const processing::ProjectLayout& projects,
               std::unordered_map<std::string_view, processing::FileScope>& by_file) {
    scopes_.reserve(entities.size());
    for (const Entity& entity : entities) {
      const auto [scope, added] = by_file.try_emplace(entity.file_path);
      if (added) scope->second = projects.scope_of(entity.file_path);
      scopes_.push_back(scope->second);
    }
  }

  // The first entity from `first` on, along the matcher's names, that a file standing at `from`
  // reaches; kNone when there is none.
  std::size_t first_reached(const NameMatcher& names, std::size_t first, const processing::FileScope& from) const {
    std::size_t entity = first;
    while (entity != NameMatcher::kNone && !from.reaches(scopes_[entity])) entity = names.next(entity);
    return entity;
  }

 private:
  std::vector<processing::FileScope> scopes_;
};

struct EntityUse {
  std::string_view kind;  // "function" or "class"
  std::string_view name;
  std::string_view file_path;
};

void add_references_of_file(const std::string& path, const std::vector<EntityUse>& uses,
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

}  // namespace

void cross_file_parts::add_reference_dependencies(const std::vector<model::Function>& functions,
                                                  const std::vector<model::Class>& classes,
                                                  const FileContents& file_contents,
                                                  const processing::ProjectLayout& projects,
                                                  std::vector<FileDependency>& out) {
  const NameMatcher calls(functions, true);
  const NameMatcher mentions(classes, false);
  std::unordered_map<std::string_view, processing::FileScope> scope_by_file;
  const EntityScopes function_scopes(functions, projects, scope_by_file);
  const EntityScopes class_scopes(classes, projects, scope_by_file);
  for (const auto& [path, text] : file_contents) {
    const processing::FileScope from = projects.scope_of(path);
    std::vector<EntityUse> uses;
    for (const std::size_t first : calls.uses(text))
      if (const std::size_t i = function_scopes.first_reached(calls, first, from); i != NameMatcher::kNone)
        uses.push_back({"function", functions[i].name, functions[i].file_path});
    std::unordered_set<std::string_view> classes_used;
    for (const std::size_t first : mentions.uses(text)) {
      const std::size_t i = class_scopes.first_reached(mentions, first, from);
      if (i != NameMatcher::kNone && classes_used.insert(classes[i].name).second)
        uses.push_back({"class", classes[i].name, classes[i].file_path});
    }
    add_references_of_file(path, uses, out);
  }
}

}  // namespace larkspindle::analysis
