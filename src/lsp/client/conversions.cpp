/*
 * Converts file paths to URIs and back, kind numbers to names and back, and protocol positions to
 * byte offsets, keeping no state between calls. The two kind tables serve both directions through
 * kind_name and parse_kind, which take a name's place in the table as its number. path_to_uri
 * percent-encodes a path and then runs its own result through uri_syntax_error, where
 * check_component goes over the userinfo, host, path, query and fragment in turn. uri_to_path
 * undoes the escapes.
 */
#include "lsp/client/conversions.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "core/utils/utf8.hpp"

namespace larkspindle::lsp {
namespace {

// The order is the numbering: a kind is its index plus 1, so "function" at index 11 is 12.
// Inserting or moving an entry renumbers those behind it, and the fallback 13 in parse_symbol_kind
// would no longer mean "variable".
constexpr std::array<std::string_view, 26> kSymbolKinds = {
    "file",   "module",    "namespace", "package",    "class",    "method", "property", "field",        "constructor",
    "enum",   "interface", "function",  "variable",   "constant", "string", "number",   "boolean",      "array",
    "object", "key",       "null",      "enumMember", "struct",   "event",  "operator", "typeParameter"};

// A numbering of its own: "function" is 3 here but 12 in kSymbolKinds, so a number is only
// meaningful with its own table.
constexpr std::array<std::string_view, 25> kCompletionKinds = {
    "text",      "method", "function", "constructor",  "field",  "variable",   "class",
    "interface", "module", "property", "unit",         "value",  "enum",       "keyword",
    "snippet",   "color",  "file",     "reference",    "folder", "enumMember", "constant",
    "struct",    "event",  "operator", "typeParameter"};

template <std::size_t N>
std::optional<std::int32_t> parse_kind(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    const auto listed = names[i];
    if (name == listed) return static_cast<std::int32_t>(i + 1);
    // The second accepted spelling differs in the first letter alone: "EnumMember" matches
    // "enumMember", while "ENUMMEMBER" and "Enummember" do not.
    if (name.size() == listed.size() && !name.empty() && name[0] == std::toupper(listed[0]) &&
        name.substr(1) == listed.substr(1)) {
      return static_cast<std::int32_t>(i + 1);
    }
  }
  return std::nullopt;
}

template <std::size_t N>
std::string kind_name(const std::array<std::string_view, N>& names, std::int32_t kind, std::string_view type) {
  // The range is tested before the lookup, as entry kind - 1 would lie outside the table for 0, a
  // negative number or N + 1.
  if (kind < 1 || static_cast<std::size_t>(kind) > N) return fmt::format("{}({})", type, kind);
  std::string name(names[kind - 1]);
  name[0] = static_cast<char>(std::toupper(name[0]));
  return name;
}

bool must_encode(unsigned char c) {
  // The comparisons catch NUL before strchr sees it, which would match it with the end of its own
  // string. "/" is not listed, so a path keeps its separators. "%" is, so a file name holding
  // "%41" becomes "%2541" and decodes to "%41" again, not to "A".
  return c >= 0x80 || c < 0x20 || c == 0x7F || std::strchr(" \"#%<>?[]^`{|}", c) != nullptr;
}

bool is_unreserved(char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~", c); }
bool is_sub_delim(char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks one component: each character allowed by `allowed` or a complete percent escape.
template <class Allowed>
std::optional<std::string> check_component(std::string_view uri, std::size_t begin, std::size_t end, Allowed allowed,
                                           std::string_view what) {
  for (std::size_t i = begin; i < end; ++i) {
    const char c = uri[i];
    if (c == '%') {
      // Both hex digits must lie before `end`, so an escape cannot borrow characters from the next
      // component: "%4" followed by "?" is a fault in the path.
      if (i + 2 >= end || hex_value(uri[i + 1]) < 0 || hex_value(uri[i + 2]) < 0) {
        return fmt::format("invalid percent-encoding in {} at position {}", what, i);
      }
      i += 2;
    } else if (!allowed(c)) {
      return fmt::format("invalid character '{}' in {} at position {}", c, what, i);
    }
  }
  return std::nullopt;
}

}  // namespace

// Cuts the text at its delimiters from left to right and returns the first fault met. A scheme is
// required, so a bare "/a/b" fails.
std::optional<std::string> uri_syntax_error(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(uri[0]))) {
    return "missing or invalid scheme";
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = uri[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return fmt::format("invalid character '{}' in scheme at position {}", c, i);
    }
  }
  auto pchar = [](char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '/'; };
  std::size_t path_begin = colon + 1;
  if (uri.substr(colon + 1, 2) == "//") {
    const std::size_t authority_begin = colon + 3;
    const std::size_t authority_end = std::min(uri.find_first_of("/?#", authority_begin), uri.size());
    std::size_t host_begin = authority_begin;
    if (const auto at = uri.substr(0, authority_end).rfind('@');
        at != std::string_view::npos && at >= authority_begin) {
      if (auto fault = check_component(
              uri, authority_begin, at, [](char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':'; },
              "userinfo")) {
        return fault;
      }
      host_begin = at + 1;
    }
    std::size_t host_end = authority_end;
    if (const auto port = uri.substr(0, authority_end).rfind(':');
        port != std::string_view::npos && port >= host_begin) {
      for (std::size_t i = port + 1; i < authority_end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(uri[i]))) return fmt::format("invalid port at position {}", i);
      }
      host_end = port;
    }
    if (auto fault = check_component(
            uri, host_begin, host_end, [](char c) { return is_unreserved(c) || is_sub_delim(c); }, "host")) {
      return fault;
    }
    path_begin = authority_end;
  }
  const std::size_t path_end = std::min(uri.find_first_of("?#", path_begin), uri.size());
  if (auto fault = check_component(uri, path_begin, path_end, pchar, "path")) return fault;
  auto query_char = [&](char c) { return pchar(c) || c == '?'; };
  if (path_end < uri.size()) {
    // When the path ends at "#", the search must start on that very character; after "?" it starts
    // one further. In "x:/a?q#f" path_end is 4 and fragment 6, so the query is "q" and the
    // fragment "f".
    const std::size_t fragment = std::min(uri.find('#', path_end + (uri[path_end] == '?' ? 1 : 0)), uri.size());
    if (uri[path_end] == '?') {
      if (auto fault = check_component(uri, path_end + 1, fragment, query_char, "query")) return fault;
    }
    if (fragment < uri.size()) {
      if (auto fault = check_component(uri, fragment + 1, uri.size(), query_char, "fragment")) return fault;
    }
  }
  return std::nullopt;
}

