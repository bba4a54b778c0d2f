#include "core/pipeline/parse_store.hpp"

#include <gtest/gtest.h>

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
  PipelineResult result;
  RunTarget target{db, std::nullopt};
  EmbeddingFlush embeddings{target, nullptr, 32, result};
  processing::ScannedRoot tree{dir.path()};

  processing::FileEntry write(const char* name, std::string_view text) const {
    const fs::path path = dir.write(name, text);
    return {path.string(), path.extension().string().substr(1), text.size(), 0};
  }
  Result<ParseOutput> run(std::vector<processing::FileEntry> files, bool into_empty) {
    return ParseStore(target, config, parser, tree, embeddings, result).run(std::move(files), into_empty, "c");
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
    EXPECT_EQ(std::pair(phase.result.files_failed, phase.result.files_unsupported), std::pair(1ul, 1ul));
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

}  // namespace
}  // namespace larkspindle::pipeline
