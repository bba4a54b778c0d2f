// Conversions between the protocol's data and this system's: file paths and "file://" URIs, kind
// numbers and their names, marked strings, and line/character positions (UTF-16 code units, the
// only encoding the client offers) to byte offsets into UTF-8 text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lsp/error.hpp"

namespace larkspindle::lsp {

// "file://" and the canonical path (the path as given when it cannot be made canonical), with
// bytes >= 0x80, controls, DEL, space and " # % < > ? [ ] ^ ` { | } percent-encoded in upper-case
// hex. The result must be a valid RFC 3986 URI, else InvalidPath "Failed to create URI: {}".
LspResult<std::string> path_to_uri(const std::filesystem::path& path);

// The path of a "file://" URI, percent-decoded; text that is not such a URI, or whose decoded
// bytes are not UTF-8, comes back undecoded. Never fails.
std::string uri_to_path(std::string_view uri);

// The strict RFC 3986 check path_to_uri applies; the fault's description when `uri` fails it.
std::optional<std::string> uri_syntax_error(std::string_view uri);

// "Function" for 12, "SymbolKind(99)" outside the table.
std::string symbol_kind_name(std::int32_t kind);
// "Snippet" for 15, "CompletionItemKind(99)" outside the table.
std::string completion_kind_name(std::int32_t kind);
// Exact match of "function" or "Function"; anything else is 13 (Variable).
std::int32_t parse_symbol_kind(std::string_view name);
std::optional<std::int32_t> parse_completion_kind(std::string_view name);

struct LanguageString {
  std::string language;
  std::string value;
};
using MarkedString = std::variant<std::string, LanguageString>;

// A plain string unchanged; a language string as a fenced code block.
std::string marked_string_to_string(MarkedString marked);

// The byte offset of (line, character) in `text`, counting UTF-16 units; clamped to the end of
// the line (before its "\n") and to the end of the text.
std::size_t position_to_byte_offset(std::string_view text, std::uint32_t line, std::uint32_t character);

}  // namespace larkspindle::lsp
