/*
 * Turns the catalogue's JSON text into a ServerRegistry in two passes. parse_strict builds the
 * JSON tree while a callback follows the nesting, because the finished tree no longer shows that a
 * key was given twice. codec::read then fills the typed structs from that tree. Failures of the
 * first pass travel as exceptions up to parse_catalogue, which turns them into the error text it
 * returns. ServerRegistry::load sends the compiled-in document down the same path.
 */
#include "lsp/manager/registry.hpp"

#include <fmt/format.h>

#include <array>
#include <set>
#include <stdexcept>

namespace larkspindle::lsp::registry {
namespace {

using nlohmann::json;

// Name i belongs to the SourceType with number i, so the order must follow the enum:
// source_type_name indexes with the number and the reader casts a found index back. "npm" at index
// 1 reads as SourceType::Npm.
constexpr std::array<std::string_view, 9> kSourceTypeNames = {
    "github-release", "npm", "pip", "go-install", "dotnet-tool", "gem", "coursier", "download", "system"};

// Not a json::exception, so one thrown by the callback passes the catch in parse_strict with its
// text unchanged.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The objects whose keys the reader keeps; only their kept keys may not repeat. Maps of servers and
// packs, env maps and free JSON values take the last of repeated keys, as any JSON map would.
enum class Context : std::uint8_t { Top, ServersMap, PacksMap, Server, Pack, Source, Other };

bool is_kept(Context context, std::string_view key) {
  switch (context) {
    case Context::Top:
      return codec::has_key<ServerRegistry>(key);
    case Context::Server:
      return codec::has_key<ServerInfo>(key);
    case Context::Source:
      return codec::has_key<SourceInfo>(key);
    case Context::Pack:
      return codec::has_key<PackInfo>(key);
    default:
      return false;
  }
}

// One open object or array. Arrays get a frame as well, so that each end event pops exactly what
// its start pushed.
struct Frame {
  Context context;
  std::string last_key;
  std::set<std::string> seen;
};

// The meaning of an object follows from its path: under "servers", then "clangd", then "source",
// the contexts are ServersMap, Server and Source. An object inside an array has an Other frame as
// parent and so is Other too.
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
    // Returning false would drop the value from the tree.
    return true;
  };
  try {
    return json::parse(document.begin(), document.end(), callback);
  } catch (const json::exception& e) {
    throw ReadError(e.what());
  }
}

}  // namespace
}  // namespace larkspindle::lsp::registry

namespace larkspindle::lsp::codec {

template <>
struct Value<CatalogueForm, registry::SourceType> {
  // Matches the exact text, case included. A miss such as "cargo" gives "unknown variant `cargo`,
  // expected one of `github-release`, `npm`, ...".
  static Read<registry::SourceType> read(const Json& v) {
    if (!v.is_string()) return invalid_type<CatalogueForm>(v, "variant identifier");
    const auto& text = v.get_ref<const std::string&>();
    const auto& names = registry::kSourceTypeNames;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return static_cast<registry::SourceType>(i);
    std::string listed;
    for (const auto name : names) listed += fmt::format("{}`{}`", listed.empty() ? "" : ", ", name);
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", text, listed));
  }
};

}  // namespace larkspindle::lsp::codec

namespace larkspindle::lsp::registry {

std::string_view source_type_name(SourceType type) { return kSourceTypeNames[static_cast<std::size_t>(type)]; }

std::expected<ServerRegistry, std::string> parse_catalogue(std::string_view document) {
  json root;
  try {
    root = parse_strict(document);
  } catch (const ReadError& e) {
    return std::unexpected(std::string(e.what()));
  }
  return codec::read<codec::CatalogueForm, ServerRegistry>(root);
}

LspResult<ServerRegistry> ServerRegistry::load() {
  auto parsed = parse_catalogue(embedded_catalogue());
  if (!parsed) return std::unexpected(LspError::config("Failed to parse embedded server registry: " + parsed.error()));
  return std::move(*parsed);
}

}  // namespace larkspindle::lsp::registry
