// A writer that fills the disk, and the readers after it. Each step runs in a process of its own, as
// the program's commands do: the writer ends as a failed command does (without closing anything),
// so what it leaves is what the next process finds.
#include "core/database/full_disk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/vector_store.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "support/index_fixture.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

namespace fs = std::filesystem;
using testing::FullDisk;

constexpr const char* kRole = "LARKSPINDLE_FULL_DISK_ROLE";
constexpr const char* kWriter = "LARKSPINDLE_FULL_DISK_WRITER";
constexpr const char* kFolder = "LARKSPINDLE_FULL_DISK_FOLDER";
constexpr const char* kRoom = "LARKSPINDLE_FULL_DISK_ROOM";
constexpr std::string_view kAnswer = "answer: ";

constexpr std::string_view kCounts =
    "SELECT (SELECT count(*) FROM files) || ' files, ' || (SELECT count(*) FROM entities) || ' entities, ' || "
    "(SELECT count(*) FROM relationships) || ' relationships, ' || (SELECT count(*) FROM entity_vectors) || ' vectors'";

fs::path database_in(const fs::path& folder) { return folder / "index.db"; }

std::string counts(const Database& db) {
  auto conn = db.pool().get();
  if (!conn) return conn.error().message();
  auto answer = (*conn)->query_value<std::string>(kCounts);
  return answer ? *answer : answer.error().message();
}

Result<pipeline::CodebasePipeline> pipeline_over(const fs::path& folder) {
  pipeline::PipelineConfig config;
  config.database_config.path = database_in(folder).string();
  config.incremental = false;
  return pipeline::CodebasePipeline::create(config);
}

// The vectors of every stored entity, in one write transaction.
Result<void> store_vectors(const Database& db) {
  auto conn = LS_TRY(db.pool().get());
  const auto ids = LS_TRY(conn->query_map("SELECT id FROM entities", [](Row row) -> Result<model::Uuid> {
    return *model::parse_uuid(LS_TRY(row.get<std::string>(0)));
  }));
  std::vector<vector::EntityEmbedding> rows;
  for (const auto& id : ids) rows.emplace_back(id, vector::Embedding(vector::kEmbeddingDimension, 0.25f));
  LS_TRY(vector::upsert_embeddings_batch(db.pool(), rows));
  return {};
}

void answer(const std::string& text) {
  fmt::print("{}{}\n", kAnswer, text);
  std::fflush(stdout);
}

// One step, run as a child process of the test below: "build" indexes the tree and ends as a
// command that succeeds does; "write" runs the writer on a disk with the room given and ends as a
// failed command does, after reading the index through the writer's own connections; "read"
// reads it in a new process. Each answers what it read.
TEST(FullDiskChild, Step) {
  const char* role = std::getenv(kRole);
  if (role == nullptr) GTEST_SKIP() << "runs only as a child of the full-disk test";
  const fs::path folder = std::getenv(kFolder);
  std::optional<FullDisk> disk;
  if (const char* room = std::getenv(kRoom)) disk.emplace(folder, std::stoll(room));
  const std::string_view step = role;
  if (step == "build") {
    auto pipeline = db::testing::ok(pipeline_over(folder));
    db::testing::ok(pipeline.analyze_directory(folder / "tree"));
    answer(counts(pipeline.database()));
    return;  // closing every connection, as a command that succeeds does
  }
  if (step == "write") {
    auto pipeline = pipeline_over(folder);
    if (!pipeline) {
      answer(pipeline.error().message());
      std::_Exit(0);
    }
    const std::string_view writer = std::getenv(kWriter);
    std::optional<Error> failure;
    if (writer == "re-scan") {
      if (auto run = pipeline->analyze_directory(folder / "tree"); !run) failure = run.error();
    } else if (auto stored = store_vectors(pipeline->database()); !stored) {
      failure = stored.error();
    }
    answer(failure ? failure->message() : "written");
    answer(counts(pipeline->database()));
    std::_Exit(0);
  }
  auto db = Database::open({.path = database_in(folder).string()});
  answer(db ? counts(*db) : db.error().message());
  std::_Exit(0);
}

// The answers of one step.
std::vector<std::string> run_step(const fs::path& folder, std::string_view role, std::string_view writer = {},
                                  std::optional<std::int64_t> room = std::nullopt) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::vector<std::string> argv = {"env", fmt::format("{}={}", kRole, role), fmt::format("{}={}", kWriter, writer),
                                   fmt::format("{}={}", kFolder, folder.string())};
  if (room) argv.push_back(fmt::format("{}={}", kRoom, *room));
  argv.push_back(self.string());
  argv.push_back("--gtest_filter=FullDiskChild.Step");
  const auto run = larkspindle::testing::run_process(argv);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> answers;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(kAnswer)) answers.push_back(line.substr(kAnswer.size()));
  return answers;
}

std::int64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

// A writer that fills the disk fails with SQLite's "database or disk is full" and leaves the
// write-ahead log empty on its way out: the room the log took is free again, so readers, its own
// and those of later processes, answer from the last committed state while the disk stays full.
TEST(FullDisk, AWriterThatFillsTheDiskLeavesItsReadersTheLastCommittedState) {
  constexpr std::int64_t kRoomForTheWriter = 256 * 1024;
  for (const std::string_view writer : {"re-scan", "vectors"}) {
    SCOPED_TRACE(writer);
    larkspindle::testing::TempDir dir;
    larkspindle::testing::write_index_fixture(dir.path() / "tree", 120, 30);
    const std::string committed = run_step(dir.path(), "build").at(0);
    ASSERT_TRUE(committed.ends_with(" relationships, 0 vectors")) << committed;
    const fs::path db = database_in(dir.path());

    const std::int64_t capacity = FullDisk::usage(db) + kRoomForTheWriter;
    const auto written = run_step(dir.path(), "write", writer, kRoomForTheWriter);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "Database error: database or disk is full");
    EXPECT_EQ(written[1], committed) << "read by the writer's own connections";
    EXPECT_EQ(size_or_zero(fs::path(db.string() + "-wal")), 0);
    EXPECT_EQ(run_step(dir.path(), "read", {}, capacity - FullDisk::usage(db)),
              std::vector<std::string>{committed})
        << "read by a later process";
  }
}

}  // namespace
}  // namespace larkspindle::db
