// Statistics with their time limit, embedding-job records, the scan manifest and the time texts.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/line_range_corpus.hpp"
#include "core/database/manifest.hpp"
#include "core/database/time_text.hpp"
#include "core/utils/process_identity.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

using testing::edge;
using testing::function_entity;
using testing::ok;

// The database is a file in a temporary directory, opened anew for each test. The suites below are
// aliases of this class, so a change to its setup reaches the statistics, job and manifest tests
// alike.
class StoredDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.emplace(open()); }
  // Opens the same file again with another time limit. The limit tests rely on the result drawing
  // on the same connection pool as db_: they hold connections of pool() and expect the second
  // object to run short of them.
  Database open(std::uint64_t timeout_secs = 30) const {
    DatabaseConfig config;
    config.path = (dir_.path() / "db.sqlite").string();
    config.query_timeout_secs = timeout_secs;
    return ok(Database::open(config));
  }
  const ConnectionPool& pool() const { return db_->pool(); }
  void sql(std::string_view text) const {
    auto conn = ok(pool().get());
    ok(conn->execute_batch(text));
  }

  // Members are destroyed in reverse order, so db_ goes before the directory its file lies in.
  // Swapping the two would take the directory away under an open database.
  larkspindle::testing::TempDir dir_;
  std::optional<Database> db_;
};

using StatsTest = StoredDatabaseTest;

TEST_F(StatsTest, CountsTheWholeStoreAndPartsOfIt) {
  EXPECT_EQ(ok(db_->get_stats()), DatabaseStats{});
  EXPECT_EQ(ok(db_->get_stats_for_path("")), DatabaseStats{});
  // The two directories differ in one character, and in a LIKE pattern the underscore of a_b would
  // match the x of axb as well. The third file has no text and no entities, to separate counting
  // files from counting files that have entities.
  testing::CorpusFile a{model::FileInfo::for_parsed_text("/src/a_b/x.py", "python", "x"), {}, {}};
  testing::CorpusFile b{model::FileInfo::for_parsed_text("/src/axb/y.py", "python", "x"), {}, {}};
  testing::CorpusFile empty{model::FileInfo::for_parsed_text("/src/empty.py", "python", ""), {}, {}};
  a.entities = {function_entity("/src/a_b/x.py", "f", 1, 1, "f"), function_entity("/src/a_b/x.py", "g", 2, 2, "g")};
  b.entities = {function_entity("/src/axb/y.py", "h", 1, 1, "h")};
  a.relationships = {edge(a.entities[0].id(), a.entities[1].id())};
  // This edge runs from h in axb to f in a_b, so it shows which end decides the path an edge is
  // counted under.
  b.relationships = {edge(b.entities[0].id(), a.entities[0].id())};
  ok(db_->batch_insert_parsed_files(std::vector{a.item(), b.item(), empty.item()}));

  EXPECT_EQ(ok(db_->get_stats()), (DatabaseStats{3, 3, 2}));
  // Even with an empty path, which matches everything, this gives 2 files where get_stats gives 3:
  // empty.py has no entities and is left out of the count by path.
  EXPECT_EQ(ok(db_->get_stats_for_path("")), (DatabaseStats{2, 3, 2}));
  EXPECT_EQ(ok(db_->get_stats_for_path("a_b")), (DatabaseStats{1, 2, 1}));  // not axb; b's edge starts there
  // Matching ignores case. The one relationship is h's edge to f, counted here because its source
  // lies under axb.
  EXPECT_EQ(ok(db_->get_stats_for_path("/SRC/AXB")), (DatabaseStats{1, 1, 1}));
}

TEST_F(StatsTest, GivesUpAtTheLimit) {
  const auto limited = open(1);
  std::vector<PooledConnection> all;
  // With the whole pool held here, get_stats cannot even get a connection, so this covers the
  // limit on the wait and not on a running query.
  for (std::uint32_t i = 0; i < pool().max_size(); ++i) all.push_back(ok(pool().get()));
  const auto started = std::chrono::steady_clock::now();
  const auto stats = limited.get_stats();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message(), "Database query timed out after 1 seconds: get stats");
  // The bound leaves room for a slow machine over the 1 second limit, yet stays far below the 30
  // seconds db_ was opened with.
  EXPECT_LT(waited, std::chrono::seconds(5));
  const auto for_path = limited.get_stats_for_path("x");
  ASSERT_FALSE(for_path);
  EXPECT_EQ(for_path.error().message(), "Database query timed out after 1 seconds: get stats for path");
  all.clear();
  // A timeout leaves no lasting state: once the connections are back, the same object answers.
  EXPECT_EQ(ok(limited.get_stats()), DatabaseStats{});
}

