// What the tests of whole indexing runs share: a real tree to index, a run over a database file,
// the sqlite3 command-line tool as an oracle, and a dump of every table that does not depend on
// when or in which order its rows were written, to hold an incremental run against a fresh full
// run of the same tree.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/db_test_helpers.hpp"
#include "core/database/replacement.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "support/index_fixture.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline::run_testing {

namespace fs = std::filesystem;
using testing::date_back;
using testing::first_difference;
using testing::LogCapture;
using testing::TempDir;

inline const fs::path kRealTree = larkspindle::testing::source_dir() / "third_party/node_modules";

// Copies a polyglot slice of a real tree: the semver package (JavaScript with many cross-file
// calls) and a grammar's C++, JavaScript and TypeScript bindings, all dated back.
inline fs::path copy_real_tree(const fs::path& to) {
  fs::create_directories(to);
  fs::copy(kRealTree / "semver", to / "semver", fs::copy_options::recursive);
  fs::copy(kRealTree / "tree-sitter-rust/bindings", to / "bindings", fs::copy_options::recursive);
  fs::remove(to / "semver/README.md");  // prose sections get new ids at every parse
  date_back(to);
  return to;
}

// A file the parser refuses at every run: one line past its 2 MiB limit, as minified code has.
inline std::string unparsable_text() { return "x = '" + std::string(2'097'152, 'a') + "'\n"; }

inline PipelineConfig config_for(const fs::path& database, bool incremental) {
  PipelineConfig config;
  config.database_config.path = database.string();
  config.incremental = incremental;
  config.batch_size = 7;  // several batches over a small tree
  return config;
}

inline Result<PipelineResult> index(const fs::path& database, const fs::path& root, bool incremental,
                                    parser::CrossFileMode cross_file_mode = PipelineConfig{}.cross_file_mode) {
  auto config = config_for(database, incremental);
  config.cross_file_mode = cross_file_mode;
  auto pipeline = LS_TRY(CodebasePipeline::create(config));
  return pipeline.analyze_directory(root);
}

inline std::string sql(const fs::path& database, const std::string& query) {
  auto out = testing::run_process({"sqlite3", database.string(), query});
  EXPECT_EQ(out.status, 0) << out.err;
  return out.out;
}

// Every table's content that does not depend on when or in which order the rows were written.
inline std::string table_dump(const fs::path& database) {
  return sql(
      database,
      "SELECT 'file', path, language, checksum, size_bytes, line_count, imports FROM files ORDER BY path;"
      "SELECT 'entity', id, type, name, file_path, start_line, end_line, start_column, end_column, language, body "
      "FROM entities ORDER BY id;"
      "SELECT 'edge', source_id, target_id, relationship_type, json_remove(metadata, '$.created_at') "
      "FROM relationships ORDER BY 2, 3, 4, 5;"
      "SELECT 'manifest', path, content_hash, size_bytes, tree_language, parse_failed FROM scan_manifest ORDER BY path;"
      "SELECT 'fts', count(*) FROM entities_fts;");
}

inline std::string incremental_line(const LogCapture& log) {
  std::smatch match;
  const std::string text = log.text();
  static const std::regex line("Incremental: skipped [^\n]*");
  return std::regex_search(text, match, line) ? match.str() : std::string();
}

inline void append(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::app) << text; }

inline void replace_in(const fs::path& file, std::string_view from, std::string_view to) {
  std::string text = testing::read_file(file);
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::trunc) << text;
}

// integrity_check, foreign_key_check and the FTS5 integrity-check of the file as it is now.
inline void expect_consistent(const fs::path& database) {
  auto conn = db::testing::ok(db::Connection::open(database.string(), SQLITE_OPEN_READWRITE));
  db::testing::expect_consistent(*conn);
}

// Opens the file as the next command would, which finishes a bulk load left unfinished.
inline db::Database open_again(const fs::path& database) {
  db::DatabaseConfig config;
  config.path = database.string();
  return db::testing::ok(db::Database::open(config));
}

// Sets `pragma` on every connection of the pool of `database`.
inline void on_every_connection(const db::Database& database, const std::string& pragma) {
  std::vector<db::PooledConnection> all;
  for (std::uint32_t i = 0; i < database.pool().max_size(); ++i) all.push_back(db::testing::ok(database.pool().get()));
  for (auto& conn : all) db::testing::ok(conn->execute_batch(pragma));
}

// As a disk with little room left: every connection of `database` may grow the file by `pages`
// pages at the most.
inline void leave_room(const db::Database& database, std::int64_t pages) {
  const auto count =
      db::testing::ok(db::testing::ok(database.pool().get())->query_value<std::int64_t>("PRAGMA page_count"));
  on_every_connection(database, fmt::format("PRAGMA max_page_count = {}", count + pages));
}

// The room back: SQLite's own page limit on every connection.
inline void give_room_back(const db::Database& database) {
  on_every_connection(database, "PRAGMA max_page_count = 1073741823");
}

// A watcher's pipeline over `db` after a full run of `root` and a first run that reads the database
// and keeps what it learned in `known`.
inline std::shared_ptr<const CodebasePipeline> watching(const fs::path& db, const fs::path& root, KnownIndex& known) {
  EXPECT_TRUE(index(db, root, false));
  auto pipeline =
      std::make_shared<const CodebasePipeline>(db::testing::ok(CodebasePipeline::create(config_for(db, true))));
  EXPECT_TRUE(pipeline->analyze_directory(root, known));
  return pipeline;
}

inline fs::path building_beside(const fs::path& db) { return db.string() + std::string(db::kBuildingSuffix); }

// `modules` Python files of `functions` functions each, every one calling the four functions
// `helper_0` to `helper_3` of pkg/util.py: renaming them deletes or re-points four edges per function
// in one statement, whose journal outgrows what SQLite holds in memory. Dated back, so that only
// what a test changes is changed.
inline void write_called_everywhere_tree(const fs::path& root, int modules, int functions) {
  fs::create_directories(root / "pkg");
  std::ofstream(root / "pkg/__init__.py") << "";
  std::ofstream util(root / "pkg/util.py");
  for (int h = 0; h < 4; ++h) util << fmt::format("def helper_{0}(x):\n    return x + {0}\n\n", h);
  for (int m = 0; m < modules; ++m) {
    std::ofstream out(root / fmt::format("pkg/m{}.py", m));
    out << "from pkg.util import helper_0, helper_1, helper_2, helper_3\n\n";
    for (int f = 0; f < functions; ++f)
      out << fmt::format("def f_{}_{}(a):\n    return helper_0(a) + helper_1(a) + helper_2(a) + helper_3(a)\n\n", m, f);
  }
  date_back(root);
}

// A real tree, a full index of it, and a second file holding only the schema.
struct TreeAndIndexes {
  fs::path root, full, schema_only;
};

inline TreeAndIndexes real_tree_and_schema_only(const TempDir& dir) {
  TreeAndIndexes out{copy_real_tree(dir.path() / "tree"), dir.path() / "full.db", dir.path() / "schema.db"};
  EXPECT_TRUE(index(out.full, out.root, false));
  fs::create_directories(dir.path() / "empty");
  EXPECT_TRUE(index(out.schema_only, dir.path() / "empty", false));
  return out;
}

}  // namespace larkspindle::pipeline::run_testing
