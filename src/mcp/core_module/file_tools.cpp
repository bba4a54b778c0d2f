// The tools a client uses around one file before editing it: its description (which also keeps
// the file's description note), its code context, and the edit gate.
#include <fmt/core.h>

#include <cctype>

#include "core/utils/utf8.hpp"
#include "mcp/core_module/file_access.hpp"
#include "mcp/core_module/snippets.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

using nlohmann::json;
namespace cg = context_graph;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDescribeReadBytes = 65536;
constexpr std::size_t kContextReadBytes = 1048576;
constexpr std::uint64_t kDefaultContextLines = 10;
constexpr std::size_t kMaxImports = 20;
constexpr std::size_t kPreviewChars = 1000;
constexpr std::uint64_t kGateNotes = 10;
constexpr std::size_t kNoteEntities = 50;

// The path as text; `fallback` when it is not valid UTF-8.
std::string path_text(const fs::path& path, std::string_view fallback) {
  return utils::is_valid_utf8(path.native()) ? path.native() : std::string(fallback);
}

// The extension without its dot: "" for a name ending in a dot, "unknown" for none.
std::string language_of(const fs::path& path) {
  const std::string extension = path.extension().native();
  if (extension.empty() || !utils::is_valid_utf8(extension)) return "unknown";
  return extension.substr(1);
}

// The file_description note describe_file keeps for the file, found by the gate through the path
// in its title; its summary is what the gate shows as the description.
cg::ContextNote description_note(const std::string& path, const std::string& language,
                                 const std::vector<model::Entity>& entities) {
  std::string content = fmt::format("File {} ({}) holds {} indexed entities", path, language, entities.size());
  for (std::size_t i = 0; i < entities.size() && i < kNoteEntities; ++i) {
    const model::Entity& entity = entities[i];
    content += fmt::format("{} {} {} (line {})", i == 0 ? ":" : ",", entity.type_name(), entity.name(),
                           entity.location().start_line);
  }
  if (entities.size() > kNoteEntities) content += fmt::format(", and {} more", entities.size() - kNoteEntities);
  auto note = cg::ContextNote::new_note(cg::NoteType::file_description, path, content + ".");
  note.summary = fmt::format("{} file with {} indexed entities", language, entities.size());
  note.author = "describe_file";
  note.structured_data = json{{"file_path", path}};
  return note;
}

// What describe_file describes must be a file that is there (its note satisfies the edit gate), and
// so must the file whose context is asked for.
std::optional<ToolError> not_a_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) return ToolError::invalid_params(fmt::format("Path does not exist: {}", path.string()));
  if (!fs::is_regular_file(status))
    return ToolError::invalid_params(fmt::format("Path is not a file: {}", path.string()));
  return std::nullopt;
}

json gate_refusal(std::string_view file_path) {
  return {{"allowed", false},
          {"is_first_time", true},
          {"required_action", "describe_file"},
          {"message",
           fmt::format("File '{}' needs to be described first. Call describe_file tool to add context.", file_path)}};
}

// A path as the gate compares it: made absolute against the workspace (the working folder) and
// resolved as far as it exists, so "help.py" is the workspace's own help.py and no other.
fs::path gate_path(std::string_view path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec);
  const fs::path resolved = fs::weakly_canonical(ec ? fs::path(path) : absolute, ec);
  return ec ? absolute.lexically_normal() : resolved;
}

bool path_byte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '/' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether `text` names `path` whole, not as a part of a longer path.
bool names_whole_path(std::string_view text, std::string_view path) {
  for (auto at = text.find(path); at != std::string_view::npos; at = text.find(path, at + 1)) {
    const auto end = at + path.size();
    if ((at == 0 || !path_byte(text[at - 1])) && (end == text.size() || !path_byte(text[end]))) return true;
  }
  return false;
}

// Whether a description note is about `path`: the file it records (describe_file records one), else
// its title or text naming the path whole.
bool describes(const cg::ContextNote& note, const fs::path& path) {
  if (note.note_type != cg::NoteType::file_description) return false;
  const auto stored =
      note.structured_data.is_object() ? note.structured_data.find("file_path") : note.structured_data.end();
  if (stored != note.structured_data.end() && stored->is_string()) return gate_path(stored->get<std::string>()) == path;
  return gate_path(note.title) == path || names_whole_path(note.content, path.native());
}

json existing_context(const cg::ContextNote& note, std::string_view file_path) {
  const auto stored =
      note.structured_data.is_object() ? note.structured_data.find("file_path") : note.structured_data.end();
  const bool has_path = stored != note.structured_data.end() && stored->is_string();
  return {{"file_path", has_path ? stored->get<std::string>() : std::string(file_path)},
          {"description", note.summary ? json(*note.summary) : json(nullptr)},
          {"last_updated", note.updated_at ? cg::display_note_time(*note.updated_at) : ""}};
}

}  // namespace