// A count still running at the limit is interrupted and waited for: nothing of it outlives the
// call, so its connection is back in the pool when the call returns.
TEST_F(StatsTest, ACountRunningAtTheLimitIsStoppedBeforeTheCallReturns) {
  const auto limited = open(1);
  // files becomes a view that counts up to 1000000000000, so counting its rows runs far past one
  // second. Foreign keys are off because SQLite otherwise does an implicit delete with reference
  // checks when it drops a table.
  sql("PRAGMA foreign_keys = OFF; DROP TABLE files;"
      "CREATE VIEW files AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000000) "
      "SELECT i FROM n;");
  std::vector<PooledConnection> all_but_one;
  // Starting at 1 leaves exactly one connection free for get_stats, so the last check can pass
  // only if that very connection has been given back.
  for (std::uint32_t i = 1; i < pool().max_size(); ++i) all_but_one.push_back(ok(pool().get()));
  const auto stats = limited.get_stats();
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message(), "Database query timed out after 1 seconds: get stats");
  EXPECT_TRUE(pool().get_before(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
}

TEST_F(StatsTest, AMissingTableStopsAtTheFirstCount) {
  sql("PRAGMA foreign_keys = OFF; DROP TABLE files;");
  const auto stats = db_->get_stats();
  ASSERT_FALSE(stats);
  // SQLite's own message reaches the caller, so a broken table is not mistaken for a timeout or
  // for a count of zero.
  EXPECT_NE(stats.error().message().find("no such table: files"), std::string::npos);
}

using EmbeddingJobTest = StoredDatabaseTest;

TEST_F(EmbeddingJobTest, RecordsARunFromStartToFinish) {
  EXPECT_EQ(ok(db_->latest_embedding_job()), std::nullopt);
  ok(db_->create_embedding_job("job-1", 120));
  auto job = ok(db_->latest_embedding_job());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->status, "running");
  EXPECT_EQ(job->total, 120);
  EXPECT_EQ(job->done, 0);
  EXPECT_EQ(job->started_at, job->updated_at);
  // The id is a key: a second start under the same id fails and leaves the first record in place.
  EXPECT_FALSE(db_->create_embedding_job("job-1", 5));

  // Progress above the total is stored as given: 150 of 120 is read back as 150, not cut down to
  // 120.
  ok(db_->update_embedding_job("job-1", 150));
  // An unknown id is no error and adds no row, as the count of 1 at the end of the test shows.
  ok(db_->update_embedding_job("nobody", 3));
  EXPECT_EQ(job->error, std::nullopt);
  ok(db_->finish_embedding_job("job-1", false));
  job = ok(db_->latest_embedding_job());
  EXPECT_EQ(job->status, "failed");
  EXPECT_EQ(job->done, 150);
  EXPECT_EQ(job->error, std::nullopt);
  // Finishing a finished job again is allowed and replaces its message, which is kept as given
  // with its line break and spaces.
  ok(db_->finish_embedding_job("job-1", false, "no model\n  here"));
  EXPECT_EQ(ok(db_->latest_embedding_job())->error, "no model\n  here");
  // Success drops the message passed with it and also clears the one stored by the failed finish
  // before.
  ok(db_->finish_embedding_job("job-1", true, "ignored"));
  job = ok(db_->latest_embedding_job());
  EXPECT_EQ(job->status, "done");
  EXPECT_EQ(job->error, std::nullopt);
  auto conn = ok(pool().get());
  EXPECT_EQ(ok(conn->query_value<std::int64_t>("SELECT COUNT(*) FROM embedding_jobs")), 1);
}

