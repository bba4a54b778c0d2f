// scripts/install-debian-packages.sh (setup-deps.sh's first step) while another package install
// holds one of apt's locks, as a cloud machine's first boot does: it says that it waits and for
// whom, waits, and tells apt-get to wait too; past its bound it fails naming the holder and
// installs nothing. dpkg-query and apt-get are stand-ins on PATH (a package missing, the calls
// recorded), so nothing is installed; the lock is the real one, held by a process of the test's
// own, which only a machine where the test runs as root allows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cli/cli_run.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

constexpr std::string_view kDpkgLock = "/var/lib/dpkg/lock-frontend";
constexpr std::string_view kListsLock = "/var/lib/apt/lists/lock";

TEST(InstallDebianPackagesScript, WaitsForAPackageLockAnotherInstallHoldsAndSaysSo) {
  if (::geteuid() != 0 || !fs::exists(kDpkgLock) || !fs::exists(kListsLock))
    GTEST_SKIP() << "holding apt's locks needs root on a Debian machine";
  const struct {
    std::string_view name;
    std::string_view lock;
    int held_secs;
    int wait_secs;
    bool installs;
  } cases[] = {
      {"dpkg's lock, given back", kDpkgLock, 2, 30, true},
      {"the lists' lock, given back", kListsLock, 2, 30, true},
      {"dpkg's lock, held past the bound", kDpkgLock, 8, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    dir.write("bin/dpkg-query", "#!/bin/sh\nexit 1\n");
    dir.write("bin/apt-get", "#!/bin/sh\necho \"$*\" >> \"$APT_CALLS\"\n");
    for (const char* tool : {"bin/dpkg-query", "bin/apt-get"}) fs::permissions(dir.path() / tool, fs::perms::all);
    // Takes the lock, says so, and keeps it for the seconds given (then its process ends).
    const auto hold = dir.write("hold.py",
                                "import fcntl, sys, time\n"
                                "lock = open(sys.argv[1], 'w')\n"
                                "fcntl.lockf(lock, fcntl.LOCK_EX)\n"
                                "print('held', flush=True)\n"
                                "time.sleep(int(sys.argv[2]))\n");
    const std::string held = shell_quote((dir.path() / "held").string());
    const std::string calls = (dir.path() / "calls").string();
    const std::string holder_starts = "/usr/bin/python3 " + shell_quote(hold.string()) + " " + std::string(c.lock) +
                                      " " + std::to_string(c.held_secs) + " > " + held + " & holder=$!; ";
    const std::string once_held = "while [ ! -s " + held + " ]; do sleep 0.05; done; ";
    const std::string script =
        "env PATH=" + shell_quote((dir.path() / "bin").string()) + ":$PATH APT_CALLS=" + shell_quote(calls) +
        " LARKSPINDLE_APT_LOCK_WAIT=" + std::to_string(c.wait_secs) + " bash " +
        shell_quote((source_dir() / "scripts/install-debian-packages.sh").string()) + " larkspindle-missing-package; ";
    const std::string holder_ends = "status=$?; { kill $holder; wait $holder; } 2>/dev/null; exit $status";
    const auto run = run_shell(holder_starts + once_held + script + holder_ends);
    const std::string holder = "held by process [0-9]+ \\(python3\\)";
    EXPECT_THAT(run.err, MatchesRegex("(.|\n)*setup-deps: waiting up to " + std::to_string(c.wait_secs) +
                                      " s for the package lock " + std::string(c.lock) + ", " + holder +
                                      " \\(another package install\\)\n(.|\n)*"));
    const std::string timeout = "-o DPkg::Lock::Timeout=" + std::to_string(c.wait_secs);
    const std::string recorded = run_shell("cat " + shell_quote(calls) + " 2>/dev/null").out;
    if (c.installs) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_THAT(run.err, MatchesRegex("(.|\n)*setup-deps: the package lock " + std::string(c.lock) +
                                        " is free after [1-9][0-9]* s\n(.|\n)*"));
      EXPECT_EQ(recorded, timeout + " update -qq\n" + timeout +
                              " install -y -qq --no-install-recommends larkspindle-missing-package\n");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(run.err,
                  MatchesRegex("(.|\n)*setup-deps: error: the package lock " + std::string(c.lock) + " is still " +
                               holder + " after 1 s; run this again once that install has finished\n"));
      EXPECT_THAT(recorded, Not(HasSubstr("install")));
    }
  }
}

}  // namespace
}  // namespace larkspindle::testing
