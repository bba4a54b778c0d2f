// Whole runs as the parse phase sees them: what a run counts and keeps of files that fail, that no
// parser reads or whose path is not UTF-8, and what it reads of a file that changed after it was
// listed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/pipeline_run_fixtures.hpp"
#include "core/pipeline/run_context.hpp"

namespace larkspindle::pipeline {
namespace {

using namespace run_testing;

TEST(PipelineParseStore, FailedFilesAreCountedAndTheFirstHundredKept) {
  TempDir dir;
  dir.write("ok.py", "def f():\n    pass\n");
  dir.write("empty.py", "");
  // Past the parser's own size limit, which a larger scan limit lets through (sparse: no disk used).
  for (int i = 0; i < 150; ++i) fs::resize_file(dir.write(fmt::format("big{:03}.py", i), "x = 1\n"), 51u << 20);
  auto config = config_for(dir.path() / "x.db", false);
  config.max_file_size = 64u << 20;
  auto pipeline = CodebasePipeline::create(config);
  ASSERT_TRUE(pipeline);
  LogCapture log;
  auto run = pipeline->analyze_directory(dir.path());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->files_discovered, 152u);
  EXPECT_EQ(run->files_parsed, 2u);
  EXPECT_EQ(run->files_failed, 150u);
  ASSERT_EQ(run->errors.size(), 100u);
  EXPECT_TRUE(log.contains(run->errors.front()));
  EXPECT_TRUE(run->entities_by_language.contains("python"));
  EXPECT_EQ(run->entities_by_language.at("python"), run->entities_extracted);
  EXPECT_TRUE(log.contains("Phase 2 complete in "));
  EXPECT_TRUE(log.contains("Seeded manifest for 152 files"));  // the refused files' rows remember it
  EXPECT_TRUE(log.contains("Phase 3 complete in "));
}

// A type the scan lists but no parser reads is skipped apart and quietly; a real failure stays one.
TEST(PipelineParseStore, FilesWithoutAParserAreUnsupportedNotFailed) {
  TempDir dir;
  dir.write("ok.py", "def f():\n    pass\n");
  dir.write("bad.py", unparsable_text());
  dir.write("docs/index.rst", "Title\n=====\n");
  auto pipeline = CodebasePipeline::create(config_for(dir.path() / "x.db", false));
  ASSERT_TRUE(pipeline);
  LogCapture log;
  auto run = pipeline->analyze_directory(dir.path());
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->files_discovered, 3u);
  EXPECT_EQ(run->files_parsed, 1u);
  EXPECT_EQ(run->files_unsupported, 1u);
  EXPECT_EQ(run->files_failed, 1u);
  ASSERT_EQ(run->errors.size(), 1u);
  EXPECT_NE(run->errors.front().find("bad.py"), std::string::npos);
  // Said at debug level only.
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);)
    if (line.find("index.rst") != std::string::npos) {
      EXPECT_EQ(line.rfind("[debug] ", 0), 0u) << line;
    }
}

// Kotlin files cut where an annotation is being typed once stalled a scan with nothing stored; the
// run reads them and the thousand files beside them.
TEST(PipelineParseStore, KotlinFilesCutAfterAnAnnotationDoNotStallTheRun) {
  TempDir dir;
  const std::string_view cut[] = {"val x = 1\n@A", "val x = 1\n@A(", "val x = 1\n@\"",
                                  "class C {\n    val v = 1\n    @Deprecated"};
  for (std::size_t i = 0; i < std::size(cut); ++i) dir.write(fmt::format("cut/Z{}.kt", i), cut[i]);
  for (int i = 0; i < 1000; ++i) dir.write(fmt::format("src/m{:04}.py", i), fmt::format("def f{}():\n    pass\n", i));
  auto pipeline = CodebasePipeline::create(config_for(dir.path() / "x.db", false));
  ASSERT_TRUE(pipeline);
  auto run = pipeline->analyze_directory(dir.path());
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->files_discovered, 1004u);
  EXPECT_EQ(run->files_parsed, 1004u);
  EXPECT_EQ(run->files_failed, 0u);
  EXPECT_EQ(sql(dir.path() / "x.db", "SELECT count(*) FROM files WHERE language = 'kotlin'"), "4\n");
  EXPECT_EQ(sql(dir.path() / "x.db", "SELECT count(*) FROM entities WHERE name = 'f999'"), "1\n");
}

