/*
 * Builds a checked Config from a TOML file and picks the sections a server asks for out of its
 * JSON settings. load_from reads the text, parses it and hands the root table to read_config,
 * which goes down through the workspace and server readers. These readers return Mapped values:
 * the first Fault ends the reading and travels up unchanged until load_from wraps it in an
 * LspError. Keys are handed down as text such as `lsp_servers[0].env`, so a fault deep in the file
 * can name its place. Members the readers do not ask for are ignored.
 */
#include "lsp/config/config.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cstdlib>
#include <limits>
#include <sstream>

#include "core/error.hpp"
#include "core/utils/regular_file.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::lsp {
namespace {

using Json = nlohmann::json;

// A mapping fault: its description, already naming the key.
struct Fault {
  std::string text;
};
template <class T>
using Mapped = std::expected<T, Fault>;

// Switches on the node's own type, so the value<T>() dereferenced in a branch is known to be
// there. Dates and times share the default branch.
std::string kind_of(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return fmt::format("string \"{}\"", *node.value<std::string>());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", *node.value<std::int64_t>());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", *node.value<double>());
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", *node.value<bool>());
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "date-time";
  }
}

Fault wrong_type(const toml::node& node, std::string_view expected, std::string_view key) {
  return {fmt::format("invalid type: {}, expected {} for key `{}`", kind_of(node), expected, key)};
}

std::string join_key(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name) : fmt::format("{}.{}", parent, name);
}

// Copies the tree recursively and keeps TOML's types: an integer stays an integer. It has a result
// for each node type, so the free-form members read with it cannot raise a type fault.
Json to_json(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: {
      // Starting from an explicit object keeps an empty table as {}; a default Json would be null.
      Json out = Json::object();
      for (const auto& [k, v] : *node.as_table()) out[std::string(k.str())] = to_json(v);
      return out;
    }
    case toml::node_type::array: {
      Json out = Json::array();
      for (const auto& v : *node.as_array()) out.push_back(to_json(v));
      return out;
    }
    case toml::node_type::string:
      return *node.value<std::string>();
    case toml::node_type::integer:
      return *node.value<std::int64_t>();
    case toml::node_type::floating_point:
      return *node.value<double>();
    case toml::node_type::boolean:
      return *node.value<bool>();
    default: {
      std::ostringstream text;  // date-times as their TOML text
      if (const auto* d = node.as_date()) text << d->get();
      if (const auto* t = node.as_time()) text << t->get();
      if (const auto* dt = node.as_date_time()) text << dt->get();
      return text.str();
    }
  }
}

// A table's member by name, or an error naming the expected struct when it is not a table.
Mapped<const toml::table*> table_of(const toml::node& node, std::string_view expected, std::string_view key) {
  if (const auto* t = node.as_table()) return t;
  return std::unexpected(wrong_type(node, expected, key));
}

Mapped<std::string> read_string(const toml::node& node, std::string_view key) {
  if (auto s = node.value<std::string>(); s && node.is_string()) return *s;
  return std::unexpected(wrong_type(node, "a string", key));
}

Mapped<std::vector<std::string>> read_strings(const toml::node& node, std::string_view key) {
  const auto* array = node.as_array();
  if (!array) return std::unexpected(wrong_type(node, "a sequence", key));
  std::vector<std::string> out;
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto s = read_string(*array->get(i), fmt::format("{}[{}]", key, i));
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

template <class U>
Mapped<U> read_unsigned(const toml::node& node, std::string_view key) {
  constexpr std::string_view name = sizeof(U) == 8 ? "u64" : "u32";
  if (!node.is_integer()) return std::unexpected(wrong_type(node, name, key));
  const auto v = *node.value<std::int64_t>();
  // The sign is tested before the cast, since -1 would turn into 18446744073709551615, which is
  // not above the u64 maximum and would pass. For u32, 4294967295 is accepted and 4294967296 is a
  // fault; for u64 the signed TOML integer can fail just by being negative.
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<U>::max()) {
    return std::unexpected(Fault{fmt::format("invalid value: integer `{}`, expected {} for key `{}`", v, name, key)});
  }
  return static_cast<U>(v);
}

