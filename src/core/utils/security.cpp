/*
 * Hashes bytes with XXH3-64, streamed from a descriptor or in one call; both end in the same
 * formatting, so equal content gives equal text.
 */
#include "core/utils/security.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <xxhash.h>

namespace larkspindle::utils {

namespace {
// Zero-padded to a fixed width: 0x1f gives "000000000000001f".
std::string hex16(XXH64_hash_t value) { return fmt::format("{:016x}", value); }
}  // namespace

Result<std::string> compute_file_hash(int fd) {
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
  XXH3_64bits_reset(state.get());
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so trying again skips and repeats
      // nothing.
      if (errno == EINTR) continue;
      return std::unexpected(Error(IoError::last()));
    }
    if (n == 0) break;
    XXH3_64bits_update(state.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  return hex16(XXH3_64bits_digest(state.get()));
}

std::string hash_bytes(std::string_view bytes) { return hex16(XXH3_64bits(bytes.data(), bytes.size())); }

}  // namespace larkspindle::utils
