// What the harnesses share: quiet logs, a fatal check that libFuzzer records as a crash, and the
// input split into a leading selector byte and the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/log.hpp"

namespace larkspindle::fuzz {

// The program's warnings about bad input are expected here by the million.
inline void quiet_logs() {
  log::process_sink()->set_sinks({});
  spdlog::set_level(spdlog::level::off);
}

// A broken promise of the code under test: printed, then abort() so that libFuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void check(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

struct Selected {
  std::uint8_t selector = 0;
  std::string_view rest;
};

// The first byte picks a mode or a table row; the remaining bytes are the input proper.
inline Selected select(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  return {data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

}  // namespace larkspindle::fuzz
