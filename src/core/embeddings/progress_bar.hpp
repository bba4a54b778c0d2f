// A one-line download progress bar on standard error:
// "{msg} [{bar:40}] {bytes}/{total_bytes} ({eta})" with the fill characters "=>-". It is redrawn
// with a carriage return and erased with a cursor code, so it is drawn only where a terminal reads
// standard error; elsewhere (a log, a pipe) it writes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace larkspindle::embeddings {

class ProgressBar {
 public:
  ProgressBar(std::string message, std::uint64_t total_bytes);
  void advance(std::uint64_t bytes);
  // Draws the full bar, then erases the line.
  void finish_and_clear();

 private:
  void draw();

  bool visible_;
  std::string message_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_draw_{};
};

// "1.50 MiB", "512 B": binary units with two decimals.
std::string human_bytes(std::uint64_t bytes);

}  // namespace larkspindle::embeddings
