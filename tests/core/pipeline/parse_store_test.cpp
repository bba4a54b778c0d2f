#include "core/pipeline/parse_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/database/db_test_helpers.hpp"
#include "core/parser/utf8.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;
using db::testing::ok;
using testing::TempDir;

constexpr std::string_view kA = "import b\n\ndef main():\n    return b.helper()\n";
constexpr std::string_view kB = "def helper():\n    return 2\n";

// The phase over a database of its own, as the run sets it up: no vectors, small batches.
struct Phase {
  TempDir dir;
  db::Database db = ok(db::Database::open({.path = (dir.path() / "index.db").string()}));
  parser::TreeSitterParser parser = ok(parser::TreeSitterParser::create());
  PipelineConfig config = [] {
    PipelineConfig c;
    c.batch_size = 2;
    return c;
  }();
  RunTarget target{db, std::nullopt};
  processing::ScannedRoot tree{dir.path()};

  processing::FileEntry write(const char* name, std::string_view text) const {
    const fs::path path = dir.write(name, text);
    return {path.string(), path.extension().string().substr(1), text.size(), 0};
  }
  Result<ParseOutput> run(std::vector<processing::FileEntry> files, bool into_empty) {
    return ParseStore(config, parser, nullptr).run(target, tree, std::move(files), into_empty, "c");
  }
  std::int64_t count(const std::string& sql) const { return ok(ok(db.pool().get())->query_value<std::int64_t>(sql)); }
};

// What it gives: the stored files with the hash and size of the text parsed, in one batch or
// another, and the files that failed or that no parser reads; those are stored not at all.
TEST(ParseStore, GivesTheStoredFilesAndTheFailedOnesAndStoresOnlyTheFormer) {
  for (const bool into_empty : {true, false}) {
    SCOPED_TRACE(into_empty ? "bulk load into an empty database" : "over stored rows");
    Phase phase;
    const auto a = phase.write("a.py", kA), b = phase.write("b.py", kB);
    const auto broken = phase.write("broken.py", "x = '" + std::string(2'097'152, 'a') + "'\n");
    const auto prose = phase.write("notes.rst", "Notes\n=====\n");
    const ParseOutput out = ok(phase.run({a, broken, b, prose}, into_empty));
    EXPECT_EQ(phase.target.bulk_writer.has_value(), into_empty);
    std::vector<std::string> stored;
    for (const StoredFile& file : out.stored) {
      stored.push_back(file.path);
      const std::string_view text = file.path == a.path ? kA : kB;
      EXPECT_EQ(file.content_hash, parser::compute_checksum(text));
      EXPECT_EQ(file.entry.size, text.size());
    }
    std::ranges::sort(stored);
    EXPECT_EQ(stored, (std::vector{a.path, b.path}));
    EXPECT_EQ(out.failed_paths, (std::unordered_set{broken.path, prose.path}));
    EXPECT_EQ(out.symbols.size(), 2u);
    EXPECT_EQ(std::pair(out.counts.files_failed, out.counts.files_unsupported), std::pair(1ul, 1ul));
    phase.target.bulk_writer.reset();
    EXPECT_EQ(phase.count("SELECT count(*) FROM files"), 2);
    EXPECT_EQ(phase.count("SELECT count(*) FROM files WHERE imports LIKE '%\"local_name\":\"b\"%'"), 1);
  }
}

