// A test opens a file as an indexing run opens a file it listed: beneath a scanned root (here the
// file's folder), through no symbolic link, refusing what is not a regular file.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/processing/file_read.hpp"

namespace larkspindle::testing {

// `path`, which names its folder, opened beneath that folder.
inline Result<processing::RegularFile> open_listed(const std::filesystem::path& path) {
  return processing::ScannedRoot(path.parent_path()).open(path);
}

// `path` parsed by `parser`, opened beneath its folder; `header_language` as parse_file takes it.
inline Result<parser::ParsedFile> parse_listed(const parser::TreeSitterParser& parser,
                                               const std::filesystem::path& path,
                                               std::string_view header_language = "c") {
  return parser.parse_file(processing::ScannedRoot(path.parent_path()), path, header_language);
}

}  // namespace larkspindle::testing
