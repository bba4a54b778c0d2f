// Git as the oracle for ignore rules: a temporary work tree with its own HOME and global config,
// so that the machine's git settings never leak into a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::processing::testing {

using ::larkspindle::testing::ScopedEnv;

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// A folder with a private HOME (and XDG config folder) for git and the scanner alike.
class GitFixture : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path xdg() const { return home() / ".config"; }
  const larkspindle::testing::TempDir& dir() const { return dir_; }

  // `git init` in `path` (created when missing).
  void git_init(const std::filesystem::path& path) const {
    std::filesystem::create_directories(path);
    git(path, {"-c", "init.defaultBranch=main", "init", "-q"});
  }

  // Runs git in `cwd` and returns its standard output.
  std::string git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                  std::string_view input = {}) const {
    std::vector<std::string> argv{"git", "-C", cwd.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = larkspindle::testing::run_process(argv, input);
    EXPECT_TRUE(result.status == 0 || result.status == 1) << result.err;
    return result.out;
  }

 private:
  larkspindle::testing::TempDir dir_;
  ScopedEnv home_env_{"HOME", (dir_.path() / "home").string()};
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").string()};
  ScopedEnv no_system_{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv no_global_{"GIT_CONFIG_GLOBAL", std::nullopt};
  ScopedEnv no_git_dir_{"GIT_DIR", std::nullopt};
  ScopedEnv ceiling_{"GIT_CEILING_DIRECTORIES", dir_.path().string()};
};

}  // namespace larkspindle::processing::testing
