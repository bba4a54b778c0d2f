// A machine of a test's own making, for what finds programs: a PATH of links to exactly the
// programs named (where this machine has them in its system folders), and the absolute install
// folders that language-server detection searches (/usr/bin, /usr/local/go/bin, /usr/lib/llvm-*/bin,
// …) read under an empty folder. A language server the machine has installed is then found only
// where the test puts one, so the test means the same on every machine.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {

class OwnPrograms {
 public:
  explicit OwnPrograms(std::initializer_list<std::string_view> programs) {
    namespace fs = std::filesystem;
    for (const auto name : programs) {
      for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        if (const fs::path found = fs::path(folder) / name; fs::exists(found)) {
          fs::create_symlink(found, bin_.path() / name);
          break;
        }
      }
    }
  }
  OwnPrograms(const OwnPrograms&) = delete;
  OwnPrograms& operator=(const OwnPrograms&) = delete;

  // The folder PATH names: a test may put a program of its own there.
  const std::filesystem::path& bin() const { return bin_.path(); }

 private:
  TempDir bin_;
  TempDir system_root_;
  ScopedEnv path_{"PATH", bin_.path().string()};
  ScopedEnv system_env_{"LARKSPINDLE_TEST_SYSTEM_ROOT", system_root_.path().string()};
};

}  // namespace larkspindle::testing
