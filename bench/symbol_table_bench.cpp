// Symbol table at project scale: filling it with 100,000 symbols over 1,000 files, and resolving
// 100,000 names that take every road (same file, imports, anywhere, builtin, unresolved).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/parser/relations/cross_file.hpp"
#include "core/parser/relations/symbol_table.hpp"

namespace {

using larkspindle::parser::ImportInfo;
using larkspindle::parser::SymbolEntry;
using larkspindle::parser::SymbolTable;

// Synthetic symbols are prepared once and loaded by one table builder, which all three benchmarks
// call: the first inside its timed loop, the other two as untimed setup before resolving names or
// extracting edges. The sizes here and the moduli below work together, so changing one shifts
// which names repeat, share a file or go unfound.
constexpr std::size_t kSymbols = 100'000;
constexpr std::size_t kFiles = 1'000;

std::string file_of(std::size_t i) { return "src/pkg" + std::to_string(i % 37) + "/mod" + std::to_string(i) + ".py"; }

// Made once: ids come from the operating system's entropy, which is not what is measured here.
const std::vector<SymbolEntry>& prepared_entries() {
  static const std::vector<SymbolEntry> entries = [] {
    std::vector<SymbolEntry> out;
    for (std::size_t i = 0; i < kSymbols; ++i) {
      SymbolEntry& entry = out.emplace_back();
      // Names 0 to 39,999 occur twice. Since 60,000 is a multiple of both 1,000 and 3, the pair
      // shares file and language and differs only in id: i = 5 and i = 60,005 both give sym_5 in
      // file 5.
      entry.name = "sym_" + std::to_string(i % 60'000);
      entry.file_path = file_of(i % kFiles);
      entry.language = i % 3 ? "python" : "rust";
      entry.entity_type = "function";
      entry.entity_id = larkspindle::model::new_uuid_v4();
      entry.has_body = true;
    }
    return out;
  }();
  return entries;
}

SymbolTable make_table() {
  SymbolTable table;
  for (const SymbolEntry& entry : prepared_entries()) table.add_entry(entry);
  for (std::size_t f = 0; f < kFiles; ++f) {
    std::vector<ImportInfo> imports;
    for (std::size_t k = 0; k < 10; ++k)
      imports.push_back({"imp_" + std::to_string(k),
                         "pkg" + std::to_string(k) + ".mod" + std::to_string(f * 7 % kFiles),
                         "sym_" + std::to_string((f * 31 + k) % 60'000), false});
    table.add_imports(file_of(f), std::move(imports));
  }
  return table;
}

std::vector<std::pair<std::string, std::string>> make_queries() {
  // The fixed seed gives every run the same queries.
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, std::string>> queries;
  const char* fixed[] = {"print", "len", "nowhere_at_all", "imp_3"};
  for (std::size_t i = 0; i < kSymbols; ++i) {
    const std::size_t r = rng();
    // One draw picks both name and file. As 1,000 divides 70,000, a sym_ name below 60,000 is
    // asked from the file that defines it, and a higher one is in no file: 65,001 gives sym_65001.
    // A draw of 15 takes fixed[3], imp_3, from file 15.
    std::string name = r % 5 == 0 ? fixed[r / 5 % 4] : "sym_" + std::to_string(r % 70'000);
    queries.emplace_back(std::move(name), file_of(r % kFiles));
  }
  return queries;
}

void BM_FillTable(benchmark::State& state) {
  // Builds the static entries before timing starts, so the first iteration does not pay for the
  // ids.
  prepared_entries();
  for (auto _ : state) {
    SymbolTable table = make_table();
    benchmark::DoNotOptimize(table.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSymbols));
}
BENCHMARK(BM_FillTable)->Unit(benchmark::kMillisecond);

void BM_Resolve100k(benchmark::State& state) {
  const SymbolTable table = make_table();
  const auto queries = make_queries();
  for (auto _ : state) {
    std::size_t resolved = 0;
    // Counts results that hold the variant's first alternative.
    for (const auto& [name, file] : queries) resolved += table.resolve_symbol(name, file).index() == 0;
    benchmark::DoNotOptimize(resolved);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
}
BENCHMARK(BM_Resolve100k)->Unit(benchmark::kMillisecond);

// Cross-file edges of 100,000 function symbols with three call sites each, sites in memory.
void BM_CrossFileEntries100k(benchmark::State& state) {
  using larkspindle::parser::CallSite;
  using larkspindle::parser::Receiver;
  larkspindle::parser::CrossFileRelationshipExtractor extractor;
  extractor.symbol_table = make_table();
  const std::vector<CallSite> body = {{.name = "sym_12"},
                                      {.name = "sym_99", .receiver = Receiver::named, .path = "obj"},
                                      {.name = "imp_3"}};
  larkspindle::parser::SitesById sites;
  // Keyed by entity id, so symbols sharing a name still get their own copy of the three sites.
  for (const SymbolEntry& e : extractor.symbol_table.entries()) sites.emplace(e.entity_id, body);
  for (auto _ : state) {
    std::size_t edges = 0;
    for (const SymbolEntry& e : extractor.symbol_table.entries())
      edges +=
          extractor.extract_entry_relationships(e, larkspindle::parser::CrossFileMode::calls_and_type_uses, sites)
              .size();
    benchmark::DoNotOptimize(edges);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSymbols));
}
BENCHMARK(BM_CrossFileEntries100k)->Unit(benchmark::kMillisecond);

}  // namespace
