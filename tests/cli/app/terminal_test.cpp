/*
 * Runs the spinner and logger in a child process attached to a pseudo-terminal, then replays the
 * bytes it wrote through a small screen model, so the test compares what a user would see.
 */
#include "cli/app/terminal.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/app/logging.hpp"
#include "core/log.hpp"

namespace larkspindle::cli {
namespace {

// The lines a terminal shows for `bytes`: carriage return, erase-line and line feed are applied,
// other escape sequences dropped.
std::vector<std::string> screen_lines(const std::string& bytes) {
  // Starting with one empty line means output ending in a line feed yields a last empty entry.
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Skips parameter bytes up to the final byte, 0x40 to 0x7e. For "\x1b[2K" that is the K,
      // three past the escape.
      std::size_t end = i + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
      if (bytes.compare(i, end - i + 1, "\x1b[2K") == 0) lines.back().clear();
      i = end;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      auto& line = lines.back();
      // After a carriage return, characters overwrite: "abc\rX" shows "Xbc".
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  return lines;
}

// Runs `body` in a child whose standard error is a terminal and answers what that terminal received.
template <typename Body>
std::string terminal_output_of(Body body) {
  int controller = -1;
  int terminal = -1;
  if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(controller);
    ::dup2(terminal, STDERR_FILENO);
    ::setenv("NO_COLOR", "1", 1);
    body();
    // Leaves without running exit handlers or static destructors inherited from the test process.
    std::_Exit(0);
  }
  ::close(terminal);
  std::string received;
  char buffer[4096];
  // Reading ends once no process holds the terminal side, so the parent must close its copy first.
  // Draining before waitpid keeps the child from blocking on a full buffer.
  for (ssize_t got; (got = ::read(controller, buffer, sizeof buffer)) > 0;) received.append(buffer, got);
  ::close(controller);
  int status = 0;
  ::waitpid(child, &status, 0);
  return received;
}

TEST(SpinnerTest, LogLinesAppearWholeAboveTheSpinner) {
  const auto lines = screen_lines(terminal_output_of([] {
    install_logging({.verbose = false, .no_color = "1"});
    Spinner spinner("Working...");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // a few frames drawn first
    log::get("larkspindle_test")->warn("written past the spinner");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    spinner.finish("Done");
  }));
  ASSERT_EQ(lines.size(), 3U) << ::testing::PrintToString(lines);
  // Matches the century of the year, so it holds through 2099.
  EXPECT_TRUE(lines[0].starts_with("20")) << lines[0];  // the timestamp opens the line
  EXPECT_TRUE(lines[0].ends_with(" WARN larkspindle_test: written past the spinner")) << lines[0];
  EXPECT_EQ(lines[1], "  Done");
  EXPECT_EQ(lines[2], "");
}

}  // namespace
}  // namespace larkspindle::cli
