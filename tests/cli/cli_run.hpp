// Runs the built larkspindle in a chosen working directory, optionally with extra environment and
// without write access to folders the test made read-only.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace larkspindle::testing {

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `env` is extra environment such as "NO_COLOR=1"; `unprivileged` runs the program as an
// unprivileged user when the tests run as root, so that folder modes bind.
inline ProcessResult run_cli(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                             const std::string& env = "", bool unprivileged = false) {
  std::string command = "cd " + shell_quote(cwd.string()) + " && env " + env + " ";
  const bool as_nobody = unprivileged && ::geteuid() == 0;
  if (as_nobody) command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  command += shell_quote((as_nobody ? program_path_for_any_user() : program_path()).string());
  for (const auto& arg : args) command += " " + shell_quote(arg);
  return run_shell(command);
}

// Whether run_cli(..., true) can start the program: as root it runs as another user, who must be
// able to reach the executable and the libraries beside it.
inline bool unprivileged_can_run() {
  if (::geteuid() != 0) return true;
  return run_shell("setpriv --reuid=65534 --regid=65534 --clear-groups " + shell_quote(program_path().string()) +
                   " --version")
             .status == 0;
}

// A folder that the program (run unprivileged) can read and enter but not write.
inline void make_read_only(const std::filesystem::path& folder) {
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
}

// What ends every report of a damaged database, or of a file that is none.
inline const std::string kDamagedDatabaseWayOut =
    "The index database is damaged: run `larkspindle clean`, then `larkspindle scan <path>` to build it again. "
    "Clean removes the context notes with it: keep what `larkspindle context list` can still read first.";

inline const std::string kBanner =
    "\n"
    "╔═══════════════════════════════════════════════════════════╗\n"
    "║                    LARKSPINDLE v1.3.1                     ║\n"
    "║           Advanced Code Analysis Platform                 ║\n"
    "╚═══════════════════════════════════════════════════════════╝\n"
    "\n";

}  // namespace larkspindle::testing
