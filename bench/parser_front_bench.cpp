// What the parser front adds to a bare tree-sitter parse of one small file: the front's own steps
// on the calling thread, and parse_file's read, detection and parse thread. Run with several
// threads to see how the per-file parse thread's stack mapping scales. Read the real time: the CPU
// column counts only the calling thread, which waits while the parse thread works. The generated
// Python rows show extraction time growing with the file's size.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/parser/tree_sitter_parser.hpp"

namespace {

namespace parser = larkspindle::parser;

// A typical small C source: a few hundred lines of functions and a struct.
std::string sample_source() {
  std::string text = "#include <stdio.h>\nstruct point { int x; int y; };\n";
  for (int i = 0; i < 100; ++i)
    text += "static int f" + std::to_string(i) + "(struct point p) {\n  if (p.x > " + std::to_string(i) +
            ") return p.y;\n  return p.x + " + std::to_string(i) + ";\n}\n";
  return text;
}

// The sample on disk for parse_file, removed at exit.
struct SampleFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("parser_front_bench_" + std::to_string(getpid()) + ".c");
  SampleFile() { std::ofstream(path) << sample_source(); }
  SampleFile(const SampleFile&) = delete;
  SampleFile& operator=(const SampleFile&) = delete;
  ~SampleFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

const std::filesystem::path& sample_file() {
  static const SampleFile file;
  return file.path;
}

const parser::TreeSitterParser& front() {
  static const parser::TreeSitterParser instance = *parser::TreeSitterParser::create();
  return instance;
}

void BM_bare_parse(benchmark::State& state) {
  const std::string text = sample_source();
  for (auto _ : state) {
    auto ts = front().cache()->get_parser("c");
    const parser::TsTreePtr tree(
        ts_parser_parse_string(ts->get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
    benchmark::DoNotOptimize(tree.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_parse_content(benchmark::State& state) {
  const std::string text = sample_source();
  for (auto _ : state) benchmark::DoNotOptimize(front().parse_content(text, "c", sample_file()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_parse_file(benchmark::State& state) {
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(sample_file()));
  for (auto _ : state) benchmark::DoNotOptimize(front().parse_file(sample_file()));
  state.SetBytesProcessed(state.iterations() * size);
}

// A generated Python file of `functions` functions, each calling the one before it.
std::string generated_python(std::int64_t functions) {
  std::string text = "import os\n\n";
  for (std::int64_t i = 0; i < functions; ++i)
    text += "def f" + std::to_string(i) + "(x):\n    return f" + std::to_string(i > 0 ? i - 1 : 0) + "(x) + 1\n\n";
  return text;
}

// Extraction grows with the file: the time per function of the 15k, 30k and 60k rows should
// agree within 10% (the complexity row fits them to N).
void BM_generated_python(benchmark::State& state) {
  const std::string text = generated_python(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(front().parse_content(text, "python", "generated.py"));
  state.SetComplexityN(state.range(0));
  state.counters["per_function"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_bare_parse)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_parse_content)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_parse_file)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_generated_python)
    ->Arg(15'000)
    ->Arg(30'000)
    ->Arg(60'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Complexity(benchmark::oN);

}  // namespace
