/*
 * Draws a transfer's progress from a running byte count on one terminal line. The constructor
 * shows the bar at once, advance redraws it no more than once in 100 ms, and finish_and_clear
 * ignores that limit, fills the bar and removes it.
 */
#include "core/embeddings/progress_bar.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace larkspindle::embeddings {

namespace {
constexpr std::size_t kBarCells = 40;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
}  // namespace

// Divides by 1024 until the value is below 1024 or the unit is PiB: 1572864 becomes 1536 KiB, then
// "1.50 MiB".
std::string human_bytes(std::uint64_t bytes) {
  constexpr std::array<const char*, 5> units = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", value, units[unit]);
}

ProgressBar::ProgressBar(std::string message, std::uint64_t total_bytes)
    : visible_(::isatty(STDERR_FILENO) == 1), message_(std::move(message)), total_(total_bytes) {
  draw();
}

void ProgressBar::advance(std::uint64_t bytes) {
  done_ += bytes;
  if (std::chrono::steady_clock::now() - last_draw_ >= kRedrawEvery) draw();
}

void ProgressBar::finish_and_clear() {
  done_ = total_;
  draw();
  if (!visible_) return;
  std::fputs("\r\x1b[2K", stderr);
  std::fflush(stderr);
}

void ProgressBar::draw() {
  last_draw_ = std::chrono::steady_clock::now();
  if (!visible_) return;
  // Capped at the total, since the unsigned total_ - done below would wrap if more bytes arrived
  // than announced.
  const std::uint64_t done = done_ < total_ ? done_ : total_;
  const auto filled = static_cast<std::size_t>(total_ == 0 ? kBarCells : done * kBarCells / total_);
  std::string bar(filled, '=');
  // At 50 of 100 bytes: 20 '=', one '>', 19 '-'. A full bar has no '>'.
  if (filled < kBarCells) {
    bar += '>';
    bar.append(kBarCells - filled - 1, '-');
  }
  const auto elapsed = std::chrono::duration<double>(last_draw_ - started_).count();
  const auto eta_seconds =
      done == 0 ? 0
                : static_cast<std::uint64_t>(elapsed * static_cast<double>(total_ - done) / static_cast<double>(done));
  fmt::print(stderr, "\r{} [{}] {}/{} ({}s)", message_, bar, human_bytes(done), human_bytes(total_), eta_seconds);
  std::fflush(stderr);
}

}  // namespace larkspindle::embeddings