// Applies `read` to the member `name` when present; leaves `out` at its default otherwise.
template <class T, class Read>
Mapped<void> optional_member(const toml::table& table, std::string_view parent, const char* name, T& out, Read read) {
  const auto* node = table.get(name);
  if (!node) return {};
  auto value = read(*node, join_key(parent, name));
  if (!value) return std::unexpected(value.error());
  // Assigned after a successful read, so a fault leaves `out` as it was.
  out = std::move(*value);
  return {};
}

// Returns the fault of a failed read from the enclosing function or lambda, which must itself
// return a Mapped type. _r lives inside the if, so the macro can be used several times in one
// scope.
#define LSP_TRY(expr) \
  if (auto _r = (expr); !_r) return std::unexpected(_r.error())

Mapped<WorkspaceConfig> read_workspace(const toml::node& node) {
  auto table = table_of(node, "struct WorkspaceConfig", "workspace");
  if (!table) return std::unexpected(table.error());
  WorkspaceConfig out;
  std::vector<std::string> roots;
  // Presence is noted apart from content: without `roots` the default "." stays, while `roots =
  // []` replaces it with an empty list.
  bool has_roots = (*table)->get("roots") != nullptr;
  LSP_TRY(optional_member(**table, "workspace", "roots", roots, read_strings));
  if (has_roots) out.roots.assign(roots.begin(), roots.end());
  LSP_TRY(optional_member(**table, "workspace", "position_encoding", out.position_encoding,
                          [](const toml::node& n, std::string_view key) -> Mapped<PositionEncoding> {
                            auto s = read_string(n, key);
                            if (!s) return std::unexpected(s.error());
                            if (*s == "utf16") return PositionEncoding::utf16;
                            if (*s == "utf8") return PositionEncoding::utf8;
                            return std::unexpected(Fault{
                                fmt::format("unknown variant `{}`, expected `utf16` or `utf8` for key `{}`", *s, key)});
                          }));
  LSP_TRY(optional_member(**table, "workspace", "heuristics_max_depth", out.heuristics_max_depth,
                          read_unsigned<std::uint64_t>));
  return out;
}

