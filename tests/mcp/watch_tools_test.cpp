// The watching tools through CoreModule on a real tree: starts, refusals, re-runs after changes,
// changes that are ignored, and stops.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "mcp/tool_call_fixture.hpp"

namespace larkspindle::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

struct WatchTools : testing_tools::ToolCallFixture {
  fs::path tree = dir.path() / "tree";

  WatchTools() {
    dir.write("tree/a.py", "def a():\n    return 1\n");
    dir.write("tree/b.py", "def b():\n    return 2\n");
  }

  std::uint64_t rescans() const { return state->code_watch->status().value("rescans", 0); }
  // Until the watch has made `n` re-runs, for at most `limit`.
  bool wait_for_rescans(std::uint64_t n, std::chrono::milliseconds limit = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (rescans() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // The watch thread sets up its watches after the start has answered: a change is written until
  // one is seen, then the watch is left to go quiet. Returns the re-runs made by then.
  std::uint64_t until_watching() const {
    for (int i = 0; i < 20 && rescans() == 0; ++i) {
      dir.write("tree/warm_up.py", "def warm_up():\n    return " + std::to_string(i) + "\n");
      wait_for_rescans(1, 1s);
    }
    EXPECT_GE(rescans(), 1u);
    std::this_thread::sleep_for(600ms);
    return rescans();
  }
};

TEST_F(WatchTools, StatusAndStopWithoutAWatch) {
  EXPECT_EQ(ok("get_watch_status", json{{"ignored", 1}}), (json{{"watching", false}}));
  EXPECT_EQ(ok("stop_watching", std::nullopt), (json{{"message", "no watcher running"}, {"stopped", false}}));
  EXPECT_EQ(error("start_watching", std::nullopt), "Invalid parameters: Missing arguments");
  EXPECT_EQ(error("start_watching", json::object()), "Invalid parameters: Missing 'path' argument");
  // A folder that is not there is named, not reported as the watcher's I/O error.
  const std::string missing = (dir.path() / "missing").string();
  EXPECT_EQ(error("start_watching", json{{"path", missing}}), "Invalid parameters: Path does not exist: " + missing);
  EXPECT_EQ(error("start_watching", json{{"path", "missing"}}), "Invalid parameters: Path does not exist: missing");
  EXPECT_EQ(ok("get_watch_status", std::nullopt), (json{{"watching", false}}));
}

TEST_F(WatchTools, DebounceAndEmbedTakeOnlyTheirOwnTypes) {
  const struct {
    json debounce;
    std::uint64_t used;
  } cases[] = {{json(), 400}, {-5, 400}, {2.5, 400}, {300.0, 400}, {"300", 400}, {300, 300}, {0, 0}};
  for (const auto& c : cases) {
    json arguments{{"path", tree.string()}, {"embed", "true"}};
    if (!c.debounce.is_null()) arguments["debounce_ms"] = c.debounce;
    EXPECT_EQ(ok("start_watching", arguments),
              (json{{"debounce_ms", c.used}, {"embed", false}, {"path", tree.string()}, {"watching", true}}))
        << c.debounce;
    EXPECT_EQ(ok("stop_watching", std::nullopt), (json{{"path", tree.string()}, {"stopped", true}}));
  }
}

TEST_F(WatchTools, ABurstOfChangesGivesOneReRunAndIgnoredFilesNone) {
  ok("start_watching", json{{"path", tree.string()}, {"debounce_ms", 400}});
  const json fresh = ok("get_watch_status", std::nullopt);
  EXPECT_EQ(fresh, (json{{"debounce_ms", 400},
                         {"embed", false},
                         {"last_rescan",
                          {{"entity_count", 0},
                           {"files_parsed", 0},
                           {"files_skipped", 0},
                           {"relationship_count", 0},
                           {"seconds", 0.0}}},
                         {"path", tree.string()},
                         {"rescans", 0},
                         {"watching", true}}));
  dir.write("other/b.py", "");
  EXPECT_EQ(error("start_watching", json{{"path", (dir.path() / "other").string()}}),
            "Internal error: Already watching " + tree.string());

  const std::uint64_t before = until_watching();
  // The debounce is long enough that a loaded machine's stall between two writes stays inside it.
  for (int i = 0; i < 5; ++i) dir.write("tree/a.py", "def a():\n    return " + std::to_string(i) + "\n");
  dir.write("tree/c.py", "def c():\n    return 3\n");
  ASSERT_TRUE(wait_for_rescans(before + 1));
  std::this_thread::sleep_for(1000ms);  // a burst is one re-run, not one per write
  EXPECT_EQ(rescans(), before + 1);
  const json after = ok("get_watch_status", std::nullopt)["last_rescan"];
  EXPECT_EQ(after["files_parsed"], 2);  // a.py changed, c.py new
  EXPECT_EQ(after["files_skipped"], 2);
  EXPECT_EQ(after["entity_count"],
            count("SELECT COUNT(*) FROM entities WHERE file_path LIKE '%/a.py' OR file_path LIKE '%/c.py'"));

  dir.write("tree/.git/objects/x.py", "def hidden():\n    pass\n");
  dir.write("tree/x.py.swp", "junk");
  dir.write("tree/y.py~", "junk");
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(rescans(), before + 1);

  EXPECT_EQ(ok("stop_watching", std::nullopt), (json{{"path", tree.string()}, {"stopped", true}}));
  EXPECT_EQ(ok("stop_watching", std::nullopt), (json{{"message", "no watcher running"}, {"stopped", false}}));
  EXPECT_EQ(ok("get_watch_status", std::nullopt), (json{{"watching", false}}));
  EXPECT_EQ(ok("start_watching", json{{"path", tree.string()}})["watching"], true);
}

// The database removed under the watch (`git clean -fdx`): the next change stops the watch, and
// its status says why.
TEST_F(WatchTools, ADatabaseRemovedUnderTheWatchStopsItAndItsStatusSaysWhy) {
  ok("start_watching", json{{"path", tree.string()}, {"debounce_ms", 50}});
  until_watching();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
  for (int i = 0; i < 20 && state->code_watch->status()["watching"] == true; ++i) {
    dir.write("tree/a.py", "def a():\n    return " + std::to_string(i) + "\n");
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(ok("get_watch_status", std::nullopt),
            (json{{"error", "File watcher error: the database " + db_path.string() +
                                " was removed or replaced: watching stopped"},
                  {"watching", false}}));
  EXPECT_FALSE(fs::exists(db_path));  // nothing opened it anew
}

TEST_F(WatchTools, OfOverlappingStartsExactlyOneWins) {
  std::promise<void> go;
  const auto gate = go.get_future().share();
  const auto attempt = [&] {
    gate.wait();
    return state->code_watch->start(state->db, tree, 400, false);
  };
  auto first = std::async(std::launch::async, attempt);
  auto second = std::async(std::launch::async, attempt);
  go.set_value();
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_NE(a.has_value(), b.has_value());
  EXPECT_EQ((a ? b : a).error(), "Already watching " + tree.string());
  EXPECT_EQ(state->code_watch->status()["watching"], true);
}

}  // namespace
}  // namespace larkspindle::mcp
