// Files no one maintains by hand: minified, bundled and vendored code that the scan's ignore rules
// (processing/file_filter.cpp) let through. The analyses leave them out, as what they would report
// of such a file (a thousand unused functions of a bundled library, a complexity no one wrote) is
// nothing its user can act on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::analysis {

// Lines longer than this on average are a minifier's, not a person's.
inline constexpr std::uint64_t kMaxMaintainedLineBytes = 500;

// What decides whether a file is maintained code.
struct FileFacts {
  std::string_view path;
  std::uint64_t size_bytes = 0;
  std::uint64_t line_count = 0;
  std::string_view opening;  // its first bytes, where they are read
};

// Whether a file is code a user maintains: not named as a minified or bundled script (`x.min.js`,
// `x-min.js`, `x.bundle.js`), with lines of kMaxMaintainedLineBytes or fewer on average, and not
// opening with the `/*!` banner a library keeps through the minifiers that copy it into other
// trees (a vendored jQuery; the opening is read of scripts only).
bool is_maintained_code(const FileFacts& file);

// The stored paths of the index's files that are not maintained code.
Result<std::unordered_set<std::string>> unmaintained_files(const db::ConnectionPool& pool);

}  // namespace larkspindle::analysis
