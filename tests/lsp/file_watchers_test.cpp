/*
 * Feeds JSON registrations and unregistrations to FileWatchers and checks which paths
 * watches_change then accepts. The table test gives each case a fresh FileWatchers, so no pattern
 * carries over to the next. The second test keeps one object through a fixed sequence of calls,
 * and each expectation there rests on the calls before it.
 */
#include "lsp/client/file_watchers.hpp"

#include <gtest/gtest.h>

namespace larkspindle::lsp {
namespace {

using nlohmann::json;

// A brace list made up only of pairs that start with a string becomes a JSON object; the extra
// braces around the entry make an array of one.
json registration(const std::string& id, json watchers, const std::string& method = "workspace/didChangeWatchedFiles") {
  return {{"registrations", {{{"id", id}, {"method", method}, {"registerOptions", {{"watchers", watchers}}}}}}};
}

TEST(FileWatchers, PatternsKindsAndRelativeBases) {
  struct Case {
    const char* what;
    json watchers;
    std::vector<std::pair<const char*, bool>> paths;
  };
  // In the protocol, kind is a sum of 1 for create, 2 for change and 4 for delete: 5 lacks the
  // change bit, 3 has it. Base URIs are percent-decoded and then taken literally, so %5B1%5D means
  // the folder [1] and must not match /w1 as a character class.
  const Case cases[] = {
      {"everything", {{{"globPattern", "**"}}}, {{"/w/a.py", true}, {"/elsewhere/x", true}}},
      {"extensions in braces",
       {{{"globPattern", "**/*.{py,pyi}"}}},
       {{"/w/pkg/a.py", true}, {"/w/a.pyi", true}, {"/w/a.pyc", false}, {"/w/a.c", false}}},
      {"creation and deletion only", {{{"globPattern", "**"}, {"kind", 5}}}, {{"/w/a.py", false}}},
      {"changes among others", {{{"globPattern", "**"}, {"kind", 3}}}, {{"/w/a.py", true}}},
      {"below a base URI",
       {{{"globPattern", {{"baseUri", "file:///w%20x/src"}, {"pattern", "**/*.c"}}}}},
       {{"/w x/src/a.c", true}, {"/w x/src/deep/b.c", true}, {"/w x/other/a.c", false}, {"/w x/src/a.h", false}}},
      {"below a workspace folder",
       {{{"globPattern", {{"baseUri", {{"uri", "file:///w/"}, {"name", "w"}}}, {"pattern", "*.txt"}}}}},
       {{"/w/notes.txt", true}, {"/v/notes.txt", false}}},
      {"a base with pattern characters",
       {{{"globPattern", {{"baseUri", "file:///w%5B1%5D"}, {"pattern", "*"}}}}},
       {{"/w[1]/a", true}, {"/w1/a", false}}},
      {"an unclosed class is passed over",
       {{{"globPattern", "[abc"}}, {{"globPattern", "**/*.md"}}},
       {{"/w/README.md", true}, {"/w/a", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileWatchers watchers;
    watchers.registered(registration("w", c.watchers));
    for (const auto& [path, expected] : c.paths) EXPECT_EQ(watchers.watches_change(path), expected) << path;
  }
}

TEST(FileWatchers, OnlyWatchedFileRegistrationsCountUntilUnregistered) {
  FileWatchers watchers;
  watchers.registered(registration("other", {{{"globPattern", "**"}}}, "workspace/didChangeConfiguration"));
  // A list of the wrong JSON type must be passed over without throwing or adding a watcher.
  watchers.registered(json{{"registrations", "not a list"}});
  EXPECT_FALSE(watchers.watches_change("/w/a.py"));

  watchers.registered(registration("py", {{{"globPattern", "**/*.py"}}}));
  watchers.registered(registration("c", {{{"globPattern", "**/*.c"}}}));
  EXPECT_TRUE(watchers.watches_change("/w/a.py"));
  // A registration of the same id replaces the earlier one.
  watchers.registered(registration("py", {{{"globPattern", "**/*.pyi"}}}));
  EXPECT_FALSE(watchers.watches_change("/w/a.py"));
  EXPECT_TRUE(watchers.watches_change("/w/a.pyi"));

  // The protocol's own spelling of the list, and the corrected one.
  watchers.unregistered(json{{"unregisterations", {{{"id", "py"}, {"method", "workspace/didChangeWatchedFiles"}}}}});
  EXPECT_FALSE(watchers.watches_change("/w/a.pyi"));
  // Removal goes by id, so the other registration must survive.
  EXPECT_TRUE(watchers.watches_change("/w/a.c"));
  watchers.unregistered(json{{"unregistrations", {{{"id", "c"}, {"method", "workspace/didChangeWatchedFiles"}}}}});
  EXPECT_FALSE(watchers.watches_change("/w/a.c"));
}

}  // namespace
}  // namespace larkspindle::lsp