TEST_F(EmbeddingJobTest, TheLatestJobIsTheLastStartedNotTheGreatestText) {
  // The display form does not pad the hour, so as text '9:05' sorts after '14:00' because '9' is
  // greater than '1'. Ordering by the raw column would pick the morning job.
  sql("INSERT INTO embedding_jobs (id, status, total, done, started_at, updated_at) VALUES "
      "('morning', 'done', 1, 1, '2025-03-04 9:05:07.25 +00:00:00', '2025-03-04 9:05:07.25 +00:00:00'),"
      "('afternoon', 'running', 1, 0, '2025-03-04 14:00:00.0 +00:00:00', '2025-03-04 14:00:00.0 +00:00:00')");
  EXPECT_EQ(ok(db_->latest_embedding_job())->id, "afternoon");
}

TEST_F(EmbeddingJobTest, ARunningJobWhoseProcessIsGoneReadsInterrupted) {
  ok(db_->create_embedding_job("job", 10));
  auto conn = ok(pool().get());
  const auto own_pid = ok(conn->query_value<std::int64_t>("SELECT pid FROM embedding_jobs"));
  // Creating a job records the id of the calling process together with a mark of its start; the
  // cases below vary these two values.
  EXPECT_EQ(own_pid, ::getpid());
  const auto own_start = ok(conn->query_value<std::string>("SELECT process_start FROM embedding_jobs"));
  EXPECT_EQ(own_start, utils::process_start_mark(::getpid()));

  // A process that ran and was reaped: its id names no process, or another one.
  const pid_t child = ::fork();
  // _exit skips exit handlers and static destructors, so the child does not run cleanup on the
  // database and test state it shares with its parent.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int wait_status = 0;
  // Until it is waited for, an ended child stays a zombie and its id still names a process, so the
  // reaping must come before the cases.
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);

  struct Case {
    std::string_view name;
    std::string_view status;
    std::optional<std::int64_t> pid;
    std::optional<std::string> process_start;
    std::string_view shown;
  };
  // The process id alone is not enough, since the system hands ids out again. Adding "1" to the
  // true start mark plays that case: the id is alive, but it belongs to a different run.
  for (const Case& c : std::vector<Case>{
           {"its own process runs", "running", own_pid, own_start, "running"},
           {"the process is gone", "running", child, own_start, "interrupted"},
           {"the id went to another process", "running", own_pid, own_start + "1", "interrupted"},
           {"an older version named no process", "running", std::nullopt, std::nullopt, "running"},
           {"a finished job stays done", "done", child, own_start, "done"},
           {"a failed job stays failed", "failed", child, own_start, "failed"},
       }) {
    // No WHERE is needed because the table holds a single job. Every case sets all three columns,
    // so none depends on the one before it; an empty optional is stored as NULL.
    ok(conn->execute("UPDATE embedding_jobs SET status = ?1, pid = ?2, process_start = ?3", c.status, c.pid,
                     c.process_start));
    EXPECT_EQ(ok(db_->latest_embedding_job())->status, c.shown) << c.name;
  }
  // Reading changes nothing stored.
  EXPECT_EQ(ok(conn->query_value<std::string>("SELECT status FROM embedding_jobs")), "failed");
}

using ManifestTest = StoredDatabaseTest;

TEST_F(ManifestTest, UpsertsLoadsAndDeletes) {
  EXPECT_TRUE(ok(load_scan_manifest(pool())).empty());
  std::vector<ScanManifestEntry> entries;
  for (int i = 0; i < 901; ++i) entries.push_back({fmt::format("/src/{}.py", i), "00000000000000aa", "t", i, 100 + i});
  // 902 entries name 901 paths, as /src/0.py comes twice. Its second entry differs in each field
  // after the path, so a mix of the two would show in the comparison below.
  entries.push_back({"/src/0.py", "ffffffffffffffff", "t2", -1, 7, "cpp", ParseOutcome::no_parser, 9});  // the later one stays
  ok(batch_upsert_scan_manifest(pool(), entries));
  auto loaded = ok(load_scan_manifest(pool()));
  ASSERT_EQ(loaded.size(), 901u);
  // Sorting by path frees the test from the order of the rows; /src/0.py then comes first, as the
  // other names start with a higher digit.
  std::sort(loaded.begin(), loaded.end(), [](const auto& x, const auto& y) { return x.path < y.path; });
  EXPECT_EQ(loaded.front(), (ScanManifestEntry{"/src/0.py", "ffffffffffffffff", "t2", -1, 7, "cpp", ParseOutcome::no_parser, 9}));
  EXPECT_EQ(ok(load_scan_manifest_by_path(pool())).at("/src/1.py"), (ManifestFacts{"00000000000000aa", 1, 101}));

  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  paths.push_back("/src/none.py");
  // The result counts deleted rows, not paths given: the list has 903 paths, with one repeated and
  // one that was never stored.
  EXPECT_EQ(ok(delete_scan_manifest_entries(pool(), paths)), 901u);
  EXPECT_EQ(ok(delete_scan_manifest_entries(pool(), {})), 0u);
  ok(batch_upsert_scan_manifest(pool(), {}));
}

