// How file names map to the languages of the registry (core/model/language_registry.hpp), and how
// each is handled.
//
// Detection order for a file path (detect_language), first hit wins:
//   1. the file name's stem and extension (detect_language_from_filename; "m" files whose stem
//      names Objective-C are "objc"; a ".h" file is "objc", "cpp" or "c" as its text decides,
//      cpp_header.hpp, else as the tree's other sources do, header_language_of_tree);
//   2. the extension alone; an unknown one is a provisional Error::UnsupportedLanguage carrying
//      the extension as written;
//   3. without an extension: the lower-cased stem as a special file name ("makefile", ...), again
//      after stripping leading "test_", then "example_", then "sample_" repetitions; else the
//      provisional Error::Generic "Could not detect file extension";
//   4. a provisional error is dropped for an extension of exactly "m" whose text has
//      "@interface", "@implementation" or "#import" in its first 4096 bytes: "objc".
// So any extension beats a special name (Dockerfile.dev is unsupported "dev"), and dot-files such
// as .gitignore are not recognised.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/processing/scanner.hpp"

namespace larkspindle::parser {

// One entry of a lookup table: a lower-case key without leading dot, and its language.
struct LanguageKey {
  std::string_view key;       // e.g. "jsx" or "gnumakefile"
  std::string_view language;  // e.g. "javascript" or "make"
};

// The registry's extensions and special file names (counted in language_tables.hpp), in its row order.
std::span<const LanguageKey> extension_table();
std::span<const LanguageKey> file_name_table();

// The language of an extension (without its dot), matched after full Unicode lower-casing.
std::optional<std::string> extension_to_language(std::string_view extension);

// The language of a special file name, matched whole after lower-casing ("makefile" -> "make").
std::optional<std::string> filename_to_language(std::string_view file_name);

// Step 1 of the detection order on the path's last component.
std::optional<std::string> detect_language_from_filename(const std::filesystem::path& path);

// A file's language, and whether the tree's sources decided it rather than its name or text.
struct DetectedLanguage {
  std::string name;
  bool from_tree = false;
};

// The whole detection order; `text` is the file's content (read for ".h" headers and step 4).
// `header_language`: what the tree gives a ".h" header whose text decides neither way.
Result<DetectedLanguage> detect_language_in_tree(const std::filesystem::path& path, std::string_view text,
                                                 std::string_view header_language);
// As detect_language_in_tree for a file on its own, whose header language is "c".
Result<std::string> detect_language(const std::filesystem::path& path, std::string_view text);

// Whether a lower-case extension is that of the headers C and C++ share ("h"), whose language
// their text, else their tree, decides.
bool is_shared_header_extension(std::string_view extension);

// Whether the file at `path` is a header by its extension, one of a registry row's `headers`
// (case aside): what it defines and includes is that of every file including it, where a source
// file's is its own translation unit's.
bool is_header_file(std::string_view path);

// The language a tree gives its ".h" headers whose text decides neither way: "cpp" when it has
// C++ sources (the extensions of the registry's cpp row) and no C sources (its c row's, the
// shared header's aside), else "c".
std::string_view header_language_of_tree(std::span<const processing::FileEntry> files);

// The registry's prose languages ("markdown"): split into heading sections instead of parsed.
bool is_prose_language(std::string_view language);
// The registry's whole-file and prose languages, recorded without parsing: json, yaml, toml, xml,
// css, scss, cmake, make, dockerfile, gitignore, ini, markdown (prose wins for markdown).
bool is_simple_file_language(std::string_view language);

}  // namespace larkspindle::parser
