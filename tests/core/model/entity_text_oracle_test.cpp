// Embedding texts, name tokens and cache keys of every entity of real trees (a bounded part of
// Python's standard library and one JavaScript package) agree with a Python script that follows
// the same rules with str.isalpha, str.isnumeric, str.isupper, str.lower and python3-xxhash.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/embedding_cache_key.hpp"
#include "core/database/line_range_corpus.hpp"
#include "core/database/operations.hpp"
#include "core/model/entity_text.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "support/listed_file.hpp"
#include "support/test_support.hpp"

namespace larkspindle::model {
namespace {

namespace fs = std::filesystem;
using db::testing::ok;

constexpr std::size_t kPythonFiles = 80;

// The JavaScript sources of semver, copied out of node_modules (the scanner skips that folder).
std::vector<fs::path> copied_js_package(const fs::path& into) {
  const auto package = larkspindle::testing::source_dir() / "third_party/node_modules/semver";
  std::vector<fs::path> files;
  // A missing package gives an empty list; the test turns that into a failure with a clear
  // message.
  if (!fs::is_directory(package)) return files;
  fs::copy(package, into / "semver", fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(into / "semver"))
    if (e.is_regular_file() && e.path().extension() == ".js") files.push_back(e.path());
  // Directory iteration has no specified order, so sorting keeps the order of processing the same
  // from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// Parses and stores each file, then records our embedding text and cache key of every stored
// entity in the table ours(id, text, key). Returns the number of entities.
std::int64_t store_with_our_texts(const db::Database& database, const parser::TreeSitterParser& parser,
                                  const std::vector<fs::path>& files) {
  for (const auto& path : files) {
    auto parsed = testing::parse_listed(parser, path);
    // Files that fail to parse or hold no entities are passed over silently, so the file count
    // printed later can exceed the number of files stored.
    if (!parsed || parsed->entities.empty()) continue;
    const db::BatchItem item{parsed->file_info, parsed->entities, {}};
    // A span over the single item makes each file its own batch.
    ok(database.batch_insert_parsed_files(std::span(&item, 1)));
  }
  auto conn = ok(database.pool().get());
  ok(conn->execute_batch("CREATE TABLE ours (id TEXT PRIMARY KEY, text TEXT NOT NULL, key TEXT NOT NULL)"));
  std::vector<std::pair<std::string, std::string>> texts;
  // Entities are read back from the database instead of being taken from the parser, so the texts
  // describe what was actually stored.
  auto select = ok(conn->prepare("SELECT id, type, data FROM entities"));
  ok(select.for_each([&](db::Row row) -> Result<void> {
    // Texts are gathered first and inserted after the loop, so no row is written while the select
    // is still being stepped.
    texts.emplace_back(LS_TRY(row.get<std::string>(0)), entity_to_text(LS_TRY(db::row_to_entity(row))));
    return {};
  }));
  // One transaction covers the inserts, which spares a commit for each of several thousand rows.
  auto tx = ok(db::Transaction::begin(*conn));
  for (const auto& [id, text] : texts)
    ok(conn->execute("INSERT INTO ours VALUES (?1, ?2, ?3)", id, text, db::embedding_cache_key(text)));
  // Has to happen before the Python script runs: as a separate process it sees only committed
  // rows.
  ok(tx.commit());
  return static_cast<std::int64_t>(texts.size());
}

TEST(EntityTextOracleTest, RealTreesAgreeWithPython) {
  const fs::path python = "/usr/bin/python3";
  // A missing Python skips the test, while a missing semver package further down fails it.
  if (!fs::exists(python) || !fs::is_directory("/usr/lib/python3.11"))
    GTEST_SKIP() << "Debian's Python 3.11 is missing";
  larkspindle::testing::TempDir dir;
  auto files = db::testing::python_stdlib_files(kPythonFiles);
  const auto js = copied_js_package(dir.path());
  ASSERT_FALSE(js.empty()) << "third_party/node_modules/semver is missing";
  files.insert(files.end(), js.begin(), js.end());

  db::DatabaseConfig config;
  config.path = (dir.path() / "oracle.db").string();
  const auto database = ok(db::Database::open(config));
  const auto parser = ok(parser::TreeSitterParser::create());
  const auto stored = store_with_our_texts(database, parser, files);

  const auto script = larkspindle::testing::source_dir() / "tests/fixtures/search/entity_text_oracle.py";
  // The script gets only the database path, finds our results there in the table ours, and prints
  // a JSON summary.
  const auto run = larkspindle::testing::run_process({python.string(), script.string(), config.path});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto summary = nlohmann::json::parse(run.out);
  std::cout << fmt::format("compared {} entities of {} files: {} texts, {} name tokens, {} keys agree\n",
                           summary["entities"].get<int>(), files.size(), summary["texts"].get<int>(),
                           summary["tokens"].get<int>(), summary["keys"].get<int>())
            << fmt::format("  {} texts cut at {} bytes; entities by type: {}\n", summary["cut"].get<int>(),
                           kEntityTextMaxBytes, summary["types"].dump());
  // Prints each mismatch before the checks below, which by themselves would only say that a list
  // is not empty.
  for (const auto* list : {"text_mismatches", "token_mismatches", "key_mismatches"})
    for (const auto& m : summary[list]) std::cout << "  " << list << ": " << m.dump() << "\n";
  // The script must have seen as many entities as were stored; otherwise empty mismatch lists
  // could come from a partial comparison.
  EXPECT_EQ(summary["entities"].get<std::int64_t>(), stored);
  // Guards against an empty pass when parsing yields next to nothing.
  EXPECT_GT(stored, 3000);
  EXPECT_TRUE(summary["text_mismatches"].empty());
  EXPECT_TRUE(summary["token_mismatches"].empty());
  EXPECT_TRUE(summary["key_mismatches"].empty());
}

}  // namespace
}  // namespace larkspindle::model
