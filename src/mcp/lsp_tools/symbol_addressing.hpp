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
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/database.hpp"
#include "core/model/entity.hpp"
#include "lsp/results/records.hpp"
#include "mcp/core_module/arguments.hpp"

namespace larkspindle::mcp::lsp_tools {

inline constexpr std::uint64_t kSymbolCandidateLimit = 50;

// What a call by name does with the symbol: a tool that edits files never acts on a guess.
enum class NameUse { read, edit };

// What narrows the candidates of a name besides the name itself.
struct SymbolHints {
  std::optional<std::string> entity_type;  // the type tag, ignoring ASCII case
  std::optional<std::string> path;         // a suffix or the last component of the stored path
  std::optional<std::uint32_t> line;       // 0-based, within the entity's lines
  std::vector<std::string> parents;        // "Dep.track" gives {"Dep"}, "a::B::f" gives {"a", "B"}
};

// The names of the scopes a candidate stands in, innermost first (search::scope_chain).
using Scopes = std::function<std::vector<std::string>(const model::Entity&)>;

struct SymbolChoice {
  const model::Entity* chosen = nullptr;      // none only when no candidate fits the parents given
  std::vector<const model::Entity*> fitting;  // every candidate the choice was made among, in order
};

// The first candidate that fits every hint; failing that, the line hint is dropped, then the path
// hint, then the type (a hint that fits nothing steers nothing). The parents must fit: they are
// part of the name. `fitting` holds every candidate of the pass that chose.
SymbolChoice choose_symbol(const std::vector<model::Entity>& candidates, const SymbolHints& hints,
                           const Scopes& scopes);

// The same without line or parents: the first candidate that fits the type and the hint, else the
// first that fits the type, else the first of all; none only for an empty list. The hint matches
// as a plain suffix of the stored path or by equal last path components ("/" or "\").
const model::Entity* pick_symbol(const std::vector<model::Entity>& candidates,
                                 const std::optional<std::string>& entity_type,
                                 const std::optional<std::string>& path_hint);

// Whether the language server takes these places of one file (0-based lines, UTF-16 characters)
// for one symbol, as overloads of one method may be.
using SameSymbol = std::function<bool(const std::string& file_path, const std::vector<lsp::tools::Position2D>& places)>;

// Rewrites `arguments` in place when it holds a string "name" and not both "line" and "character"
// as non-negative integers. Only candidates inside `workspace` count; their files alone are read.
// A "line" given alone narrows the candidates, as a parent before the name does ("Dep.track").
// When several candidates fit, an edit fails listing them (the arguments unchanged) unless they are
// overloads that `same_symbol` takes for one symbol, all of one kind in one parent of one file: it
// then goes on with the first. A read goes on with the first: the success value is then the note
// telling how many others fit and how to reach them. Fails with the message the tool answers:
// "symbol lookup failed for '{}': {}", "no indexed symbol named '{}'{}. Run scan_codebase first,
// or pass explicit line/character.", "symbol '{}' is not at {}:{} where the index places it ..." or
// the list of an ambiguous edit, which suggests a qualified name only where it differs from the
// name asked with.
std::expected<std::optional<std::string>, std::string> resolve_symbol_args(
    const db::Database& database, std::span<const std::filesystem::path> workspace, Arguments& arguments, NameUse use,
    std::string_view tool, const SameSymbol& same_symbol = {});

// A file's lines: split at "\n", a "\r" before it dropped, no extra line after a final "\n".
std::vector<std::string_view> split_source_lines(std::string_view text);

// The first whole-word occurrence of `identifier` in `line` at or after the byte `from` (word bytes
// are ASCII letters, digits and "_"); none, too, when `from` falls inside a character.
std::optional<std::size_t> find_word(std::string_view line, std::size_t from, std::string_view identifier);

struct LocatedIdentifier {
  std::uint32_t line = 0;
  std::uint32_t byte_offset = 0;  // within the line
};

// The first whole-word occurrence of `identifier` on `line`, else on one of the next three lines,
// else on the line before, each searched from its start: the index may place an entity after its
// name (a constant holding an arrow function starts at the function, which may begin on the next
// line).
std::optional<LocatedIdentifier> locate_identifier(const std::vector<std::string_view>& lines, std::uint32_t line,
                                                   std::string_view identifier);

// The UTF-16 code units of the first `byte_offset` bytes of `line` (bytes past its end count one each).
std::uint32_t utf16_column(std::string_view line, std::uint32_t byte_offset);

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_source(const std::string& path);

// The identifier that the position `character` (UTF-16 units) of `line` touches: the run of ASCII
// letters, digits, "_", "$" and bytes beyond ASCII around it, or the one just before it; empty for none.
std::string_view identifier_at(std::string_view line, std::uint32_t character);

}  // namespace larkspindle::mcp::lsp_tools
