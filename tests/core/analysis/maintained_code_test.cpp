// Which files the analyses leave out as code no one maintains by hand.
#include "core/analysis/maintained_code.hpp"

#include <gtest/gtest.h>

namespace larkspindle::analysis {
namespace {

TEST(MaintainedCode, MinifiedBundledAndBanneredFilesAreLeftOut) {
  struct Case {
    std::string what;
    FileFacts file;
    bool maintained;
  };
  // The numbers are the size in bytes and the count of lines. 50,000 bytes in 100 lines average
  // 500 and stay, while 50,100 average 501 and go. The empty file has no lines to divide by and
  // must still count as maintained. The library with the kept banner averages only 28 bytes a
  // line, so just its first characters give it away.
  const std::vector<Case> cases = {
      {"a script", {"/p/static/app.js", 4'000, 120, "fun"}, true},
      {"a minified name", {"/p/static/sql-formatter.min.js", 4'000, 120, ""}, false},
      {"the other spelling", {"/p/static/jquery-min.js", 4'000, 120, ""}, false},
      {"a bundle", {"/p/static/cm-editor-6.0.1.bundle.js", 4'000, 120, ""}, false},
      {"lines of 500 bytes on average", {"/p/static/wide.js", 50'000, 100, ""}, true},
      {"longer ones", {"/p/static/packed.js", 50'100, 100, ""}, false},
      {"one long line", {"/p/static/one.js", 900, 1, ""}, false},
      {"an empty file", {"/p/empty.py", 0, 0, ""}, true},
      {"a library's kept banner", {"/p/debug/shared/jquery.js", 280'000, 10'000, "/*!"}, false},
      {"a plain comment", {"/p/lib.js", 280'000, 10'000, "/* "}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_maintained_code(c.file), c.maintained) << c.what;
}

}  // namespace
}  // namespace larkspindle::analysis
