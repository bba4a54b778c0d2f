#include "core/utils/process_identity.hpp"

#include <fmt/format.h>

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
  for (int index = 4; index <= 22; ++index)
    if (!(fields >> field)) return std::nullopt;
  return fmt::format("{} {}", *boot_id, field);
}

bool process_still_running(pid_t pid, const std::string& mark) { return process_start_mark(pid) == mark; }

}  // namespace larkspindle::utils
