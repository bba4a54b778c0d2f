#include "core/pipeline/name_mentions.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

TEST(NameMentions, FindsNamesWhereTheCallAndTypeSearchesCouldTakeThem) {
  const NameMentions mentions({"fetch", "Order", "pkg.views", "How to call it"});
  struct Case {
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"return fetch(key)", true},
      {"cache.fetch(key)", true},
      {"x = fetch", true},          // named without a call: an import or an alias takes it so
      {"prefetch(key)", false},     // another identifier
      {"fetched(key)", false},      // another identifier
      {"fetch_all(key)", false},    // underscores belong to the identifier
      {"1fetch(key)", true},        // the call search starts after the digits
      {"def f(o: myOrder)", true},  // the type search starts at the capital
      {"def f(o: OrderLine)", false},
      {"def f(o: Orders)", false},
      {"from pkg.views import x", true},  // not a plain identifier: anywhere
      {"see How to call it", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mentions.in(c.text), c.found) << c.text;
  EXPECT_FALSE(NameMentions({}).in("fetch(key)"));
}

TEST(NameMentions, ReadsEachFileAndCountsAnUnreadableOneAsMentioning) {
  testing::TempDir dir;
  dir.write("a.py", "def main():\n    return helper()\n");
  dir.write("b.py", "def other():\n    return helpers()\n");
  const NameMentions mentions({"helper"});
  const std::vector<std::filesystem::path> files = {dir.path() / "a.py", dir.path() / "b.py", dir.path() / "gone.py"};
  EXPECT_EQ(mentions.in_files(files), (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace larkspindle::pipeline
