// Batch inserts of parsed files: Python's standard library cut into functions, stored in batches
// of 50 into a fresh database (first run) and into one that already holds it (re-run). The rate
// counts files, entity and relationship rows together; the byte rate counts entity bodies, which
// (with their full-text entries) make up most of what is written. One generated file of many
// entities stored again shows how replacing its in-file edges grows with its size.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "../tests/core/database/line_range_corpus.hpp"
#include "core/database/database.hpp"

namespace {

using namespace larkspindle;

constexpr std::size_t kBatch = 50;

const std::vector<db::testing::CorpusFile>& corpus() {
  static const auto files = [] {
    std::vector<db::testing::CorpusFile> out;
    for (const auto& p : db::testing::python_stdlib_files(100'000)) out.push_back(db::testing::corpus_file(p));
    return out;
  }();
  return files;
}

std::int64_t rows(const std::vector<db::testing::CorpusFile>& files) {
  std::int64_t n = 0;
  for (const auto& f : files) n += 1 + static_cast<std::int64_t>(f.entities.size() + f.relationships.size());
  return n;
}

std::int64_t body_bytes(const std::vector<db::testing::CorpusFile>& files) {
  std::int64_t n = 0;
  for (const auto& f : files)
    for (const auto& e : f.entities) n += static_cast<std::int64_t>(e.body().size());
  return n;
}

db::Database open_fresh(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
  db::ConnectionPool::remove_from_cache(path.string());
  db::DatabaseConfig config;
  config.path = path.string();
  return *db::Database::open(config);
}

void store_all(const db::Database& database, benchmark::State& state) {
  const auto& files = corpus();
  for (std::size_t from = 0; from < files.size(); from += kBatch) {
    if (!database.batch_insert_parsed_files(db::testing::items_of(files, from, kBatch))) {
      state.SkipWithError("batch failed");
      return;
    }
  }
}

const std::filesystem::path kPath = std::filesystem::temp_directory_path() / "larkspindle_batch_insert_bench.db";

void BM_BatchInsertFresh(benchmark::State& state) {
  if (corpus().empty()) return state.SkipWithError("no Python standard library");
  for (auto _ : state) {
    state.PauseTiming();
    auto database = open_fresh(kPath);
    state.ResumeTiming();
    store_all(database, state);
  }
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows(corpus()) * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["files"] = static_cast<double>(corpus().size());
  state.SetBytesProcessed(body_bytes(corpus()) * state.iterations());
}

void BM_BatchInsertAgain(benchmark::State& state) {
  if (corpus().empty()) return state.SkipWithError("no Python standard library");
  auto database = open_fresh(kPath);
  store_all(database, state);
  for (auto _ : state) store_all(database, state);
  state.SetBytesProcessed(body_bytes(corpus()) * state.iterations());
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows(corpus()) * state.iterations()), benchmark::Counter::kIsRate);
}

// A file of `n` one-line functions, each calling the next.
db::testing::CorpusFile large_file(std::size_t n) {
  const std::string path = "/bench/large.py";
  db::testing::CorpusFile out{model::FileInfo::for_parsed_text(path, "python", "x\n"), {}, {}};
  for (std::size_t i = 0; i < n; ++i) {
    const auto line = static_cast<std::uint32_t>(i + 1);
    out.entities.push_back(db::testing::function_entity(path, "f" + std::to_string(i), line, line, "def f(): pass"));
  }
  for (std::size_t i = 1; i < n; ++i)
    out.relationships.push_back(db::testing::edge(out.entities[i - 1].id(), out.entities[i].id()));
  return out;
}

void BM_LargeFileStoredAgain(benchmark::State& state) {
  const auto file = large_file(static_cast<std::size_t>(state.range(0)));
  auto database = open_fresh(kPath);
  const std::vector<db::BatchItem> items{file.item()};
  if (!database.batch_insert_parsed_files(items)) return state.SkipWithError("first store failed");
  for (auto _ : state)
    if (!database.batch_insert_parsed_files(items)) return state.SkipWithError("store failed");
  state.counters["entities"] = static_cast<double>(file.entities.size());
}

BENCHMARK(BM_BatchInsertFresh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BatchInsertAgain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LargeFileStoredAgain)->Arg(1'000)->Arg(4'000)->Arg(16'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
