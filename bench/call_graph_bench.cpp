// Call graph at the entity limit: construction and report for 10,000 functions joined by 200,000
// calls (random pairs, so there are roots, leaves, cycles and repeated pairs).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/analysis/call_graph.hpp"

namespace {

using namespace larkspindle;

constexpr std::uint32_t kFunctions = 10'000;
constexpr std::uint32_t kCalls = 200'000;

struct Input {
  std::vector<model::Function> functions;
  std::vector<model::Relationship> relationships;
};

// Made once: ids come from the operating system's entropy, which is not what is measured here.
const Input& prepared() {
  static const Input input = [] {
    Input out;
    std::mt19937 random(7);
    for (std::uint32_t i = 0; i < kFunctions; ++i) {
      model::Function f;
      f.id = model::new_uuid_v4();
      f.name = "fn_" + std::to_string(i);
      f.file_path = "src/mod" + std::to_string(i % 200) + ".py";
      f.language = "python";
      f.location = {i, i + 3, 0, 0};
      out.functions.push_back(std::move(f));
    }
    // Calls go "downwards" so that the graph has a depth; one in 50 goes back up a few steps and
    // closes a short cycle, as mutual recursion does. (Back edges spanning the whole graph make
    // every one of them a cycle thousands of nodes long: the cycle list alone then holds 10^8 ids.)
    std::uniform_int_distribution<std::uint32_t> pick(0, kFunctions - 1);
    for (std::uint32_t i = 0; i < kCalls; ++i) {
      std::uint32_t a = pick(random);
      std::uint32_t b = pick(random);
      if (a > b) std::swap(a, b);
      if (i % 50 == 0 && b >= 5) a = b - 1 - (a % 5);
      if (i % 50 == 0) std::swap(a, b);
      model::Relationship r;
      r.id = model::new_uuid_v4();
      r.source_id = out.functions[a].id;
      r.target_id = out.functions[b].id;
      r.relationship_type = model::RelationshipType::Calls;
      out.relationships.push_back(std::move(r));
    }
    return out;
  }();
  return input;
}

void BM_CallGraphConstructionAndReport(benchmark::State& state) {
  const auto& input = prepared();
  const analysis::CallGraphGenerator generator(analysis::AnalysisLimits{});
  for (auto _ : state) {
    auto graph = generator.generate_call_graph(input.functions, {}, input.relationships);
    auto report = generator.generate_report(std::move(*graph));
    const auto& built = report.call_graph;
    std::size_t members = 0;
    for (const auto& cycle : built.cycles) members += cycle.size();
    state.counters["cycles"] = static_cast<double>(built.cycles.size());
    state.counters["cycle_members"] = static_cast<double>(members);
    state.counters["roots"] = static_cast<double>(built.roots.size());
    state.counters["max_depth"] = built.max_depth;
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_CallGraphConstructionAndReport)->Unit(benchmark::kMillisecond);

}  // namespace
