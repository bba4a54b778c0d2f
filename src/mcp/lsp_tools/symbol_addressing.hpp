// Symbol-name addressing: a client that knows a symbol's name but not its position passes "name"
// (with an optional "entity_type" and "file_path" hint); the name is looked up in the code index,
// one entity is chosen, and its identifier is found in the source file near the indexed line. The
// position is written into the arguments as "file_path", "line" and "character", so the tool then
// runs exactly as if the client had given it.
//
// The protocol counts characters in UTF-16 code units while the index and the file search count
// bytes, so the byte offset is converted to UTF-16 units of its line before it is written.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/database.hpp"
#include "core/model/entity.hpp"
#include "mcp/core_module/arguments.hpp"

namespace larkspindle::mcp::lsp_tools {

inline constexpr std::uint64_t kSymbolCandidateLimit = 50;

// Rewrites `arguments` in place when it holds a string "name" and not both "line"
// and "character" as non-negative integers. Fails with the message the tool answers:
// "symbol lookup failed for '{}': {}", "no indexed symbol named '{}'{}. Run scan_codebase first,
// or pass explicit line/character." or, when the file no longer holds the name where the index
// places it, "symbol '{}' is not at {}:{} where the index places it ..."; the arguments are then
// unchanged.
std::expected<void, std::string> resolve_symbol_args(const db::Database& database, Arguments& arguments);

// The first candidate that fits the type and the hint, else the first that fits the type, else the
// first of all; none only for an empty list. The type matches ignoring ASCII case; the hint matches
// as a plain suffix of the stored path or by equal last path components ("/" or "\").
const model::Entity* pick_symbol(const std::vector<model::Entity>& candidates,
                                 const std::optional<std::string>& entity_type,
                                 const std::optional<std::string>& path_hint);

// A file's lines: split at "\n", a "\r" before it dropped, no extra line after a final "\n".
std::vector<std::string_view> split_source_lines(std::string_view text);

struct LocatedIdentifier {
  std::uint32_t line = 0;
  std::uint32_t byte_offset = 0;  // within the line
};

// The first whole-word occurrence of `identifier` on `line`, else on one of the next three lines,
// else on the line before, each searched from its start: the index may place an entity after its
// name (a constant holding an arrow function starts at the function, which may begin on the next
// line). Word bytes are ASCII letters, digits and "_".
std::optional<LocatedIdentifier> locate_identifier(const std::vector<std::string_view>& lines, std::uint32_t line,
                                                   std::string_view identifier);

// The UTF-16 code units of the first `byte_offset` bytes of `line` (bytes past its end count one each).
std::uint32_t utf16_column(std::string_view line, std::uint32_t byte_offset);

}  // namespace larkspindle::mcp::lsp_tools
