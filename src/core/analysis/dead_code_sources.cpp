// What dead code reads beside the entities and edges: Go's package clauses (of the stored
// imports), and of the tree's files the visibility sections of Ruby classes and the names
// templates write.
#include <string_view>
#include <unordered_set>

#include "core/analysis/dead_code.hpp"
#include "core/model/language_rules.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::analysis {

namespace {

using model::applies_to;
using model::LanguageRule;

constexpr std::string_view kGoInterfacesQuery =
    "SELECT body FROM entities WHERE type = 'interface' AND language = 'go'";

// The template files of the tree: markup whose `{{ ... }}` and `{% ... %}` name what a template
// engine calls (Django's, Jinja's, Go's, Angular's and Vue's).
constexpr std::string_view kTemplatesQuery = "SELECT path FROM files WHERE language = 'html'";

// A file's stored imports, which for Go hold its package clause.
constexpr std::string_view kFileImportsQuery = "SELECT imports FROM files WHERE path = ?1";
constexpr std::string_view kRubyVisibilityWords[] = {"public", "private", "protected"};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Whether a method of a Ruby class is public: no `private` or `protected` line stands between the
// class's head and the method (the last such word decides), it is not written `private def`, and
// no `private :name` names it.
bool is_public_ruby_method(std::span<const std::string_view> lines, std::uint32_t class_line,
                           const EntityInfo& method) {
  std::string_view section = "public";
  for (std::uint32_t line = class_line; line < method.start_line && line <= lines.size(); ++line) {
    const std::string_view text = utils::trim(lines[line - 1]);
    for (const std::string_view word : kRubyVisibilityWords)
      if (text == word) section = word;
  }
  if (section != "public") return false;
  if (method.start_line >= 1 && method.start_line <= lines.size()) {
    const std::string_view own = utils::trim(lines[method.start_line - 1]);
    if (own.starts_with("private ") || own.starts_with("protected ")) return false;
  }
  const std::string symbol = ":" + method.name;
  for (const std::string_view line : lines) {
    const std::string_view text = utils::trim(line);
    if (!text.starts_with("private ") && !text.starts_with("protected ") && !text.starts_with("private_class_method "))
      continue;
    for (auto at = text.find(symbol); at != std::string_view::npos; at = text.find(symbol, at + 1)) {
      const std::size_t end = at + symbol.size();
      if (end == text.size() || !(utils::is_ascii_word_char(text[end]) || text[end] == '?' || text[end] == '!'))
        return false;
    }
  }
  return true;
}

// The names written inside a template's `{{ ... }}` and `{% ... %}` blocks.
void template_names(std::string_view text, std::unordered_set<std::string>& out) {
  for (std::size_t at = text.find('{'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('{', at + 1)) {
    const char kind = text[at + 1];
    if (kind != '{' && kind != '%') continue;
    const std::string_view closing = kind == '{' ? "}}" : "%}";
    const std::size_t end = text.find(closing, at + 2);
    if (end == std::string_view::npos) return;
    const std::string_view block = text.substr(at + 2, end - at - 2);
    for (std::size_t i = 0; i < block.size();) {
      if (!utils::is_ascii_word_start(block[i]) || (i > 0 && utils::is_ascii_word_char(block[i - 1]))) {
        ++i;
        continue;
      }
      std::size_t name_end = i;
      while (name_end < block.size() && utils::is_ascii_word_char(block[name_end])) ++name_end;
      out.emplace(block.substr(i, name_end - i));
      i = name_end;
    }
    at = end;
  }
}

}  // namespace

// The methods a Go interface of the tree or of the standard library declares are called through it
// (echo's DefaultBinder.Bind through Binder, String through fmt.Stringer); the exported functions
// and methods of a package that is not main, outside internal folders, are its module's API.
Result<void> DeadCodeDetector::mark_go_entry_points(const AnalysisTarget& target) {
  std::vector<const EntityInfo*> candidates;
  for (const auto& f : functions_)
    if (applies_to(LanguageRule::go_package_api, f.language) && !entry_points_.contains(f.id) &&
        !referenced_.contains(f.id))
      candidates.push_back(&f);
  if (candidates.empty()) return {};
  std::unordered_set<std::string> declared;
  {
    auto conn = LS_TRY(db_.get());
    auto stmt = LS_TRY(conn->prepare(kGoInterfacesQuery));
    while (LS_TRY(stmt.step()))
      if (const auto body = stmt.row().get<std::optional<std::string>>(0); body && *body)
        for (auto& name : go_interface_methods(**body)) declared.insert(std::move(name));
  }
  auto conn = LS_TRY(db_.get());
  auto imports = LS_TRY(conn->prepare(kFileImportsQuery));
  std::unordered_map<std::string_view, std::string> packages;  // file path -> its package's name
  for (const EntityInfo* f : candidates) {
    if (f->has_receiver && (declared.contains(f->name) || is_standard_interface_method(f->name))) {
      entry_points_.insert(f->id);
      continue;
    }
    if (f->name.empty() || !(f->name.front() >= 'A' && f->name.front() <= 'Z')) continue;
    auto [package, added] = packages.try_emplace(f->file_path);
    if (added) {
      LS_TRY(imports.bind_all(f->file_path));
      if (LS_TRY(imports.step()))
        if (const auto stored = imports.row().get<std::optional<std::string>>(0); stored && *stored)
          if (const auto records = parser::imports_from_json(**stored))
            if (const auto clause = std::ranges::find_if(*records, parser::declares_package); clause != records->end())
              package->second = clause->local_name;
      imports.reset();
    }
    if (is_go_api(*f, target.path_below(f->file_path), package->second)) entry_points_.insert(f->id);
  }
  return {};
}

// A Thor command's class and a Rails controller (the class, or a type of the tree it extends, is
// one) and their public methods are called by name: commands and actions.
Result<void> DeadCodeDetector::mark_ruby_entry_points(const AnalysisTarget& target) {
  std::unordered_map<std::string_view, const EntityInfo*> class_by_id;
  for (const auto& c : classes_)
    if (applies_to(LanguageRule::ruby_command_classes, c.language)) class_by_id.emplace(c.id, &c);
  if (class_by_id.empty()) return {};
  const auto is_command = [&](const EntityInfo& type) {
    std::vector<const EntityInfo*> line{&type};
    for (std::size_t at = 0; at < line.size() && line.size() <= 64; ++at) {
      if (is_ruby_command_class(*line[at])) return true;
      if (const auto bases = bases_.find(line[at]->id); bases != bases_.end())
        for (const std::string& base : bases->second)
          if (const auto found = class_by_id.find(base);
              found != class_by_id.end() && std::ranges::find(line, found->second) == line.end())
            line.push_back(found->second);
    }
    return false;
  };
  std::unordered_map<std::string_view, std::optional<std::string>> sources;
  for (const auto& [type_id, methods] : methods_by_type()) {
    const auto type = class_by_id.find(type_id);
    if (type == class_by_id.end() || !is_command(*type->second)) continue;
    auto [source, added] = sources.try_emplace(type->second->file_path);
    if (added) source->second = target.read_source(type->second->file_path);
    if (!source->second) continue;
    entry_points_.insert(type->second->id);
    const auto lines = lines_of(*source->second);
    for (const EntityInfo* method : methods)
      if (is_public_ruby_method(lines, type->second->start_line, *method)) entry_points_.insert(method->id);
  }
  return {};
}

// A name written in a template of the tree is used: `{{ check.get_status }}` calls the model's
// method, `{{ url_for(...) }}` the function.
Result<void> DeadCodeDetector::mark_template_names(const AnalysisTarget& target) {
  std::unordered_set<std::string> names;
  {
    auto conn = LS_TRY(db_.get());
    auto stmt = LS_TRY(conn->prepare(kTemplatesQuery));
    while (LS_TRY(stmt.step()))
      if (const auto source = target.read_source(LS_TRY(stmt.row().get<std::string>(0))))
        template_names(*source, names);
  }
  if (names.empty()) return {};
  for (const auto& f : functions_)
    if (names.contains(f.name)) referenced_.insert(f.id);
  return {};
}

}  // namespace larkspindle::analysis
