// File content hashing for incremental indexing.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace larkspindle::utils {

// XXH3-64 (seed 0) of an open descriptor's bytes, from its current offset to its end, as 16
// lower-case hexadecimal digits. Streams the file in 64 KiB reads, so memory stays constant
// whatever its size. Fails with Error::Io.
Result<std::string> compute_file_hash(int fd);

// The same hash text for bytes already in memory.
std::string hash_bytes(std::string_view bytes);

}  // namespace larkspindle::utils
