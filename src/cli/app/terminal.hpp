// Small terminal pieces for commands that talk to a person: styled text (only on a terminal and
// never under NO_COLOR), a spinner on standard error and a single-key yes/no question.
#pragma once

#include <fmt/color.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cli/app/cli_error.hpp"

namespace larkspindle::cli {

// Whether styles are written to `stream`: it is a terminal and `no_color` (the value of NO_COLOR,
// when set) is unset or empty.
bool colours_enabled(std::FILE* stream, std::optional<std::string_view> no_color);
// The same with NO_COLOR as the environment holds it.
bool colours_enabled(std::FILE* stream);

// `text` wrapped in `style` when `coloured`, else unchanged.
std::string styled(std::string_view text, fmt::text_style style, bool coloured);

// Whole lines on standard output, styled when standard output takes colours.
class Terminal {
 public:
  Terminal() : coloured_(colours_enabled(stdout)) {}
  std::string style(std::string_view text, fmt::text_style style) const { return styled(text, style, coloured_); }
  // Writes the text and a line end, flushed; an I/O error when that fails.
  CliResult<void> line(std::string_view text) const;

 private:
  bool coloured_;
};

// A spinner ticking every 100 ms on standard error while the command works: "{frame} {message}"
// with the frame in cyan. Nothing is drawn when standard error is not a terminal. Dropped without
// `finish`, it clears its line. Lines written through `write_past_spinner` meanwhile appear above it.
class Spinner {
 public:
  explicit Spinner(std::string message);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Stops and leaves `message` on its line.
  void finish(std::string_view message);
  // Stops and removes its line.
  void clear();

 private:
  friend void write_past_spinner(const std::function<void()>& write);
  void stop(std::string_view final_line);
  void draw(std::string_view frame);

  bool visible_;
  bool coloured_;
  std::string message_;
  std::string shown_;  // the line last drawn, drawn again after a line written past it
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = true;
  std::thread ticker_;
};

// Runs `write`, which writes whole lines on standard error (a log line), so that they do not mix
// with the spinner on screen: its line is cleared first and drawn again below them.
void write_past_spinner(const std::function<void()>& write);

// Asks `question` on standard error and waits for one key: y or n, Enter for `default_yes`. Fails
// when standard error or standard input is not a terminal.
CliResult<bool> confirm(std::string_view question, bool default_yes);

}  // namespace larkspindle::cli
