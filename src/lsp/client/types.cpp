#include "lsp/client/types.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <string_view>

namespace larkspindle::lsp::types {
namespace {

std::unexpected<std::string> invalid(const Json& v, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_json_kind(v), expected));
}

Read<const Json::object_t*> object(const Json& v, std::string_view name) {
  if (!v.is_object()) return invalid(v, fmt::format("struct {}", name));
  return &v.get_ref<const Json::object_t&>();
}

const Json* member(const Json::object_t& o, const char* name) {
  const auto it = o.find(name);
  return it == o.end() || it->second.is_null() ? nullptr : &it->second;
}

template <class T, class Reader>
Read<T> required(const Json::object_t& o, const char* name, Reader read) {
  const Json* v = member(o, name);
  if (!v) return std::unexpected(fmt::format("missing field `{}`", name));
  return read(*v);
}

template <class T, class Reader>
Read<std::optional<T>> optional(const Json::object_t& o, const char* name, Reader read) {
  const Json* v = member(o, name);
  if (!v) return std::optional<T>{};
  auto value = read(*v);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

Read<std::uint32_t> read_u32(const Json& v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return invalid(v, "u32");
  }
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

Read<std::int32_t> read_kind(const Json& v) {
  if (!v.is_number_integer()) return invalid(v, "i32");
  return static_cast<std::int32_t>(v.get<std::int64_t>());
}

Read<std::string> read_string(const Json& v) {
  if (!v.is_string()) return invalid(v, "a string");
  return v.get<std::string>();
}

Read<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return invalid(v, "a boolean");
  return v.get<bool>();
}

template <class T>
Read<std::vector<T>> read_list(const Json& v) {
  if (!v.is_array()) return invalid(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto read = T::from_json(item);
    if (!read) return std::unexpected(read.error());
    out.push_back(std::move(*read));
  }
  return out;
}

#define LSP_READ(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(std::move(var.error()))

// The members of LSP 3.17 ServerCapabilities, in the specification's order.
constexpr std::array<std::string_view, 35> kCapabilityMembers = {"positionEncoding",
                                                                 "textDocumentSync",
                                                                 "notebookDocumentSync",
                                                                 "completionProvider",
                                                                 "hoverProvider",
                                                                 "signatureHelpProvider",
                                                                 "declarationProvider",
                                                                 "definitionProvider",
                                                                 "typeDefinitionProvider",
                                                                 "implementationProvider",
                                                                 "referencesProvider",
                                                                 "documentHighlightProvider",
                                                                 "documentSymbolProvider",
                                                                 "codeActionProvider",
                                                                 "codeLensProvider",
                                                                 "documentLinkProvider",
                                                                 "colorProvider",
                                                                 "documentFormattingProvider",
                                                                 "documentRangeFormattingProvider",
                                                                 "documentOnTypeFormattingProvider",
                                                                 "renameProvider",
                                                                 "foldingRangeProvider",
                                                                 "executeCommandProvider",
                                                                 "selectionRangeProvider",
                                                                 "linkedEditingRangeProvider",
                                                                 "callHierarchyProvider",
                                                                 "semanticTokensProvider",
                                                                 "monikerProvider",
                                                                 "typeHierarchyProvider",
                                                                 "inlineValueProvider",
                                                                 "inlayHintProvider",
                                                                 "diagnosticProvider",
                                                                 "workspaceSymbolProvider",
                                                                 "workspace",
                                                                 "experimental"};

}  // namespace

Read<Position> Position::from_json(const Json& v) {
  LSP_READ(o, object(v, "Position"));
  LSP_READ(line, required<std::uint32_t>(**o, "line", read_u32));
  LSP_READ(character, required<std::uint32_t>(**o, "character", read_u32));
  return Position{*line, *character};
}

Json Position::to_json() const { return {{"character", character}, {"line", line}}; }

Read<Range> Range::from_json(const Json& v) {
  LSP_READ(o, object(v, "Range"));
  LSP_READ(start, required<Position>(**o, "start", Position::from_json));
  LSP_READ(end, required<Position>(**o, "end", Position::from_json));
  return Range{*start, *end};
}

Json Range::to_json() const { return {{"end", end.to_json()}, {"start", start.to_json()}}; }

Read<Location> Location::from_json(const Json& v) {
  LSP_READ(o, object(v, "Location"));
  LSP_READ(uri, required<std::string>(**o, "uri", read_string));
  LSP_READ(range, required<Range>(**o, "range", Range::from_json));
  return Location{std::move(*uri), *range};
}

