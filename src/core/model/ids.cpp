#include "core/model/ids.hpp"

#include <pthread.h>
#include <xxhash.h>

#include <atomic>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdint>
#include <optional>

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
    id.data[nibble / 2] = static_cast<std::uint8_t>((id.data[nibble / 2] << 4) | v);
    ++nibble;
  }
  return id;
}

}  // namespace

namespace {

// Bumped in a forked child, so that parent and child never go on from one generator state.
std::atomic<std::uint64_t> fork_generation{0};

std::uint64_t current_fork_generation() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  return fork_generation.load(std::memory_order_relaxed);
}

}  // namespace

Uuid new_uuid_v4() {
  // A generator per thread, seeded from the system's entropy, then drawing from its own state: a
  // system call per id cost more than making the row the id is for. Not thread-safe, hence one per
  // thread; seeded again after a fork.
  struct Seeded {
    std::uint64_t generation = current_fork_generation();
    boost::uuids::random_generator_mt19937 generator;
  };
  thread_local std::optional<Seeded> seeded;
  if (!seeded || seeded->generation != current_fork_generation()) seeded.emplace();
  return seeded->generator();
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
    return text.size() == 36 ? parse_plain(text) : std::nullopt;
  }
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  return parse_plain(text);
}

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  return static_cast<std::size_t>(XXH3_64bits(id.data, sizeof id.data));
}

}  // namespace larkspindle::model