LspResult<std::string> path_to_uri(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  // Encoding works on the bytes of valid UTF-8, so one character may give several escapes: "é" is
  // C3 A9 and becomes "%C3%A9".
  const std::string text = utils::to_valid_utf8(ec ? path.native() : canonical.native());
  std::string uri = "file://";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (must_encode(c)) {
      uri += fmt::format("%{:02X}", c);
    } else {
      uri += ch;
    }
  }
  // must_encode leaves a backslash as it is and the path check refuses it, so a path containing
  // one ends here with InvalidPath.
  if (auto fault = uri_syntax_error(uri)) {
    return std::unexpected(LspError::invalid_path(fmt::format("Failed to create URI: {}", *fault)));
  }
  return uri;
}

std::string uri_to_path(std::string_view uri) {
  // Text without the prefix is taken whole and goes through the same decoding.
  const std::string_view rest = uri.starts_with("file://") ? uri.substr(7) : uri;
  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // An escape that is cut short or has a non-hex digit is kept literally, so "100%" stays
    // "100%".
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else {
      decoded += rest[i];
    }
  }
  return utils::is_valid_utf8(decoded) ? decoded : std::string(rest);
}

std::string symbol_kind_name(std::int32_t kind) { return kind_name(kSymbolKinds, kind, "SymbolKind"); }
std::string completion_kind_name(std::int32_t kind) { return kind_name(kCompletionKinds, kind, "CompletionItemKind"); }
std::int32_t parse_symbol_kind(std::string_view name) { return parse_kind(kSymbolKinds, name).value_or(13); }
std::optional<std::int32_t> parse_completion_kind(std::string_view name) { return parse_kind(kCompletionKinds, name); }

std::string marked_string_to_string(MarkedString marked) {
  if (auto* plain = std::get_if<std::string>(&marked)) return std::move(*plain);
  const auto& code = std::get<LanguageString>(marked);
  return fmt::format("```{}\n{}\n```", code.language, code.value);
}

// Finds the line by counting "\n", then walks its characters until `character` units are used up.
// "\r" counts as an ordinary character, so in "ab\r\n" a too large character lands at 3, behind
// the "\r".
std::size_t position_to_byte_offset(std::string_view text, std::uint32_t line, std::uint32_t character) {
  std::size_t offset = 0;
  for (std::uint32_t seen = 0; seen < line; ++seen) {
    const auto newline = text.find('\n', offset);
    if (newline == std::string_view::npos) return text.size();
    offset = newline + 1;
  }
  std::uint32_t units = 0;
  // The callbacks have no return value to end the scan with, so this flag makes them ignore what
  // follows; without it, characters of later lines would still move `reached`.
  bool stop = false;
  const std::string_view rest = text.substr(offset);
  std::size_t reached = 0;
  utils::scan_utf8(
      rest,
      [&](std::size_t at, std::size_t length) {
        if (stop || units >= character || rest[at] == '\n') {
          stop = true;
          return;
        }
        // A character of four bytes is a surrogate pair in UTF-16. A position inside the pair
        // moves past the whole character: in "a😀b" both 2 and 3 give byte 5, never the middle of
        // the sequence.
        units += length == 4 ? 2 : 1;
        reached = at + length;
      },
      [&](std::size_t at, std::size_t length) {
        if (stop || units >= character) {
          stop = true;
          return;
        }
        // A malformed sequence counts as one unit, whatever its length in bytes.
        ++units;
        reached = at + length;
      });
  return offset + reached;
}

}  // namespace larkspindle::lsp