// The order of the steps decides which fault is reported: first that the node is a table, then
// that the required members exist, then the members in the order read below. An empty string
// passes here; load_from refuses it later.
Mapped<LspServerConfig> read_server(const toml::node& node, std::string_view key) {
  auto table = table_of(node, "struct LspServerConfig", key);
  if (!table) return std::unexpected(table.error());
  const toml::table& t = **table;
  LspServerConfig out;
  for (const char* required : {"language_id", "command"}) {
    if (!t.get(required)) return std::unexpected(Fault{fmt::format("missing field `{}` for key `{}`", required, key)});
  }
  LSP_TRY(optional_member(t, key, "language_id", out.language_id, read_string));
  LSP_TRY(optional_member(t, key, "command", out.command, read_string));
  LSP_TRY(optional_member(t, key, "args", out.args, read_strings));
  LSP_TRY(optional_member(t, key, "env", out.env,
                          [](const toml::node& n, std::string_view k) -> Mapped<std::map<std::string, std::string>> {
                            const auto* env = n.as_table();
                            if (!env) return std::unexpected(wrong_type(n, "a map", k));
                            std::map<std::string, std::string> vars;
                            for (const auto& [name, value] : *env) {
                              auto s = read_string(value, join_key(k, name.str()));
                              if (!s) return std::unexpected(s.error());
                              vars[std::string(name.str())] = std::move(*s);
                            }
                            return vars;
                          }));
  LSP_TRY(optional_member(t, key, "working_dir", out.working_dir,
                          [](const toml::node& n, std::string_view k) -> Mapped<std::optional<std::filesystem::path>> {
                            auto s = read_string(n, k);
                            if (!s) return std::unexpected(s.error());
                            return std::filesystem::path(*s);
                          }));
  LSP_TRY(optional_member(t, key, "extensions", out.extensions, read_strings));
  LSP_TRY(optional_member(t, key, "heuristics", out.heuristics,
                          [](const toml::node& n, std::string_view k) -> Mapped<std::optional<ServerHeuristics>> {
                            auto h = table_of(n, "struct ServerHeuristics", k);
                            if (!h) return std::unexpected(h.error());
                            // An empty table still sets the optional, with no markers and the
                            // default depth of 3. Leaving the table out keeps it unset, which
                            // means that the server applies to every root.
                            ServerHeuristics heuristics;
                            LSP_TRY(optional_member(**h, k, "markers", heuristics.markers, read_strings));
                            LSP_TRY(optional_member(**h, k, "max_depth", heuristics.max_depth,
                                                    read_unsigned<std::uint64_t>));
                            return heuristics;
                          }));
  auto any_json = [](const toml::node& n, std::string_view) -> Mapped<std::optional<Json>> { return to_json(n); };
  LSP_TRY(optional_member(t, key, "initialization_options", out.initialization_options, any_json));
  LSP_TRY(optional_member(
      t, key, "settings", out.settings, [](const toml::node& n, std::string_view k) -> Mapped<ServerSettings> {
        auto s = table_of(n, "struct ServerSettings", k);
        if (!s) return std::unexpected(s.error());
        ServerSettings settings;
        LSP_TRY(optional_member(**s, k, "timeout_seconds", settings.timeout_seconds, read_unsigned<std::uint64_t>));
        LSP_TRY(optional_member(**s, k, "rate_limit_per_minute", settings.rate_limit_per_minute,
                                read_unsigned<std::uint32_t>));
        return settings;
      }));
  LSP_TRY(optional_member(t, key, "configuration", out.configuration, any_json));
  return out;
}

#undef LSP_TRY

// Both top-level members are required, and their presence is checked before either is read, so a
// missing `lsp_servers` is reported ahead of a type fault inside `workspace`. An empty
// `lsp_servers` array passes and yields no servers.
Mapped<Config> read_config(const toml::table& root) {
  const auto* workspace = root.get("workspace");
  if (!workspace) return std::unexpected(Fault{"missing field `workspace`"});
  const auto* servers = root.get("lsp_servers");
  if (!servers) return std::unexpected(Fault{"missing field `lsp_servers`"});
  Config config;
  auto ws = read_workspace(*workspace);
  if (!ws) return std::unexpected(ws.error());
  config.workspace = std::move(*ws);
  const auto* array = servers->as_array();
  if (!array) return std::unexpected(wrong_type(*servers, "a sequence", "lsp_servers"));
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto server = read_server(*array->get(i), fmt::format("lsp_servers[{}]", i));
    if (!server) return std::unexpected(server.error());
    config.lsp_servers.push_back(std::move(*server));
  }
  return config;
}

