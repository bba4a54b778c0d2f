// The complexity measures and the clone detector on real functions and classes: those the parser
// extracts from Python's standard library and Debian's Python packages, then from the JavaScript
// under third_party/node_modules.
// Clone detection is timed on 2,000, 8,000 and 32,000 fragments in chunks of 2,000, on one core
// and on four (the second argument); complexity on 100,000 entities.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/analysis/clones.hpp"
#include "core/analysis/complexity.hpp"
#include "core/parser/tree_sitter_parser.hpp"

namespace {

namespace fs = std::filesystem;
using namespace larkspindle;

// The cap is shared by both languages: the roots are read in order, so Python fills it first and
// JavaScript gets only what is left.
constexpr std::size_t kEntities = 100'000;

// The type name is kept beside the database fields because the clone fragments and the complexity
// analyzer each take it as a separate value.
struct RealEntity {
  model::EntityDbFields fields;
  std::string type;
};

// The scan and the parsing run on the first call only, and later calls return the same vector. The
// benchmarks call this before their timed loop, so that cost stays out of the figures.
const std::vector<RealEntity>& real_entities() {
  static const std::vector<RealEntity> entities = [] {
    std::vector<RealEntity> out;
    const auto front = parser::TreeSitterParser::create();
    const std::pair<fs::path, std::string> roots[] = {
        {"/usr/lib/python3.11", ".py"},
        {"/usr/lib/python3/dist-packages", ".py"},
        {fs::path(LARKSPINDLE_SOURCE_DIR) / "third_party/node_modules", ".js"}};
    for (const auto& [root, extension] : roots) {
      const larkspindle::processing::ScannedRoot tree(root);
      for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        // This leaves the walk of the current root only. Once the cap is reached, the next root's
        // walk stops at its first entry.
        if (out.size() >= kEntities) break;
        if (!entry.is_regular_file() || entry.path().extension() != extension) continue;
        auto parsed = front->parse_file(tree, entry.path(), "c");
        // A file that does not parse is skipped, not fatal, so the set can hold fewer entities
        // than the cap. The benchmarks therefore report the real count where it matters.
        if (!parsed) continue;
        for (const auto& entity : parsed->entities) {
          const auto type = entity.type_name();
          if (type != "function" && type != "class") continue;
          // The cap is tested again for each entity because one file can yield many; the test in
          // the outer loop alone would let the last file overshoot it.
          if (auto fields = entity.to_db_fields(); fields && out.size() < kEntities) {
            out.push_back({std::move(*fields), std::string(type)});
          }
        }
      }
    }
    return out;
  }();
  return entities;
}

// The fragments a run would compare: entities of five lines or more, normalised.
const std::vector<analysis::CodeFragment>& real_fragments() {
  static const std::vector<analysis::CodeFragment> fragments = [] {
    const analysis::CloneDetector detector;
    std::vector<analysis::CodeFragment> out;
    for (const auto& e : real_entities()) {
      if (e.fields.end_line < e.fields.start_line || e.fields.end_line - e.fields.start_line + 1 < 5) continue;
      analysis::CodeFragment f;
      f.entity_type = e.type;
      f.name = e.fields.name;
      f.file_path = e.fields.file_path;
      f.code = std::make_shared<const std::string>(e.fields.body);
      f.start_line = e.fields.start_line;
      f.end_line = e.fields.end_line;
      f.normalized_code = detector.normalize_code(*f.code);
      // The hash is taken from the normalised text, so this must follow the line above; two
      // fragments that normalise to the same text get the same hash.
      f.hash = analysis::CloneDetector::compute_hash(f.normalized_code);
      out.push_back(std::move(f));
    }
    return out;
  }();
  return fragments;
}

std::size_t threads_of(std::int64_t arg) { return static_cast<std::size_t>(arg); }

