// Grammar handles cached by the name they were asked for, and fresh parsers set to them.
#pragma once

#include <tree_sitter/api.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"
#include "core/parser/ts_handles.hpp"

namespace larkspindle::parser {

// A bounded map from language name (exactly as asked for: "Rust" and "rust" are two entries) to
// grammar handle. Safe to share between threads; one cache serves a whole indexing run. Parsers
// are never stored: each get_parser call makes a new one for the caller alone.
class ParserCache {
 public:
  explicit ParserCache(std::size_t capacity);

  // The grammar for `name`, loaded through the registry on a miss. A failed name is not
  // remembered. Fails with Error::UnsupportedLanguage "{name}: {registry message}".
  Result<const TSLanguage*> get_language(std::string_view name);

  // A new parser set to the grammar for `name`. Fails as get_language does, or with
  // Error::Parser "Failed to set language '{name}': Incompatible language version ..." for a
  // grammar whose ABI the runtime does not accept.
  Result<TsParserPtr> get_parser(std::string_view name);

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, const TSLanguage*> entries_;
};

// The tree of `text` parsed by `parser`, or Error::Parser when the parse runs past its time
// budget: on some broken inputs tree-sitter's error recovery grows without end (a 683-byte Kotlin
// file holding a few replacement characters ran for minutes and took gigabytes), so a parse gets
// `base_micros` plus kParseBudgetPerMiBMicros for each MiB of text. The default base,
// kParseBudgetBaseMicros, is far above what any real file needs. The runtime's progress callback
// keeps the budget, but it never runs inside a grammar's external scanner, which can loop (the
// Kotlin one did at the end of input): the parse runs on a thread of its own holding the text and
// the parser, waited for kParseStallGrace past the budget, and a parse still running
// then fails the same way, left to its thread (works_left_running() counts them). The other
// failures are told apart: "Parsing without a language set" and "Parsing was cancelled before it
// finished" (a cancellation flag set on the parser). The parser is spent either way.
inline constexpr std::uint64_t kParseBudgetBaseMicros = 5'000'000;
inline constexpr std::uint64_t kParseBudgetPerMiBMicros = 1'000'000;
inline constexpr std::chrono::seconds kParseStallGrace{1};
Result<TsTreePtr> parse_within_budget(TsParserPtr parser, std::string text, std::uint64_t base_micros);

// Succeeds when the runtime can load a grammar of ABI version `abi` (13 to 15 for tree-sitter
// 0.25); otherwise the Error::Parser of get_parser for `name`.
Result<void> check_language_version(std::string_view name, std::uint32_t abi);

}  // namespace larkspindle::parser
