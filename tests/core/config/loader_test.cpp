/*
 * Exercises loading a YAML config from disk and the shutdown order of the object that watches it.
 * The loader cases put real files in a temporary folder, call load, and check the value, the error
 * kind or the log text. Several call load twice on one loader, because a success is remembered and
 * a failure is not. The watcher cases fill its slots or leave them empty, let it go out of scope,
 * then read a shared flag.
 */
#include "core/config/loader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config/watcher.hpp"
#include "core/log.hpp"
#include "support/test_support.hpp"

namespace larkspindle::config {
namespace {

using testing::LogCapture;
using testing::TempDir;

// A logger first made while a capture runs resets the capture's line pattern; make it before.
const bool kLoggerMade = static_cast<bool>(log::get("larkspindle_core::config::loader"));

TEST(ConfigErrorTest, DisplayIsPrefixAndTextUnchanged) {
  const std::pair<ConfigError, const char*> cases[] = {
      {ConfigError::not_found("a"), "Configuration file not found: a"},
      {ConfigError::read("b"), "Failed to read configuration: b"},
      {ConfigError(YamlError{"c"}), "Failed to parse YAML: c"},
      {ConfigError::invalid(""), "Invalid configuration: "},
      {ConfigError::validation("d"), "Validation error: d"},
      {ConfigError::watch("e"), "Watch error: e"},
  };
  // Covers an empty detail too: the prefix stays whole, with its trailing space.
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.message(), expected);
  EXPECT_EQ(ConfigError(YamlError{"c"}).kind(), ConfigError::Kind::Parse);
}

TEST(ConfigLoaderTest, MissingFileGivesDefaultsAndIsCached) {
  TempDir dir;
  const auto path = dir.path() / "larkspindle.yaml";
  ConfigLoader loader(path);
  LogCapture log;
  EXPECT_EQ(loader.load().value(), AppConfig{});
  EXPECT_TRUE(log.contains("[warning] larkspindle_core::config::loader: Configuration file not found: " +
                           path.string() + ", using defaults"));
  EXPECT_TRUE(log.contains("[info] larkspindle_core::config::loader: ✅ Loaded configuration from " + path.string()));

  // Cached: a file appearing later is not read, and nothing more is logged.
  dir.write("larkspindle.yaml", "database:\n  pool_size: 3\n");
  const std::string before = log.text();
  EXPECT_EQ(loader.load().value(), AppConfig{});
  EXPECT_EQ(log.text(), before);
}

TEST(ConfigLoaderTest, EmptyOrCommentOnlyFileGivesDefaultsWithoutWarning) {
  TempDir dir;
  for (const char* content : {"", "# nothing here\n"}) {
    // Both contents go to the same path, so each round takes a new loader to get past the cache.
    ConfigLoader loader(dir.write("c.yaml", content));
    LogCapture log;
    EXPECT_EQ(loader.load().value(), AppConfig{});
    EXPECT_FALSE(log.contains("not found"));
  }
}

TEST(ConfigLoaderTest, ReadsTheFileAndKeepsItAfterItChanges) {
  TempDir dir;
  const auto path = dir.write("c.yaml", "database:\n  pool_size: 3\n");
  ConfigLoader loader(path);
  EXPECT_EQ(loader.load()->database.pool_size, 3U);
  std::filesystem::remove(path);
  EXPECT_EQ(loader.load()->database.pool_size, 3U);
}

TEST(ConfigLoaderTest, UnreadableFileIsAReadError) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  const auto check = [](const std::filesystem::path& path) {
    ConfigLoader loader(path);
    const auto result = loader.load();
    // ASSERT leaves only the lambda, so the remaining paths are still checked after one fails.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ConfigError::Kind::Read);
    EXPECT_TRUE(result.error().message().starts_with("Failed to read configuration: ")) << result.error().message();
  };
  check(dir.path() / "folder");
  check(dir.write("latin1.yaml", "database:\n  url: caf\xe9\n"));
  // The length is explicit because the text holds zero bytes: 2 for the byte order mark plus 4
  // gives 6, where a plain C string would end after the d. The literal is split so that the d is
  // not taken as a hex digit of \xfe.
  check(dir.write("utf16.yaml", std::string("\xff\xfe"
                                            "d\0b\0",
                                            6)));
  if (geteuid() != 0) {  // root reads anything
    const auto locked = dir.write("locked.yaml", "{}");
    ::chmod(locked.c_str(), 0);
    check(locked);
  }
}