Read<LocationLink> LocationLink::from_json(const Json& v) {
  LSP_READ(o, object(v, "LocationLink"));
  LSP_READ(origin, optional<Range>(**o, "originSelectionRange", Range::from_json));
  LSP_READ(uri, required<std::string>(**o, "targetUri", read_string));
  LSP_READ(range, required<Range>(**o, "targetRange", Range::from_json));
  LSP_READ(selection, required<Range>(**o, "targetSelectionRange", Range::from_json));
  return LocationLink{*origin, std::move(*uri), *range, *selection};
}

Read<SymbolInformation> SymbolInformation::from_json(const Json& v) {
  LSP_READ(o, object(v, "SymbolInformation"));
  LSP_READ(name, required<std::string>(**o, "name", read_string));
  LSP_READ(kind, required<std::int32_t>(**o, "kind", read_kind));
  LSP_READ(deprecated, optional<bool>(**o, "deprecated", read_bool));
  LSP_READ(location, required<Location>(**o, "location", Location::from_json));
  LSP_READ(container, optional<std::string>(**o, "containerName", read_string));
  return SymbolInformation{std::move(*name), *kind, *deprecated, std::move(*location), std::move(*container)};
}

Read<DocumentSymbol> DocumentSymbol::from_json(const Json& v) {
  LSP_READ(o, object(v, "DocumentSymbol"));
  LSP_READ(name, required<std::string>(**o, "name", read_string));
  LSP_READ(detail, optional<std::string>(**o, "detail", read_string));
  LSP_READ(kind, required<std::int32_t>(**o, "kind", read_kind));
  LSP_READ(deprecated, optional<bool>(**o, "deprecated", read_bool));
  LSP_READ(range, required<Range>(**o, "range", Range::from_json));
  LSP_READ(selection, required<Range>(**o, "selectionRange", Range::from_json));
  LSP_READ(children, optional<std::vector<DocumentSymbol>>(**o, "children", read_list<DocumentSymbol>));
  return DocumentSymbol{std::move(*name), std::move(*detail),  *kind, *deprecated, *range,
                        *selection,       std::move(*children)};
}

Read<DocumentSymbolResponse> DocumentSymbolResponse::from_json(const Json& v) {
  if (auto flat = read_list<SymbolInformation>(v)) return DocumentSymbolResponse{std::move(*flat)};
  auto nested = read_list<DocumentSymbol>(v);
  if (!nested) return std::unexpected("data did not match any variant of untagged enum DocumentSymbolResponse");
  return DocumentSymbolResponse{std::move(*nested)};
}

Read<GotoDefinitionResponse> GotoDefinitionResponse::from_json(const Json& v) {
  if (auto one = Location::from_json(v)) return GotoDefinitionResponse{std::move(*one)};
  if (auto list = read_list<Location>(v)) return GotoDefinitionResponse{std::move(*list)};
  if (auto links = read_list<LocationLink>(v)) return GotoDefinitionResponse{std::move(*links)};
  return std::unexpected("data did not match any variant of untagged enum GotoDefinitionResponse");
}

Read<Hover> Hover::from_json(const Json& v) {
  LSP_READ(o, object(v, "Hover"));
  const Json* contents = member(**o, "contents");
  if (!contents) return std::unexpected("missing field `contents`");
  const bool markup = contents->is_object() && contents->contains("kind") && contents->contains("value");
  const bool marked =
      contents->is_string() || (contents->is_object() && contents->contains("language")) || contents->is_array();
  if (!markup && !marked) return std::unexpected("data did not match any variant of untagged enum HoverContents");
  LSP_READ(range, optional<Range>(**o, "range", Range::from_json));
  return Hover{*contents, *range};
}

Read<Json> server_capabilities(const Json& capabilities) {
  LSP_READ(o, object(capabilities, "ServerCapabilities"));
  Json out = Json::object();
  for (const auto name : kCapabilityMembers) {
    if (const Json* v = member(**o, std::string(name).c_str())) out[std::string(name)] = *v;
  }
  return out;
}

Read<InitializeResult> InitializeResult::from_json(const Json& v) {
  LSP_READ(o, object(v, "InitializeResult"));
  const Json* capabilities = member(**o, "capabilities");
  if (!capabilities) return std::unexpected("missing field `capabilities`");
  LSP_READ(kept, server_capabilities(*capabilities));
  std::optional<std::string> server_name;
  if (const Json* info = member(**o, "serverInfo"); info && info->is_object() && info->contains("name")) {
    LSP_READ(name, read_string((*info)["name"]));
    server_name = std::move(*name);
  }
  return InitializeResult{std::move(*kept), std::move(server_name)};
}

#undef LSP_READ

}  // namespace larkspindle::lsp::types
