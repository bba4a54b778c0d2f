/*
 * Reads /proc to mark a process in a way that survives reuse of its id, and to find which
 * processes have a file open. The liveness test keeps no state: it builds the mark afresh and
 * compares it with the recorded one. The search for holders walks the numeric folders of /proc and
 * looks through the descriptors of each.
 */
#include "core/utils/process_identity.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <iterator>
#include <sstream>

namespace larkspindle::utils {

namespace {

std::optional<std::string> read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line.empty()) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::string> process_start_mark(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // Read once, as the boot id cannot change while this process lives; a failed read is kept too,
  // and then no process gets a mark.
  static const std::optional<std::string> boot_id = read_first_line("/proc/sys/kernel/random/boot_id");
  if (!boot_id) return std::nullopt;
  const auto stat = read_first_line(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses itself: the fields that follow
  // start after the last ")". From there: state (field 3), ..., start time (field 22).
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string state;
  if (!(fields >> state) || state == "Z" || state == "X") return std::nullopt;
  std::string field;
  // Each read overwrites the last, so after 19 rounds (fields 4 to 22) `field` holds the start
  // time.
  for (int index = 4; index <= 22; ++index)
    if (!(fields >> field)) return std::nullopt;
  return fmt::format("{} {}", *boot_id, field);
}

// An absent mark equals no string, so a process that is gone, a zombie or unreadable counts as not
// running, even against an empty `mark`.
bool process_still_running(pid_t pid, const std::string& mark) { return process_start_mark(pid) == mark; }

std::vector<FileHolder> processes_holding(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::vector<FileHolder> holders;
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return holders;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (auto process = fs::directory_iterator("/proc", ec); !ec && process != fs::directory_iterator();
       process.increment(ec)) {
    const auto name = process->path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;
    // Kept apart from `ec`, so that a failure here ends only this process's descriptors and not
    // the whole walk.
    std::error_code unreadable;  // another user's process, or one that just ended
    for (auto fd = fs::directory_iterator(process->path() / "fd", unreadable);
         !unreadable && fd != fs::directory_iterator(); fd.increment(unreadable)) {
      struct stat info {};
      // stat follows the descriptor's link to the open file itself, so a holder is found even
      // after the name it opened was removed.
      if (::stat(fd->path().c_str(), &info) != 0 || info.st_dev != target.st_dev || info.st_ino != target.st_ino)
        continue;
      std::ifstream in(process->path() / "cmdline", std::ios::binary);
      std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      while (!command.empty() && command.back() == '\0') command.pop_back();
      // Arguments are separated by NUL bytes: "cat\0a.txt\0" loses its last NUL above and becomes
      // "cat a.txt" here.
      std::ranges::replace(command, '\0', ' ');
      holders.push_back({pid, std::move(command)});
      break;
    }
  }
  std::ranges::sort(holders, {}, &FileHolder::pid);
  return holders;
}

}  // namespace larkspindle::utils