TEST(ConfigLoaderTest, MalformedFileIsAParseErrorAndNotCached) {
  TempDir dir;
  std::string big(10 * 1024 * 1024, '#');
  // Cuts the # run into comment lines, the last newline falling at 10485680. The newline that
  // opens the added text ends the final comment, which would otherwise swallow "database:". The
  // duplicate key comes last, so the error appears only if parsing gets that far.
  for (std::size_t i = 80; i < big.size(); i += 80) big[i] = '\n';
  big += "\ndatabase:\n  pool_size: 1\n  pool_size: 1\n";
  const std::pair<const char*, std::string> cases[] = {
      {"two documents", "a: 1\n---\nb: 2\n"},
      {"wrong kind", "database: [1, 2]\n"},
      {"duplicate key", "output:\n  verbose: true\n  verbose: false\n"},
      {"ten megabytes", big},
  };
  for (const auto& [what, content] : cases) {
    const auto path = dir.write("c.yaml", content);
    ConfigLoader loader(path);
    const auto result = loader.load();
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error().kind(), ConfigError::Kind::Parse) << what;
    EXPECT_TRUE(result.error().message().starts_with("Failed to parse YAML: ")) << what;
    // Not cached: mended, the file is read again.
    dir.write("c.yaml", "database:\n  pool_size: 9\n");
    EXPECT_EQ(loader.load()->database.pool_size, 9U) << what;
  }
}

// Fills the file watcher slot and reports its own destruction, adding whether the flag was still
// set at that moment. The event list is borrowed and must outlive it; the flag is shared.
class RecordingWatcher final : public FileChangeWatcher {
 public:
  RecordingWatcher(std::vector<std::string>* events, std::shared_ptr<std::atomic<bool>> running)
      : events_(events), running_(std::move(running)) {}
  ~RecordingWatcher() override {
    events_->push_back(running_->load() ? "watcher dropped, running" : "watcher dropped");
  }

 private:
  std::vector<std::string>* events_;
  std::shared_ptr<std::atomic<bool>> running_;
};

TEST(ConfigWatcherTest, DropStopsFlagThenTaskThenWatcher) {
  std::vector<std::string> events;
  std::shared_ptr<std::atomic<bool>> running;
  {
    ConfigWatcher watcher(std::make_shared<Guarded<ConfigLoader>>("x.yaml"));
    running = watcher.running();
    running->store(true);
    watcher.set_file_watcher(std::make_unique<RecordingWatcher>(&events, running));
    // This callback runs while the ConfigWatcher is destroyed and uses events and running by
    // reference, so both are declared outside the block.
    watcher.set_task(WatchTask([&] { events.push_back(running->load() ? "task aborted, running" : "task aborted"); }));
  }
  EXPECT_FALSE(running->load());
  // The absence of ", running" shows the flag was cleared before either step; the positions show
  // the task stopped before the watcher was dropped.
  EXPECT_EQ(events, (std::vector<std::string>{"task aborted", "watcher dropped"}));
}

TEST(ConfigWatcherTest, DropWithEmptySlotsOnlyClearsTheFlag) {
  std::shared_ptr<std::atomic<bool>> running;
  {
    // A null loader is enough here, as destruction does not need one.
    ConfigWatcher watcher(nullptr);
    running = watcher.running();
    running->store(true);
  }
  EXPECT_FALSE(running->load());
}

}  // namespace
}  // namespace larkspindle::config
