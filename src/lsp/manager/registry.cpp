#include "lsp/manager/registry.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <set>
#include <stdexcept>

namespace larkspindle::lsp::registry {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> kSourceTypeNames = {
    "github-release", "npm", "pip", "go-install", "dotnet-tool", "gem", "coursier", "download", "system"};

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The objects whose keys the reader keeps; only their kept keys may not repeat. Maps of servers and
// packs, env maps and free JSON values take the last of repeated keys, as any JSON map would.
enum class Context : std::uint8_t { Top, ServersMap, PacksMap, Server, Pack, Source, Other };

bool is_kept(Context context, const std::string& key) {
  static const std::set<std::string> top{"servers", "packs"};
  static const std::set<std::string> server{"id",
                                            "name",
                                            "languages",
                                            "source",
                                            "size_mb",
                                            "bin_path",
                                            "requires",
                                            "license",
                                            "args",
                                            "env",
                                            "initialization_options",
                                            "timeout_seconds"};
  static const std::set<std::string> source{"type",    "repo", "asset_pattern",  "package",
                                            "version", "url",  "expected_sha256"};
  static const std::set<std::string> pack{"name", "description", "servers", "size_mb"};
  switch (context) {
    case Context::Top:
      return top.contains(key);
    case Context::Server:
      return server.contains(key);
    case Context::Source:
      return source.contains(key);
    case Context::Pack:
      return pack.contains(key);
    default:
      return false;
  }
}

struct Frame {
  Context context;
  std::string last_key;
  std::set<std::string> seen;
};

Context child_context(const Frame& parent) {
  switch (parent.context) {
    case Context::Top:
      if (parent.last_key == "servers") return Context::ServersMap;
      if (parent.last_key == "packs") return Context::PacksMap;
      return Context::Other;
    case Context::ServersMap:
      return Context::Server;
    case Context::PacksMap:
      return Context::Pack;
    case Context::Server:
      return parent.last_key == "source" ? Context::Source : Context::Other;
    default:
      return Context::Other;
  }
}

// Parses the text, refusing a kept key given twice in its object.
json parse_strict(std::string_view document) {
  std::vector<Frame> stack;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        Context context = Context::Other;
        if (event == json::parse_event_t::object_start)
          context = stack.empty() ? Context::Top : child_context(stack.back());
        stack.push_back({context, {}, {}});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        stack.pop_back();
        break;
      case json::parse_event_t::key: {
        Frame& frame = stack.back();
        frame.last_key = parsed.get<std::string>();
        if (is_kept(frame.context, frame.last_key) && !frame.seen.insert(frame.last_key).second)
          throw ReadError(fmt::format("duplicate field `{}`", frame.last_key));
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    return json::parse(document.begin(), document.end(), callback);
  } catch (const json::exception& e) {
    throw ReadError(e.what());
  }
}

// The found value in the reader's words: `string "x"`, `integer `5``, `map`.
std::string unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return fmt::format("string \"{}\"", value.get<std::string>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.dump());
    case json::value_t::null:
      return "null";
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

[[noreturn]] void invalid_type(const json& value, std::string_view expected) {
  throw ReadError(fmt::format("invalid type: {}, expected {}", unexpected(value), expected));
}

const json& require_object(const json& value, std::string_view what) {
  if (!value.is_object()) invalid_type(value, what);
  return value;
}

std::string read_string(const json& value) {
  if (!value.is_string()) invalid_type(value, "a string");
  return value.get<std::string>();
}

std::vector<std::string> read_strings(const json& value) {
  if (!value.is_array()) invalid_type(value, "a sequence");
  std::vector<std::string> out;
  for (const auto& item : value) out.push_back(read_string(item));
  return out;
}

template <class Unsigned>
Unsigned read_unsigned(const json& value, std::string_view type_name) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<Unsigned>::max())
      throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", n, type_name));
    return static_cast<Unsigned>(n);
  }
  if (value.is_number_integer())
    throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", value.dump(), type_name));
  invalid_type(value, type_name);
}

