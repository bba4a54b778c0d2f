/*
 * Makes, prints, parses and hashes 16-byte UUIDs. Random ids are taken from a per-thread buffer
 * that is refilled from the system when it runs out or when the fork counter has moved since the
 * last fill. Name-based ids and text output go through Boost, while parsing strips a prefix or
 * braces and leaves the digits to one shared reader.
 */
#include "core/model/ids.hpp"

#include <pthread.h>
#include <sys/random.h>
#include <xxhash.h>

#include <array>
#include <atomic>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace larkspindle::model {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hyphenated (8-4-4-4-12) form or the 32 digits alone.
std::optional<Uuid> parse_plain(std::string_view text) {
  // Length alone picks the form: 32 digits plus four hyphens make 36.
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  Uuid id{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_digit(text[i]);
    if (v < 0) return std::nullopt;
    // The high digit comes first: "a" leaves 0x0a, then "b" shifts it to make 0xab. Hyphens don't
    // advance nibble, so both forms fill exactly 16 bytes.
    id.data[nibble / 2] = static_cast<std::uint8_t>((id.data[nibble / 2] << 4) | v);
    ++nibble;
  }
  return id;
}

// Bumped in a forked child, so that parent and child never hand out the same buffered bytes.
std::atomic<std::uint64_t> fork_generation{0};

std::uint64_t current_fork_generation() {
  // The static initialiser registers the handler once per process, even when threads race here.
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  return fork_generation.load(std::memory_order_relaxed);
}

// The system's random bytes, fetched a page at a time: one system call per id cost more than
// making the row the id is for.
class RandomBytes {
 public:
  void take(std::uint8_t* out, std::size_t count) {
    const std::uint64_t generation = current_fork_generation();
    // Leftover bytes too few for the request are discarded. count must not exceed the buffer's
    // 4096 bytes; at 16 bytes an id, one fill serves 256 ids.
    if (generation != generation_ || used_ + count > bytes_.size()) refill(generation);
    std::memcpy(out, bytes_.data() + used_, count);
    used_ += count;
  }

 private:
  void refill(std::uint64_t generation) {
    std::size_t filled = 0;
    while (filled < bytes_.size()) {
      // getrandom may deliver less than asked or be interrupted by a signal, hence the loop.
      const ssize_t got = ::getrandom(bytes_.data() + filled, bytes_.size() - filled, 0);
      if (got > 0) {
        filled += static_cast<std::size_t>(got);
      } else if (got < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "getrandom");  // as the library's generator did
      }
    }
    // Set only after a complete fill, so a throw above leaves the buffer due for another refill.
    used_ = 0;
    generation_ = generation;
  }

  std::array<std::uint8_t, 4096> bytes_{};
  // Starts as used up, which forces a fill on the first take.
  std::size_t used_ = bytes_.size();
  std::uint64_t generation_ = 0;
};

}  // namespace

Uuid new_uuid_v4() {
  thread_local RandomBytes random;
  Uuid id{};
  random.take(id.data, sizeof id.data);
  // Keeps the low four random bits: 0xB7 becomes 0x47.
  id.data[6] = static_cast<std::uint8_t>((id.data[6] & 0x0F) | 0x40);  // version 4
  id.data[8] = static_cast<std::uint8_t>((id.data[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

Uuid uuid_v5(const Uuid& name_space, std::string_view name) {
  boost::uuids::name_generator_sha1 generator(name_space);
  return generator(name.data(), name.size());
}

std::string uuid_to_text(const Uuid& id) { return boost::uuids::to_string(id); }

std::optional<Uuid> parse_uuid(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  if (text.starts_with(urn)) {
    text.remove_prefix(urn.size());
    // After the prefix only the hyphenated form is accepted, without braces.
    return text.size() == 36 ? parse_plain(text) : std::nullopt;
  }
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  return parse_plain(text);
}

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  return static_cast<std::size_t>(XXH3_64bits(id.data, sizeof id.data));
}

}  // namespace larkspindle::model