// Two such paths could share one lossy path text and merge their rows: the run refuses them by name,
// whether the folder or the file itself is so named.
TEST(PipelineParseStore, FilesUnderFoldersNotNamedInUtf8FailByName) {
  for (const std::string_view name : {"caf\xe9/g.py", "caf\xe9.py"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    dir.write("ok.py", "def f():\n    pass\n");
    dir.write(std::string(name), "def g():\n    pass\n");
    auto pipeline = CodebasePipeline::create(config_for(dir.path() / "x.db", false));
    ASSERT_TRUE(pipeline);
    LogCapture log;
    auto run = pipeline->analyze_directory(dir.path());
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->files_discovered, 2u);
    EXPECT_EQ(run->files_parsed, 1u);
    EXPECT_EQ(run->files_failed, 1u);
    EXPECT_TRUE(log.contains("Skipping file whose path is not valid UTF-8: ")) << log.text();
    EXPECT_TRUE(log.contains(std::string("caf\\xe9") + std::string(name.substr(4)))) << log.text();
  }
}

// Sets the test-point hook for one test.
class TestPointHook {
 public:
  explicit TestPointHook(std::function<void(std::string_view)> hook) { set_test_point_hook(std::move(hook)); }
  ~TestPointHook() { set_test_point_hook({}); }
  TestPointHook(const TestPointHook&) = delete;
  TestPointHook& operator=(const TestPointHook&) = delete;
};

// A listed file changed before it is read: what was read is stored, and only a regular file, not
// followed through a link in any component of its path, is read. Whatever the change, the run ends
// as a fresh run over the tree as it then is, and says what it skipped.
TEST(PipelineParseStore, FilesChangedBetweenListingAndReadingAreReadAsTheyAreThen) {
  // The outside tree mirrors the inside one, so that a link put in for the file or for one of its
  // folders leads to a file of the same name.
  const auto link_out = [](const fs::path& inside, const fs::path& outside) {
    fs::remove_all(inside);
    fs::create_symlink(outside, inside);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& outside)> change;
    const char* warning;  // empty: the file is stored
  };
  const std::vector<Case> cases = {
      {"a FIFO",
       [](const fs::path& file, const fs::path&) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
       },
       "is not a regular file (a FIFO)"},
      {"a link out of the tree", link_out, "is a symbolic link, not followed"},
      {"its folder a link out of the tree",
       [&](const fs::path& file, const fs::path& outside) { link_out(file.parent_path(), outside.parent_path()); },
       "is reached through the symbolic link "},
      {"a folder two levels up a link out of the tree",
       [&](const fs::path& file, const fs::path& outside) {
         link_out(file.parent_path().parent_path(), outside.parent_path().parent_path());
       },
       "is reached through the symbolic link "},
      {"truncated", [](const fs::path& file, const fs::path&) { std::ofstream(file, std::ios::trunc) << "x = 1\n"; },
       ""},
  };
  for (const bool incremental : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (incremental ? ", incremental" : ", full"));
      TempDir dir;
      const fs::path outside = dir.write("outside/top/sub/a.py", "def secret_function():\n    return 1\n");
      const fs::path file =
          dir.write("tree/top/sub/a.py", "def alpha():\n    return 1\n\n\ndef beta():\n    return 2\n");
      dir.write("tree/b.py", "def gamma():\n    return 3\n");
      const fs::path root = dir.path() / "tree";
      const fs::path db = dir.path() / "x.db";
      if (incremental) {
        ASSERT_TRUE(index(db, root, false));
        append(file, "\n\ndef delta():\n    return 4\n");
      }
      const TestPointHook hook([&](std::string_view point) {
        if (point == "before-parse") c.change(file, outside);
      });
      LogCapture log;
      auto running = std::async(std::launch::async, [&] { return index(db, root, incremental); });
      if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Hung opening the FIFO: a writer lets it go on.
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the run hung on the changed file";
      }
      auto run = running.get();
      ASSERT_TRUE(run) << run.error().message();
      EXPECT_EQ(sql(db, "SELECT count(*) FROM entities WHERE name = 'secret_function'"), "0\n");
      if (*c.warning != '\0') {
        EXPECT_EQ(run->files_failed, 1u);
        const std::string text = log.text();
        const auto at = text.find(c.warning);
        EXPECT_NE(at, std::string::npos) << text;
        if (at != std::string::npos) {
          EXPECT_EQ(text.find(c.warning, at + 1), std::string::npos) << "said more than once:\n" << text;
        }
      }
      const TestPointHook none({});
      const fs::path fresh = dir.path() / "fresh.db";
      ASSERT_TRUE(index(fresh, root, false));
      EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
      // The next run finds the tree as stored.
      ASSERT_TRUE(index(db, root, true));
      EXPECT_EQ(first_difference(table_dump(db), table_dump(fresh)), "");
    }
  }
}

}  // namespace
}  // namespace larkspindle::pipeline