// The value of a required key, else "missing field".
const json& required(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw ReadError(fmt::format("missing field `{}`", key));
  return *it;
}

const json* optional_key(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> optional_string(const json& object, const char* key) {
  if (const json* v = optional_key(object, key)) return read_string(*v);
  return std::nullopt;
}

SourceType read_source_type(const json& value) {
  if (!value.is_string()) invalid_type(value, "variant identifier");
  const auto text = value.get<std::string>();
  for (std::size_t i = 0; i < kSourceTypeNames.size(); ++i)
    if (kSourceTypeNames[i] == text) return static_cast<SourceType>(i);
  std::string names;
  for (const auto name : kSourceTypeNames) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", name);
  throw ReadError(fmt::format("unknown variant `{}`, expected one of {}", text, names));
}

SourceInfo read_source(const json& value) {
  const json& object = require_object(value, "struct SourceInfo");
  SourceInfo source;
  source.type = read_source_type(required(object, "type"));
  source.repo = optional_string(object, "repo");
  source.asset_pattern = optional_string(object, "asset_pattern");
  source.package = optional_string(object, "package");
  source.version = optional_string(object, "version");
  source.url = optional_string(object, "url");
  source.expected_sha256 = optional_string(object, "expected_sha256");
  return source;
}

ServerInfo read_server(const json& value) {
  const json& object = require_object(value, "struct ServerInfo");
  ServerInfo info;
  info.id = read_string(required(object, "id"));
  info.name = read_string(required(object, "name"));
  info.languages = read_strings(required(object, "languages"));
  info.source = read_source(required(object, "source"));
  info.size_mb = read_unsigned<std::uint32_t>(required(object, "size_mb"), "u32");
  info.bin_path = read_string(required(object, "bin_path"));
  if (const json* v = optional_key(object, "requires")) info.requires_ = read_strings(*v);
  info.license = read_string(required(object, "license"));
  if (const json* v = optional_key(object, "args")) info.args = read_strings(*v);
  if (const json* v = optional_key(object, "env")) {
    for (const auto& [key, item] : require_object(*v, "a map").items()) info.env[key] = read_string(item);
  }
  if (const json* v = optional_key(object, "initialization_options")) info.initialization_options = *v;
  if (const json* v = optional_key(object, "timeout_seconds"))
    info.timeout_seconds = read_unsigned<std::uint64_t>(*v, "u64");
  return info;
}

PackInfo read_pack(const json& value) {
  const json& object = require_object(value, "struct PackInfo");
  PackInfo pack;
  pack.name = read_string(required(object, "name"));
  pack.description = read_string(required(object, "description"));
  pack.servers = read_strings(required(object, "servers"));
  pack.size_mb = read_unsigned<std::uint32_t>(required(object, "size_mb"), "u32");
  return pack;
}

}  // namespace

std::string_view source_type_name(SourceType type) { return kSourceTypeNames[static_cast<std::size_t>(type)]; }

std::expected<ServerRegistry, std::string> parse_catalogue(std::string_view document) {
  try {
    const json root = parse_strict(document);
    const json& top = require_object(root, "struct ServerRegistry");
    ServerRegistry registry;
    for (const auto& [id, server] : require_object(required(top, "servers"), "a map").items())
      registry.servers.insert_or_assign(id, read_server(server));
    for (const auto& [id, pack] : require_object(required(top, "packs"), "a map").items())
      registry.packs.insert_or_assign(id, read_pack(pack));
    return registry;
  } catch (const ReadError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

LspResult<ServerRegistry> ServerRegistry::load() {
  auto parsed = parse_catalogue(embedded_catalogue());
  if (!parsed) return std::unexpected(LspError::config("Failed to parse embedded server registry: " + parsed.error()));
  return std::move(*parsed);
}

}  // namespace larkspindle::lsp::registry
