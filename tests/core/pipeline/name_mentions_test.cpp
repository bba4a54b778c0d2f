#include "core/pipeline/name_mentions.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

TEST(NameMentions, FindsNamesWhereTheCallAndTypeSearchesCouldTakeThem) {
  const NameMentions mentions({"fetch", "Order", "pkg.views", "How to call it"}, true);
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
  for (const Case& c : cases) EXPECT_EQ(mentions.in(c.text, "python"), c.found) << c.text;
  EXPECT_FALSE(NameMentions({}, true).in("fetch(key)", "python"));
}

// When only type names are searched, a lower-case name or one that is no identifier can only be
// what an import stands for: it counts in a language whose imports can stand for other names.
TEST(NameMentions, NamesNoSearchTakesCountOnlyWhereImportsCanStandForThem) {
  const NameMentions mentions({"fetch", "Order", "pkg.views", "Int"}, false);
  struct Case {
    const char* language;
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"c", "void f(struct Order *o)", true},
      {"c", "void f(Order *pOrder)", true},
      {"c", "return fetch(key);", false},
      {"c", "#include <pkg.views>", false},
      {"cpp", "auto x = fetch();", false},
      {"java", "import a.fetch;", false},
      {"python", "from m import fetch as get", true},
      {"python", "import pkg.views as v", true},
      {"javascript", "import {fetch as get} from 'm'", true},
      {"", "return fetch(key)", false},  // no known language: no imports
      {"c", "Int x;", false},            // a primitive's name in any case: the type search drops it
  };
  for (const Case& c : cases) EXPECT_EQ(mentions.in(c.text, c.language), c.found) << c.language << ": " << c.text;
}

TEST(NameMentions, ReadsEachFileAndCountsAnUnreadableOneAsMentioning) {
  testing::TempDir dir;
  dir.write("a.py", "def main():\n    return helper()\n");
  dir.write("b.py", "def other():\n    return helpers()\n");
  dir.write("c.c", "int main(void) { return helper(); }\n");
  std::vector<processing::FileEntry> files;
  for (const char* name : {"a.py", "b.py", "gone.py", "c.c"}) files.push_back({dir.path() / name, {}, 0, 0});
  const processing::ScannedRoot tree(dir.path());
  EXPECT_EQ(NameMentions({"helper"}, true).in_files(tree, files), (std::vector<bool>{true, false, true, true}));
  // Types only: the C file's imports cannot stand for the name, the Python file's can.
  EXPECT_EQ(NameMentions({"helper"}, false).in_files(tree, files), (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace larkspindle::pipeline