void BM_NormalizeCode(benchmark::State& state) {
  const auto& fragments = real_fragments();
  const analysis::CloneDetector detector;
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    // Each iteration normalises one fragment and wraps round at the end of the list. Fragments
    // differ in length, so the bytes are added up as they are used instead of being multiplied out
    // at the end.
    const auto& code = *fragments[i++ % fragments.size()].code;
    bytes += code.size();
    benchmark::DoNotOptimize(detector.normalize_code(code));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_NormalizeCode);

// One chunk: every pair of `n` fragments.
void BM_CompareOneChunk(benchmark::State& state) {
  // The thread limit holds only while this object lives, so it has to stay in scope over the timed
  // loop; it ends with the function and does not leak into the next benchmark.
  const tbb::global_control cores(tbb::global_control::max_allowed_parallelism, threads_of(state.range(1)));
  const auto& all = real_fragments();
  // The count asked for is clamped to what the machine's sources yielded, which keeps the end
  // iterator in range. The "fragments" counter shows the size really used.
  const std::vector<analysis::CodeFragment> chunk(all.begin(),
                                                  all.begin() + std::min<std::size_t>(state.range(0), all.size()));
  const analysis::CloneDetector detector;
  std::size_t pairs = 0;
  for (auto _ : state) pairs = detector.find_similar_fragments(chunk).pairs.size();
  state.counters["fragments"] = static_cast<double>(chunk.size());
  state.counters["pairs"] = static_cast<double>(pairs);
  // The figure is the number of unordered pairs, n(n-1)/2: 2,000 fragments give 1,999,000. The
  // flag multiplies it by the iterations and divides by the time. The factors are made double
  // first, so the product is not formed in integers.
  state.counters["comparisons/s"] =
      benchmark::Counter(static_cast<double>(chunk.size()) * static_cast<double>(chunk.size() - 1) / 2,
                         benchmark::Counter::kIsIterationInvariantRate);
}
// The arguments are fragments, then threads. Going from 500 to 2,000 fragments raises the pairs
// from 124,750 to 1,999,000, about 16 times.
BENCHMARK(BM_CompareOneChunk)->Args({500, 1})->Args({2000, 1})->Args({2000, 4})->Unit(benchmark::kMillisecond);

void BM_CloneDetectionChunked(benchmark::State& state) {
  const tbb::global_control cores(tbb::global_control::max_allowed_parallelism, threads_of(state.range(1)));
  const auto& all = real_fragments();
  const std::vector<analysis::CodeFragment> fragments(all.begin(),
                                                      all.begin() + std::min<std::size_t>(state.range(0), all.size()));
  const analysis::CloneDetector detector;
  std::size_t pairs = 0;
  // The input is cut by the detector into chunks of 2,000, so the three sizes make 1, 4 and 16
  // chunks.
  for (auto _ : state) pairs = detector.find_similar_fragments_chunked(fragments, 2000).pairs.size();
  state.counters["fragments"] = static_cast<double>(fragments.size());
  state.counters["pairs"] = static_cast<double>(pairs);
}
// The product gives six runs, each size on one thread and on four. Real time is used because CPU
// time counts the calling thread alone and would hide the work of the others.
BENCHMARK(BM_CloneDetectionChunked)
    ->ArgsProduct({{2000, 8000, 32000}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ComplexityOfRealEntities(benchmark::State& state) {
  const auto& entities = real_entities();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& e : entities) {
      // The results are summed and the sum is handed to DoNotOptimize, so the compiler cannot drop
      // the calls as unused.
      sum += analysis::ComplexityAnalyzer::analyze_entity(e.fields.name, e.fields.file_path, e.fields.start_line,
                                                          e.fields.end_line, e.fields.language, e.type, e.fields.body)
                 .cyclomatic_complexity;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["entities"] = static_cast<double>(entities.size());
}
// One iteration is a pass over the whole set, so the time shown is for all entities together and
// not for one.
BENCHMARK(BM_ComplexityOfRealEntities)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
