// Storing a real tree (Python's standard library cut into functions) in batches of 50, as the
// indexing run does: the file stays consistent, storing it again changes no count, and a reader in
// another process only ever sees whole batches.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <tuple>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/line_range_corpus.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

using testing::expect_consistent;
using testing::ok;
using Counts = std::tuple<std::int64_t, std::int64_t, std::int64_t>;  // files, entities, relationships

constexpr std::size_t kBatch = 50;
constexpr std::size_t kFiles = 200;

// Child process body: reads the three counts in one statement (one snapshot) until `stop` exists,
// one line per read into `out`. Uses nothing of the parent but the file names.
[[noreturn]] void read_counts_until(const std::string& db, const std::string& stop, const std::string& out) {
  sqlite3* conn = nullptr;
  std::ofstream lines(out);
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) _exit(2);
  sqlite3_busy_timeout(conn, 5000);
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "SELECT (SELECT COUNT(*) FROM files), (SELECT COUNT(*) FROM entities), (SELECT COUNT(*) FROM relationships)";
  if (sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) != SQLITE_OK) _exit(3);
  while (!std::filesystem::exists(stop)) {
    if (sqlite3_step(stmt) == SQLITE_ROW)
      lines << sqlite3_column_int64(stmt, 0) << ' ' << sqlite3_column_int64(stmt, 1) << ' '
            << sqlite3_column_int64(stmt, 2) << '\n';
    sqlite3_reset(stmt);
  }
  lines.flush();
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  _exit(0);
}

// Rows of every table a store writes, the full-text index's per-document rows included.
std::vector<std::int64_t> table_counts(const Database& db) {
  auto conn = ok(db.pool().get());
  std::vector<std::int64_t> counts;
  for (const auto* table : {"files", "entities", "relationships", "entities_fts_docsize"})
    counts.push_back(ok(conn->query_value<std::int64_t>(fmt::format("SELECT COUNT(*) FROM {}", table))));
  return counts;
}

std::vector<testing::CorpusFile> parse(const std::vector<std::filesystem::path>& files) {
  std::vector<testing::CorpusFile> out;
  for (const auto& p : files) out.push_back(testing::corpus_file(p));
  return out;
}

TEST(RealTreeStoreTest, PythonStandardLibraryInBatchesOf50) {
  const auto paths = testing::python_stdlib_files(kFiles);
  if (paths.size() < 2 * kBatch) GTEST_SKIP() << "no Python standard library here";
  const auto corpus = parse(paths);

  larkspindle::testing::TempDir dir;
  DatabaseConfig config;
  config.path = (dir.path() / "stdlib.db").string();
  const auto db = ok(Database::open(config));

  // The states a reader may see: before the first batch and after each.
  std::set<Counts> whole_batches = {{0, 0, 0}};
  Counts sum{0, 0, 0};
  for (std::size_t from = 0; from < corpus.size(); from += kBatch) {
    for (std::size_t i = from; i < std::min(corpus.size(), from + kBatch); ++i) {
      std::get<0>(sum) += 1;
      std::get<1>(sum) += static_cast<std::int64_t>(corpus[i].entities.size());
      std::get<2>(sum) += static_cast<std::int64_t>(corpus[i].relationships.size());
    }
    whole_batches.insert(sum);
  }

  const auto stop = (dir.path() / "stop").string();
  const auto seen_file = (dir.path() / "seen.txt").string();
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) read_counts_until(config.path, stop, seen_file);

  for (std::size_t from = 0; from < corpus.size(); from += kBatch)
    ok(db.batch_insert_parsed_files(testing::items_of(corpus, from, kBatch)));
  std::ofstream(stop).put('x');
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream seen(seen_file);
  std::set<Counts> states;
  std::size_t reads = 0;
  for (std::int64_t f = 0, e = 0, r = 0; seen >> f >> e >> r; ++reads) {
    EXPECT_TRUE(whole_batches.contains({f, e, r})) << "half a batch: " << f << " files, " << e << " entities";
    states.insert({f, e, r});
  }
  EXPECT_GT(reads, 0u);
  std::cerr << fmt::format("[ reader   ] {} reads saw {} of {} batch states; stored {} files, {} entities, {} edges\n",
                           reads, states.size(), whole_batches.size(), std::get<0>(sum), std::get<1>(sum),
                           std::get<2>(sum));

  const auto stored = ok(db.get_stats());
  EXPECT_EQ((Counts{stored.files, stored.entities, stored.relationships}), sum);
  const auto counts = table_counts(db);
  EXPECT_EQ(counts.back(), std::get<1>(sum));
  {
    auto conn = ok(db.pool().get());
    expect_consistent(*conn);
  }

  // A second run over the same tree: new file and edge ids, the same entities.
  const auto again = parse(paths);
  for (std::size_t from = 0; from < again.size(); from += kBatch)
    ok(db.batch_insert_parsed_files(testing::items_of(again, from, kBatch)));
  EXPECT_EQ(table_counts(db), counts);
  auto conn = ok(db.pool().get());
  expect_consistent(*conn);
}

}  // namespace
}  // namespace larkspindle::db