TEST_F(ManifestTest, AFailingEntryLeavesTheTableAsItWas) {
  ok(batch_upsert_scan_manifest(pool(), std::vector<ScanManifestEntry>{{"/a", "1", "t", 1, 1}}));
  // RAISE(ABORT) undoes just the statement that failed. The update of /a and the insert of /b
  // before it can be taken back only by a transaction around the whole call.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON scan_manifest WHEN new.path = '/bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::vector<ScanManifestEntry> entries = {
      {"/a", "2", "t", 2, 2}, {"/b", "2", "t", 2, 2}, {"/bad", "2", "t", 2, 2}, {"/c", "2", "t", 2, 2}};
  EXPECT_FALSE(batch_upsert_scan_manifest(pool(), entries));
  EXPECT_EQ(ok(load_scan_manifest(pool())), (std::vector<ScanManifestEntry>{{"/a", "1", "t", 1, 1}}));
}

TEST_F(ManifestTest, NonIntegerNumbersReadAsZeroAndMissingTextFails) {
  // The number columns are declared without a type, so SQLite keeps 'soon' and 'later' as text and
  // the reader really meets values that are not integers.
  sql("DROP TABLE scan_manifest;"
      "CREATE TABLE scan_manifest (path TEXT PRIMARY KEY, content_hash TEXT, last_parsed_at TEXT, size_bytes, "
      "mtime_secs, tree_language, parse_failed, ctime_ns);"
      "INSERT INTO scan_manifest VALUES ('/a', 'h', 't', NULL, 'soon', NULL, 7, 'later');");
  // NULL and text both read as 0, and the 7 in parse_failed, which is not a known outcome, reads
  // as stored.
  EXPECT_EQ(ok(load_scan_manifest(pool())),
            (std::vector<ScanManifestEntry>{{"/a", "h", "t", 0, 0, std::nullopt, ParseOutcome::stored, 0}}));
  EXPECT_EQ(ok(load_scan_manifest_by_path(pool())).at("/a"), (ManifestFacts{"h", 0, 0, std::nullopt, ParseOutcome::stored, 0}));
  // Without a content hash the row cannot be read, and it fails the whole load even though /a is
  // still good.
  sql("INSERT INTO scan_manifest VALUES ('/b', NULL, 't', 1, 1, '', 0, 0);");
  EXPECT_FALSE(load_scan_manifest(pool()));
}

TEST(TimeTextTest, DisplayAndRelationshipForms) {
  using namespace std::chrono;
  // The cases cover an hour below ten, a whole second and a full nanosecond fraction. Trailing
  // zeros are cut but one digit stays: 250 ms gives .25 and a whole second gives .0.
  const struct {
    sys_time<nanoseconds> at;
    std::string_view display;
    std::string_view relationship;
  } cases[] = {
      {sys_days{2025y / March / 7} + 9h + 5min + 3s + 250ms, "2025-03-07 9:05:03.25 +00:00:00",
       "2025-03-07 09:05:03.25+00:00"},
      {sys_days{2025y / March / 7} + 14h, "2025-03-07 14:00:00.0 +00:00:00", "2025-03-07 14:00:00.0+00:00"},
      {sys_days{2026y / December / 31} + 23h + 59min + 59s + 999'999'999ns, "2026-12-31 23:59:59.999999999 +00:00:00",
       "2026-12-31 23:59:59.999999999+00:00"},
  };
  for (const auto& c : cases) {
    const auto t = model::DateTime::from_sys(c.at);
    EXPECT_EQ(display_time_text(t), c.display);
    EXPECT_EQ(relationship_time_text(t), c.relationship);
    // The relationship form goes back to the same instant down to the last of nine digits, so no
    // precision is lost in storing it.
    EXPECT_EQ(parse_db_timestamp(relationship_time_text(t)), t);
  }
}

}  // namespace
}  // namespace larkspindle::db
