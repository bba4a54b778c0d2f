#include "core/sanitize.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/utils/validation.hpp"
#include "support/test_support.hpp"

namespace larkspindle {
namespace {

namespace fs = std::filesystem;
using testing::run_shell;
using testing::TempDir;

struct Case {
  const char* input;
  const char* expected;
};

TEST(SanitizeMessageTest, ReplacesPathsLeftmostFirst) {
  const Case cases[] = {
      {"Path traversal attempt: path '/Users/someone/x' is outside of base '/Users/someone/p'",
       "Path traversal attempt: path '[PATH]' is outside of base '[PATH]'"},
      {"I/O error: No such file or directory (os error 2)", "I/O error: No such file or directory (os error 2)"},
      {"about ~5 MB", "about [PATH] MB"},
      {"see ~/notes.txt now", "see [PATH] now"},
      {"src/main.txt", "src/main.txt"},
      // A relative path is kept whole, never cut in two.
      {"src/a/b.txt", "src/a/b.txt"},
      {"validate 'src/requests/nope.py'", "validate 'src/requests/nope.py'"},
      {"a/b/c", "a/b/c"},
      {"/usr2/x", "[PATH]"},
      {"/usrlocal/bin/x", "[PATH]"},
      {"/a/b", "/a/b"},
      {"/a/b.c", "[PATH]"},
      {"/a/b.toolongextension1", "[PATH]"},
      {"Failed at C:\\Work\\a.txt, retry", "Failed at [PATH], retry"},
      {"error:/x", "error:/x"},
      {"error:/etc/x", "error:[PATH]"},
      {"x=/tmp/a.rs;", "x=[PATH];"},
      {"/tmp", "[PATH]"},
      {"/opt", "[PATH]"},
      {"(/etc/hosts)", "([PATH])"},
      {"mkdir: cannot create \u2018/tmp/a/b\u2019: denied", "mkdir: cannot create \u2018[PATH]\u2019: denied"},
      {"Path '/etc/hosts' is outside of base '/srv/w'.", "Path '[PATH]' is outside of base '[PATH]'."},
      {"file /home/someone/my file.txt", "file [PATH] file.txt"},
      {"", ""},
      {"no path here", "no path here"},
      // Folder names compare with case.
      {"/TMP/x", "/TMP/x"},
      // A folder outside the listed ones, without an extension at the end, stays.
      {"cannot open /work/data/notes", "cannot open /work/data/notes"},
      // Matches end at Unicode white space too, not only at ASCII blanks.
      {"/tmp/a\u00a0b", "[PATH]\u00a0b"},
      {"/tmp/a\u3000b", "[PATH]\u3000b"},
      {"/tmp/a\u2028b", "[PATH]\u2028b"},
      {"/tmp/a\vb", "[PATH]\vb"},
      // Non-ASCII letters are part of a path.
      {"/home/jörg/äpfel.rs done", "[PATH] done"},
      {"two /var/a and /srv/b", "two [PATH] and [PATH]"},
      // Invalid UTF-8 inside a path does not cut the match short.
      {"open /home/u/\xff"
       "dir/secret.txt failed",
       "open [PATH] failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_message(c.input), c.expected) << c.input;
}

TEST(SanitizeMessageTest, ShowsAddressesByTheirDisplayForm) {
  const Case cases[] = {
      {"see https://example.com/a.html", "see https://example.com/a.html"},
      {"GET https://user:secret@mirror.example.org:8443/models/x.onnx?token=abc#part failed",
       "GET https://mirror.example.org:8443/models/x.onnx failed"},
      {"fetch 'http://host/a/b.json': 404", "fetch 'http://host/a/b.json': 404"},
      {"see https://example.com/docs.", "see https://example.com/docs."},
      {"(https://h.io/x), then /home/u/x.rs", "(https://h.io/x), then [PATH]"},
      {"https://a.io/x.zip and https://b.io/y.zip", "https://a.io/x.zip and https://b.io/y.zip"},
      // A file address names a path.
      {"open file:///home/ann/x.rs", "open file://[PATH]"},
      // One slash after the colon is no address.
      {"error:/tmp/x", "error:[PATH]"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_message(c.input), c.expected) << c.input;
}

// A path inside the workspace is shown as the path from it, whatever the folder's name; without
// a workspace every path is masked.
TEST(SanitizeMessageTest, ShowsWorkspacePathsRelativeToIt) {
  const TempDir dir;
  const std::string ws = dir.path().string();
  const std::pair<std::string, std::string> shown[] = {
      {"Path '" + ws + "/src/requests/nope.py' is outside", "Path 'src/requests/nope.py' is outside"},
      {"outside of base '" + ws + "'", "outside of base '.'"},
      {"at " + ws + "/a/../b.rs:3", "at b.rs:3"},
      {"at " + ws + "/../other/x.rs", "at [PATH]"},
      {"at " + ws + "x/y.rs", "at [PATH]"},  // a sibling folder whose name starts alike
      {"open /etc/hosts", "open [PATH]"},
  };
  for (const auto& [input, expected] : shown) {
    EXPECT_EQ(sanitize_message(input, dir.path()), expected) << input;
    EXPECT_EQ(sanitize_message(input).find(ws), std::string::npos) << input;
  }
}

// A folder a message tells the user to use stays shown wherever it stands; paths around it, and
// others below or beside it, are still masked.
TEST(SanitizeMessageTest, ShowsTheFoldersMessagesTellTheUserToUse) {
  show_in_messages("/tmp/shown-cache/models/m");
  const Case cases[] = {
      {"copy its files into /tmp/shown-cache/models/m (the folder",
       "copy its files into /tmp/shown-cache/models/m (the folder"},
      {"into /tmp/shown-cache/models/m.", "into /tmp/shown-cache/models/m."},
      {"read /home/a/x.rs, then /tmp/shown-cache/models/m and /tmp/other",
       "read [PATH], then /tmp/shown-cache/models/m and [PATH]"},
      {"/tmp/shown-cache/secret.txt", "[PATH]"},
      {"/tmp/shown-cache/models/m/onnx/model.onnx", "[PATH]"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_message(c.input), c.expected) << c.input;
}

TEST(SanitizeMessageTest, ManyThreadsShareOneExpression) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = sanitize_message("at /tmp/x.rs:1"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "at [PATH]");
}

// The texts real failures produce on this machine: what the operating system, the C++ library,
// our own Error and shell tools say. None may keep the folder it names.
class SanitizeRealErrorsTest : public ::testing::Test {
 protected:
  void expect_hidden(const std::string& text) {
    ASSERT_NE(text.find(dir_.path().string()), std::string::npos) << "the failure should name the path: " << text;
    const auto clean = sanitize_message(text);
    EXPECT_EQ(clean.find(dir_.path().string()), std::string::npos) << clean;
    EXPECT_NE(clean.find("[PATH]"), std::string::npos) << clean;
  }
  TempDir dir_;
};

TEST_F(SanitizeRealErrorsTest, FilesystemExceptions) {
  const auto file = dir_.write("plain.txt", "x");
  const auto attempts = std::vector<std::function<void()>>{
      [&] { (void)fs::canonical(dir_.path() / "missing.txt"); },
      [&] { fs::create_directory(file / "sub"); },
      [&] { fs::copy_file(dir_.path() / "missing.txt", dir_.path() / "copy.txt"); },
      [&] { fs::rename(dir_.path() / "missing.txt", dir_.path() / "other dir" / "b.txt"); },
      [&] { (void)fs::directory_iterator(file); },
  };
  for (const auto& attempt : attempts) {
    try {
      attempt();
      ADD_FAILURE() << "the operation should fail";
    } catch (const fs::filesystem_error& e) {
      expect_hidden(e.what());
    }
  }
}

TEST_F(SanitizeRealErrorsTest, CoreErrorsWithCauses) {
  const auto outside = dir_.path() / "outside";
  fs::create_directories(dir_.path() / "base");
  fs::create_directories(outside);
  const auto traversal = utils::validate_file_path(outside / "x.rs", dir_.path() / "base", {4096, false, false, false});
  ASSERT_FALSE(traversal);
  expect_hidden(traversal.error().message());

  const auto missing = utils::validate_file_path(dir_.path() / "gone", std::nullopt, {4096, true, false, false});
  ASSERT_FALSE(missing);
  expect_hidden(missing.error().message());

  // An Io error as the command line prints it, with the path the caller adds for context.
  errno = 0;
  ASSERT_EQ(::open((dir_.path() / "nope.db").c_str(), O_RDONLY), -1);
  const Error io(IoError::last());
  expect_hidden("Error: cannot open " + (dir_.path() / "nope.db").string() + ": " + io.message());
}

TEST_F(SanitizeRealErrorsTest, ShellToolMessages) {
  const auto d = dir_.path().string();
  for (const std::string& command :
       {"cat '" + d + "/missing'", "ls '" + d + "/no such dir'", "mkdir '" + d + "/a/b/c'", "cd '" + d + "/x.y'"}) {
    const auto r = run_shell(command);
    ASSERT_NE(r.status, 0) << command;
    expect_hidden(r.err);
  }
}

}  // namespace
}  // namespace larkspindle
