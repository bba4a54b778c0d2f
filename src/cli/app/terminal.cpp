/*
 * Puts styled lines on standard output, and a live spinner and a one-key question on standard
 * error. A spinner's thread draws under its own mutex and then the shared screen lock, which also
 * guards the pointer to the spinner on screen and the text it last drew. Stopping flips the
 * running flag, joins the thread and only then writes the final line, so no frame can land after
 * it. The question switches the terminal to raw input for its own duration and restores it on
 * every return.
 */
#include "cli/app/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "core/error.hpp"

namespace larkspindle::cli {

namespace {

constexpr std::array<std::string_view, 10> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr std::string_view kClearLine = "\r\x1b[2K";

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Standard input in raw mode (no echo, no line buffering) while it lives.
class RawInput {
 public:
  RawInput() {
    ok_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (!ok_) return;
    termios raw = saved_;
    // ISIG stays set, so Ctrl-C still raises its signal while a question waits. VMIN 1 with VTIME
    // 0 makes each read block until one byte is there.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ok_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawInput() {
    if (ok_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;
  bool ok() const { return ok_; }

 private:
  termios saved_{};
  bool ok_ = false;
};

// One spinner is on screen at a time; its draws and the lines written past it take turns here.
std::mutex screen_mutex;
Spinner* spinner_on_screen = nullptr;

CliError io_error(int err) { return CliError(IoError::from_errno(err).message()); }

}  // namespace

bool colours_enabled(std::FILE* stream, std::optional<std::string_view> no_color) {
  // An empty NO_COLOR counts as unset, so only a non-empty value turns colours off before the
  // terminal test.
  if (no_color && !no_color->empty()) return false;
  return ::isatty(::fileno(stream)) == 1;
}

bool colours_enabled(std::FILE* stream) {
  const char* no_color = std::getenv("NO_COLOR");
  return colours_enabled(stream, no_color ? std::optional<std::string_view>(no_color) : std::nullopt);
}

std::string styled(std::string_view text, fmt::text_style style, bool coloured) {
  if (!coloured) return std::string(text);
  return fmt::format(style, "{}", text);
}

CliResult<void> Terminal::line(std::string_view text) const {
  std::string whole(text);
  whole.push_back('\n');
  if (std::fwrite(whole.data(), 1, whole.size(), stdout) != whole.size() || std::fflush(stdout) != 0)
    return std::unexpected(io_error(errno));
  return {};
}

Spinner::Spinner(std::string message)
    : visible_(::isatty(STDERR_FILENO) == 1), coloured_(colours_enabled(stderr)), message_(std::move(message)) {
  if (!visible_) return;
  {
    const std::lock_guard screen(screen_mutex);
    spinner_on_screen = this;
  }
  // The thread holds mutex_ except while it waits, so it takes mutex_ first and screen_mutex
  // second. The wait ends after 100 ms or as soon as running_ turns false.
  ticker_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    for (std::size_t tick = 0; running_; ++tick) {
      draw(kFrames[tick % kFrames.size()]);
      wake_.wait_for(lock, kTick, [this] { return !running_; });
    }
  });
}

Spinner::~Spinner() { clear(); }

void Spinner::draw(std::string_view frame) {
  const std::lock_guard screen(screen_mutex);
  shown_ = fmt::format("{} {}", styled(frame, fmt::fg(fmt::terminal_color::cyan), coloured_), message_);
  write_stderr(fmt::format("{}{}", kClearLine, shown_));
}

// Only the first call acts: after finish, the destructor's clear finds running_ false and returns,
// which keeps the finished line. mutex_ must be released before the join, since the ticker needs
// it to wake and leave its loop. Without a terminal there is no thread and the final line is not
// written.
void Spinner::stop(std::string_view final_line) {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  if (!visible_) return;
  const std::lock_guard screen(screen_mutex);
  if (spinner_on_screen == this) spinner_on_screen = nullptr;
  write_stderr(fmt::format("{}{}", kClearLine, final_line));
}

void Spinner::finish(std::string_view message) { stop(fmt::format("  {}\n", message)); }

void Spinner::clear() { stop(""); }

// The screen lock is held while `write` runs and is not recursive, so `write` must not call this
// function or stop a spinner.
void write_past_spinner(const std::function<void()>& write) {
  const std::lock_guard screen(screen_mutex);
  if (spinner_on_screen == nullptr) return write();
  write_stderr(kClearLine);
  write();
  write_stderr(spinner_on_screen->shown_);
}

CliResult<bool> confirm(std::string_view question, bool default_yes) {
  if (::isatty(STDERR_FILENO) != 1 || ::isatty(STDIN_FILENO) != 1) return std::unexpected(CliError("not a terminal"));
  const bool coloured = colours_enabled(stderr);
  write_stderr(
      fmt::format("{} {} ", question, styled(default_yes ? "[Y/n]" : "[y/N]", fmt::emphasis::faint, coloured)));
  const RawInput raw;
  if (!raw.ok()) return std::unexpected(io_error(errno));
  for (;;) {
    char key = 0;
    const ssize_t got = ::read(STDIN_FILENO, &key, 1);
    // A signal that interrupts the read is no answer, so the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(io_error(errno));
    if (got == 0) return std::unexpected(CliError("unexpected end of input"));
    std::optional<bool> answer;
    if (key == 'y' || key == 'Y') answer = true;
    if (key == 'n' || key == 'N') answer = false;
    if (key == '\n' || key == '\r') answer = default_yes;
    // Other keys are ignored without a message. Echo is off, so the chosen word is printed in
    // place of the key.
    if (!answer) continue;
    write_stderr(fmt::format("{}\n", styled(*answer ? "yes" : "no", fmt::fg(fmt::terminal_color::green), coloured)));
    return *answer;
  }
}

}  // namespace larkspindle::cli
