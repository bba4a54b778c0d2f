// Shared helpers for the test binaries: temporary folders, files, and running processes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace larkspindle::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` (parents created) and returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// The process's working folder set to `folder` while it lives, then put back. The tools take the
// working folder as their workspace.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder);
  ~InFolder();
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH) with the arguments, `input` on its standard input.
ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input = {});

// Runs a shell command line with /bin/sh -c.
ProcessResult run_shell(const std::string& command);

// The built larkspindle executable, the checkout, tests/fixtures and the test model folders. Only
// test_support.cpp sees these paths as macros, so the other test objects do not depend on where the
// checkout sits and clones share their compiler cache entries.
std::filesystem::path program_path();
std::filesystem::path test_model_dir();
std::filesystem::path sine_model_dir();
std::filesystem::path source_dir();
std::filesystem::path fixtures_dir();

// The program for a run as another user (setpriv): the build folder may sit where only its owner
// can go, so this is a copy of the executable and the libraries it opens beside it, in a folder
// every user can enter. Made on first use, removed when the test process ends.
std::filesystem::path program_path_for_any_user();

}  // namespace larkspindle::testing

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace larkspindle::testing {

// Collects every log line written while it lives ("[level] target: message" per line), at all levels.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const;
  bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum previous_level_;
};

}  // namespace larkspindle::testing
