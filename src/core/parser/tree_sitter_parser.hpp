// The parser front: one file in, one ParsedFile out.
//
// parse_file: refuse a path that is not UTF-8; read under the size limits; detect the language;
// then, on a "ts-parse" thread with a 256 MiB stack, parse_content. parse_content picks one road
// by language:
//   prose ("markdown")       heading sections, no tree;
//   simple file (json, ...)  the file record alone, no tree;
//   tree-sitter (the rest)   parse; extract; drop decorators unless kept; Svelte and Vue scripts;
//                            call sites and in-file calls; clean; validate; stable ids; the tree
//                            is kept, with its imports, each entity's call sites and the lines
//                            the default build leaves out.
// An error means nothing of the file is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/parser_cache.hpp"
#include "core/parser/relations/call_sites.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/parser/relations/left_out_lines.hpp"
#include "core/parser/ts_handles.hpp"
#include "core/processing/file_read.hpp"

namespace larkspindle::parser {

struct ParserSettings {
  std::size_t parser_cache_capacity = 50;     // grammar handles kept
  std::uint64_t mmap_threshold = 10'485'760;  // files above this many bytes are memory-mapped
  bool enable_cleaning = true;
  bool enable_validation = true;
  bool drop_invalid_entities = true;  // with validation: remove invalid entities and their edges
  bool keep_decorators = false;
  std::uint64_t parse_budget_base_micros = kParseBudgetBaseMicros;  // see parse_within_budget
};

// Everything one parse produced; owns all of it. Move-only (the tree).
struct ParsedFile {
  model::FileInfo file_info;  // of the file read: size and checksum of its bytes, decoded or not
  std::vector<model::Entity> entities;  // extraction order; Svelte and Vue script entities last
  std::vector<model::Relationship> relationships;
  std::string source;               // the parsed text
  TsTreePtr tree;                   // tree-sitter road only
  std::vector<ImportInfo> imports;  // tree-sitter road only: traverse_for_imports of the tree
  // Tree-sitter road only: per entity, in the same order, the call sites its code holds.
  std::vector<std::vector<CallSite>> call_sites;
  LeftOutLines left_out_lines;  // tree-sitter road only: those of a C-family file (left_out_lines.hpp)
  // The language is the tree's header language: a ".h" header whose text decides neither way.
  bool language_from_tree = false;
};

// XXH3-64 (seed 0) of `text` as 16 lower-case hex digits; equals the indexing run's content hash.
std::string compute_checksum(std::string_view text);

// Whether parse_file reads a file so named whatever its text: its name gives a language that is
// split into sections, recorded whole, or parsed by a grammar built in. Reads nothing; false for a
// name whose language only the text can give (".m" files).
bool parses_by_name(const std::filesystem::path& path);

// Removes, with a warning each, relationships from an entity to itself and those whose metadata
// is a boolean, number or string (absent, null, arrays and objects are fine); keeps the order.
void remove_invalid_relationships(std::vector<model::Relationship>& relationships);

// Immutable after creation; copies share the grammar cache and are what travels to worker threads.
class TreeSitterParser {
 public:
  // Never fails today; callers treat it as fallible.
  static Result<TreeSitterParser> create(const ParserSettings& settings = {});

  // Reads, detects and parses one file the scan of `root` listed, opened beneath the root through
  // no link (ScannedRoot::open); blocks the calling thread until the parse thread is done. Safe to
  // call from many threads at once. `header_language`: what the file's tree gives a ".h" header
  // whose text decides neither way (header_language_of_tree).
  Result<ParsedFile> parse_file(const processing::ScannedRoot& root, const std::filesystem::path& path,
                                std::string_view header_language) const;

  // Parses `content` as `language` on the calling thread; `path` only labels the result.
  Result<ParsedFile> parse_content(std::string_view content, std::string_view language,
                                   const std::filesystem::path& path) const;

  const ParserSettings& settings() const { return settings_; }
  const std::shared_ptr<ParserCache>& cache() const { return cache_; }

 private:
  explicit TreeSitterParser(const ParserSettings& settings);

  Result<ParsedFile> parse_content_large_stack(std::string_view content, std::string_view language,
                                               const std::filesystem::path& path) const;
  Result<ParsedFile> parse_tree(std::string_view content, std::string_view language,
                                const std::filesystem::path& path) const;

  std::shared_ptr<ParserCache> cache_;
  ParserSettings settings_;
};

}  // namespace larkspindle::parser