// Follows a path of dotted names through nested objects.
const Json* find_section(const Json& value, std::string_view section) {
  // An empty section returns the whole value. For `python.analysis` the first pass takes `python`
  // and leaves `analysis`; the second takes `analysis` and leaves nothing, which ends the loop. A
  // missing name, or a step into something that is not an object, gives a null pointer. The result
  // points into `value` and must not outlive it.
  const Json* at = &value;
  while (!section.empty()) {
    const auto dot = section.find('.');
    const std::string name(section.substr(0, dot));
    section = dot == std::string_view::npos ? std::string_view{} : section.substr(dot + 1);
    if (!at->is_object()) return nullptr;
    const auto it = at->find(name);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

}  // namespace

LspResult<Config> Config::load_from(const std::filesystem::path& path) {
  // Messages carry this copy, since a path on disk may hold bytes that are not UTF-8; the file
  // itself is opened through the original path.
  const std::string shown = utils::to_valid_utf8(path.native());
  std::error_code ec;
  // A folder is refused up front with the text of EISDIR. With `ec`, a path that cannot be
  // examined does not throw but counts as no folder, and the read below decides.
  if (std::filesystem::is_directory(path, ec)) {
    return std::unexpected(LspError::config(
        fmt::format("Failed to read config from {}: {}", shown, IoError::from_errno(EISDIR).message())));
  }
  // A file of the working folder is the repository's: a FIFO there must not hold the start-up.
  auto read = utils::read_regular_file(path.string());
  if (!read) {
    return std::unexpected(
        LspError::config(fmt::format("Failed to read config from {}: {}", shown, read.error().message())));
  }
  const std::string& text = *read;
  if (!utils::is_valid_utf8(text)) {
    return std::unexpected(
        LspError::config(fmt::format("Failed to read config from {}: stream did not contain valid UTF-8", shown)));
  }
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  toml::table root;
  try {
    root = toml::parse(body);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return std::unexpected(LspError::config(
        fmt::format("Failed to parse config: {} at line {} column {}", e.description(), at.line, at.column)));
  }
  auto config = read_config(root);
  if (!config) return std::unexpected(LspError::config(fmt::format("Failed to parse config: {}", config.error().text)));
  for (const auto& server : config->lsp_servers) {
    // read_config has checked types, not content, so empty strings are refused here. language_id
    // comes first because the message about the command names the server by it.
    if (server.language_id.empty()) return std::unexpected(LspError::config("Server language_id cannot be empty"));
    if (server.command.empty()) {
      return std::unexpected(LspError::config(fmt::format("Command cannot be empty for {}", server.language_id)));
    }
  }
  return std::move(*config);
}

std::optional<Config::ExplicitPath> Config::explicit_path() {
  // The named file wins and is not tested for existence, so a mistyped path reaches load_from and
  // fails there instead of giving way silently to the working folder's file.
  if (const char* named = std::getenv("LARKSPINDLE_LSP_CONFIG"); named && utils::is_valid_utf8(named))
    return ExplicitPath{named, true};
  std::error_code ec;
  if (std::filesystem::exists("larkspindle-lsp.toml", ec)) return ExplicitPath{"larkspindle-lsp.toml", false};
  return std::nullopt;
}

std::optional<LspResult<Config>> Config::explicit_config() {
  // The result has two layers: no value means that no explicit file was found, while a value holds
  // either the loaded Config or the error from loading it. Callers must test both.
  if (const auto file = explicit_path()) return load_from(file->path);
  return std::nullopt;
}

nlohmann::json configuration_answer(const std::optional<nlohmann::json>& configuration,
                                    const std::optional<nlohmann::json>& params) {
  Json answer = Json::array();
  if (!params || !params->is_object()) return answer;
  const auto items = params->find("items");
  if (items == params->end() || !items->is_array()) return answer;
  // An item without an answer still gets a null, because an LSP server pairs answers with items by
  // position; dropping one would shift the rest.
  for (const auto& item : *items) {
    const Json* value = nullptr;
    // Without a configuration `value` stays null. An item that is no object, or whose `section` is
    // absent or not a string, gets the whole configuration.
    if (configuration) {
      const auto section = item.is_object() ? item.find("section") : item.end();
      // The tests run left to right, so `section` is dereferenced once it is known to be found.
      // The pointer that comes back refers to `configuration`, not to the temporary string.
      value = (item.is_object() && section != item.end() && section->is_string())
                  ? find_section(*configuration, section->get<std::string>())
                  : &*configuration;
    }
    answer.push_back(value ? *value : Json(nullptr));
  }
  return answer;
}

}  // namespace larkspindle::lsp
