// The LSP 3.17 result types the client reads, with hand-written readers. Each reader states the
// protocol's shape: required members must be there with the right JSON type; unknown members are
// ignored. A type whose result may be null says so with `kNullable`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lsp/client/protocol.hpp"

namespace larkspindle::lsp::types {

template <class T>
using Read = std::expected<T, std::string>;

struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;  // UTF-16 code units
  static Read<Position> from_json(const Json& v);
  Json to_json() const;
};

struct Range {
  Position start;
  Position end;
  static Read<Range> from_json(const Json& v);
  Json to_json() const;
};

struct Location {
  std::string uri;
  Range range;
  static Read<Location> from_json(const Json& v);
};

struct LocationLink {
  std::optional<Range> origin_selection_range;
  std::string target_uri;
  Range target_range;
  Range target_selection_range;
  static Read<LocationLink> from_json(const Json& v);
};

struct SymbolInformation {
  std::string name;
  std::int32_t kind = 0;
  std::optional<bool> deprecated;
  Location location;
  std::optional<std::string> container_name;
  static Read<SymbolInformation> from_json(const Json& v);
};

struct DocumentSymbol {
  std::string name;
  std::optional<std::string> detail;
  std::int32_t kind = 0;
  std::optional<bool> deprecated;
  Range range;
  Range selection_range;
  std::optional<std::vector<DocumentSymbol>> children;
  static Read<DocumentSymbol> from_json(const Json& v);
};

// "textDocument/documentSymbol": the flat form is tried first, so an empty list reads as flat.
struct DocumentSymbolResponse {
  std::variant<std::vector<SymbolInformation>, std::vector<DocumentSymbol>> value;
  static constexpr bool kNullable = true;
  static Read<DocumentSymbolResponse> from_json(const Json& v);
};

// "textDocument/definition" and kin: one Location, then a list of Location, then of LocationLink.
struct GotoDefinitionResponse {
  std::variant<Location, std::vector<Location>, std::vector<LocationLink>> value;
  static constexpr bool kNullable = true;
  static Read<GotoDefinitionResponse> from_json(const Json& v);
};

// "textDocument/hover": `contents` is a MarkedString, a list of them, or MarkupContent; kept as sent.
struct Hover {
  Json contents;
  std::optional<Range> range;
  static constexpr bool kNullable = true;
  static Read<Hover> from_json(const Json& v);
};

struct InitializeResult {
  Json capabilities;  // the LSP 3.17 ServerCapabilities members the server sent, nothing else
  std::optional<std::string> server_name;
  static constexpr bool kNullable = false;
  static Read<InitializeResult> from_json(const Json& v);
};

// Any JSON value, null included ("shutdown").
struct AnyValue {
  Json value;
  static constexpr bool kNullable = false;
  static Read<AnyValue> from_json(const Json& v) { return AnyValue{v}; }
};

// `capabilities` reduced to the members LSP 3.17 ServerCapabilities defines; members sent as null
// count as absent. Not an object: an error.
Read<Json> server_capabilities(const Json& capabilities);

}  // namespace larkspindle::lsp::types