// An earlier run that stopped may have left rows of a file that its text no longer gives (it
// stored another version): storing the file again over its rows drops them, and keeps the rest.
TEST(ParseStore, StoringOverRowsAnInterruptedRunLeftDropsTheStaleOnes) {
  Phase phase;
  const auto a = phase.write("a.py", kA);
  ok(phase.run({a}, false));
  const std::int64_t entities = phase.count("SELECT count(*) FROM entities");
  const std::string kept = "SELECT group_concat(id) FROM (SELECT id FROM entities ORDER BY id)";
  const auto ids_before = ok(ok(phase.db.pool().get())->query_value<std::string>(kept));
  ok(ok(phase.db.pool().get())
         ->execute_batch("INSERT INTO entities (id, type, name, file_path, body, start_line, end_line, start_column, "
                         "end_column, language, data, created_at, updated_at) SELECT 'stale', type, 'gone', "
                         "file_path, body, start_line, end_line, start_column, end_column, language, data, "
                         "created_at, updated_at FROM entities LIMIT 1"));
  ok(phase.run({a}, false));
  EXPECT_EQ(phase.count("SELECT count(*) FROM entities"), entities);
  EXPECT_EQ(ok(ok(phase.db.pool().get())->query_value<std::string>(kept)), ids_before);
}

// Every state a re-run commits, as a reader sees it (and as a kill at that moment leaves it): after
// each commit of a watched connection, `check` runs on a connection of its own and the largest
// answer is kept. Connections opened while this lives are watched.
class CommittedStates {
 public:
  explicit CommittedStates(std::string check) {
    check_ = std::move(check);
    largest_ = 0;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch));
  }
  ~CommittedStates() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
  std::int64_t largest() const { return largest_; }

 private:
  // SQLite sets its own commit hook for checkpoints once the extensions have run: this one is set
  // as each statement starts.
  static int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void*) {
          sqlite3_wal_hook(static_cast<sqlite3*>(context), &committed, nullptr);
          return 0;
        },
        db);
    return SQLITE_OK;
  }
  static int committed(void*, sqlite3* db, const char*, int) {
    sqlite3* reader = nullptr;
    if (sqlite3_open_v2(sqlite3_db_filename(db, "main"), &reader, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(reader, check_.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        largest_ = std::max<std::int64_t>(largest_, sqlite3_column_int64(stmt, 0));
      sqlite3_finalize(stmt);
    }
    sqlite3_close(reader);
    return SQLITE_OK;
  }
  static inline std::string check_;
  static inline std::int64_t largest_ = 0;
};

// Markdown sections get new ids at every parse, so the rows of a file parsed again all differ from
// those stored: the old ones must go in the transaction that stores the new ones, or a run stopped
// or failed in between (a kill, a full disk) leaves every section twice until a later run.
TEST(ParseStore, NoCommittedStateOfARunOverStoredRowsHoldsASectionTwice) {
  const std::string twice =
      "SELECT count(*) FROM (SELECT 1 FROM entities WHERE type = 'section' "
      "GROUP BY file_path, name, start_line HAVING count(*) > 1)";
  enum class End { completes, fails_at_the_old_rows };
  for (const End end : {End::completes, End::fails_at_the_old_rows}) {
    SCOPED_TRACE(end == End::completes ? "the run completes" : "deleting the old rows fails");
    const CommittedStates states(twice);
    Phase phase;
    std::vector<processing::FileEntry> files;
    for (const char* name : {"a.md", "b.md", "c.md"})
      files.push_back(phase.write(name, "# Title\n\nText.\n\n## Usage\n\nMore.\n\n## 0.0.2 / 2010-01-10\n\nFixed.\n"));
    ok(phase.run(files, false));
    const std::int64_t sections = phase.count("SELECT count(*) FROM entities WHERE type = 'section'");
    ASSERT_EQ(sections, 9);
    if (end == End::fails_at_the_old_rows)
      ok(ok(phase.db.pool().get())
             ->execute_batch("CREATE TRIGGER keep BEFORE DELETE ON entities BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    const auto again = phase.run(files, false);
    EXPECT_EQ(again.has_value(), end == End::completes);
    EXPECT_EQ(states.largest(), 0);
    EXPECT_EQ(phase.count(twice), 0);
    EXPECT_EQ(phase.count("SELECT count(*) FROM entities WHERE type = 'section'"), sections);
  }
}

}  // namespace
}  // namespace larkspindle::pipeline