CoreToolOutcome describe_file(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto file_path = required_string_arg(**args, "file_path");
  if (!file_path) return std::unexpected(file_path.error());
  const bool include_content = bool_arg(arguments, "include_content", true);
  const auto resolved = resolve_readable_path(*file_path);
  if (!resolved) return std::unexpected(resolved.error());
  if (auto refused = not_a_file(*resolved)) return std::unexpected(std::move(*refused));
  const std::string path = path_text(*resolved, *file_path);
  tools_logger()->info("Describing file: {}", path);

  const auto entities = state.db->get_entities_by_file(path);
  if (!entities) return std::unexpected(logged_failure("Describe file failed", entities.error()));
  json summaries = json::array();
  for (const model::Entity& entity : *entities) {
    summaries.push_back(
        {{"name", entity.name()}, {"type", entity.type_name()}, {"line", entity.location().start_line}});
  }
  json preview = nullptr;
  if (include_content) {
    // An unreadable beginning only leaves the preview out.
    if (const auto text = read_limited(path, kDescribeReadBytes)) preview = truncate_content(*text, kPreviewChars);
  }
  const std::string language = language_of(path);

  // Describing a file is what the edit gate asks for, so the description is kept as the file's note.
  const auto stored = state.context_manager.put_file_note(description_note(path, language, *entities));
  if (!stored) return std::unexpected(logged_failure("Storing the file description failed", stored.error()));

  return json{{"file_path", path},
              {"language", language},
              {"total_lines", 0},
              {"entity_count", entities->size()},
              {"entities", std::move(summaries)},
              {"content_preview", std::move(preview)}};
}

CoreToolOutcome get_file_context(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto file_path = required_string_arg(**args, "file_path");
  if (!file_path) return std::unexpected(file_path.error());
  const std::uint64_t context_lines = count_arg(arguments, "context_lines", kDefaultContextLines);
  // Resolved as describe_file resolves it: the index stores the resolved form.
  const auto resolved = resolve_readable_path(*file_path);
  if (!resolved) return std::unexpected(resolved.error());
  // A missing file would read as one without entities.
  if (auto refused = not_a_file(*resolved)) return std::unexpected(std::move(*refused));
  const std::string path = path_text(*resolved, *file_path);
  tools_logger()->info("Getting file context: {} (context_lines: {})", *file_path, context_lines);

  const auto entities = state.db->get_entities_by_file(path);
  if (!entities) return std::unexpected(logged_failure("Get file context failed", entities.error()));
  json imports = json::array();
  for (const model::Entity& entity : *entities) {
    if (imports.size() == kMaxImports) break;
    if (std::holds_alternative<model::Function>(entity) || std::holds_alternative<model::Class>(entity)) {
      imports.push_back(entity.name());
    }
  }
  json result = {{"file_path", *file_path},
                 {"imports", std::move(imports)},
                 {"dependencies", json::array()},
                 {"related_files", json::array()},
                 {"context_summary", fmt::format("File contains {} entities", entities->size())}};
  // An unreadable file only goes without snippets.
  if (const auto text = read_limited(path, kContextReadBytes)) {
    const auto lines = split_lines(*text);
    if (!lines.empty()) {
      const auto contexts = build_entity_contexts(lines, context_lines, *entities);
      if (!contexts.empty()) result["entity_contexts"] = contexts;
    }
  }
  return result;
}

CoreToolOutcome validate_file_edit(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto file_path = required_string_arg(**args, "file_path");
  if (!file_path) return std::unexpected(file_path.error());
  tools_logger()->info("Validating file edit: {}", *file_path);

  // Compared in place: the client's copy can be as large as the file.
  const json* original = find_arg(arguments, "original_content");
  if (original != nullptr && original->is_string()) {
    const auto resolved = resolve_readable_path(*file_path);
    if (!resolved) return std::unexpected(resolved.error());
    const auto same = file_holds_exactly(*resolved, original->get_ref<const std::string&>());
    if (!same) {
      const IoError* io = same.error().as_io();
      return std::unexpected(fmt::format("Cannot read file '{}' for validation: {}", *file_path,
                                         io != nullptr ? io->message() : same.error().message()));
    }
    if (!*same) {
      return json{{"allowed", false},
                  {"stale", true},
                  {"message", fmt::format("File '{}' has been modified externally since you read it. Please re-read "
                                          "the file and retry.",
                                          *file_path)}};
    }
  }

  // Found by the text given, by the whole path or by the path from the workspace; only a note
  // about this very file counts.
  const fs::path wanted = gate_path(*file_path);
  std::error_code ec;
  const fs::path from_workspace = wanted.lexically_relative(fs::current_path(ec));
  for (const std::string& query : {*file_path, wanted.string(), from_workspace.string()}) {
    if (query.empty()) continue;
    const auto hits = state.context_manager.search_notes(query, kGateNotes);
    if (!hits) {
      return std::unexpected(
          ToolError::internal(fmt::format("Context search failed for '{}': {}", *file_path, hits.error().message())));
    }
    for (const cg::ContextSearchResult& hit : *hits) {
      if (!describes(hit.note, wanted)) continue;
      return json{
          {"allowed", true}, {"is_first_time", false}, {"existing_context", existing_context(hit.note, *file_path)}};
    }
  }
  return gate_refusal(*file_path);
}

}  // namespace larkspindle::mcp
