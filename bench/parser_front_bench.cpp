// What the parser front adds to a bare tree-sitter parse of one small file: the front's own steps
// on the calling thread, the hand-off of the parse to the thread that runs grammar code under its
// deadline (the one-line row is little else), and parse_file's read, detection and parse thread.
// Run with several threads to see how the per-file parse thread's stack mapping scales. Read the
// real time: the CPU column counts only the calling thread, which waits while the other threads
// work. The generated Python rows show extraction time growing with the file's size. The worker
// row does to a real Python tree what an indexing run's parse worker does to each file besides
// reading it.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/database/store.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/pipeline/cross_file_resolution.hpp"

namespace {

namespace parser = larkspindle::parser;
namespace fs = std::filesystem;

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

// What the front costs a file beyond the parse itself: a one-line file.
void BM_parse_content_one_line(benchmark::State& state) {
  const std::string text = "int x;\n";
  for (auto _ : state) benchmark::DoNotOptimize(front().parse_content(text, "c", sample_file()));
}

void BM_parse_file(benchmark::State& state) {
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(sample_file()));
  const larkspindle::processing::ScannedRoot tree(sample_file().parent_path());
  for (auto _ : state) benchmark::DoNotOptimize(front().parse_file(tree, sample_file(), "c"));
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

struct SourceFile {
  fs::path path;
  std::string text;
};

// setuptools' Python files as Debian ships them (the indexing bench's mid-size tree), in path order.
const std::vector<SourceFile>& python_tree() {
  static const std::vector<SourceFile> files = [] {
    std::vector<SourceFile> out;
    const fs::path root = "/usr/lib/python3/dist-packages/setuptools";
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
      if (entry.is_regular_file() && entry.path().extension() == ".py") {
        std::ostringstream text;
        text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        out.push_back({entry.path(), text.str()});
      }
    std::ranges::sort(out, {}, &SourceFile::path);
    return out;
  }();
  return files;
}

// Per file: the parser front, the file's symbols with their called names and imports (the import
// walk over the kept tree), and the row texts of its entities and edges.
void BM_parse_worker_python_tree(benchmark::State& state) {
  const auto& files = python_tree();
  if (files.empty()) return state.SkipWithError("no setuptools tree");
  std::int64_t bytes = 0;
  for (const auto& file : files) bytes += static_cast<std::int64_t>(file.text.size());
  for (auto _ : state)
    for (const auto& file : files) {
      auto parsed = front().parse_content(file.text, "python", file.path);
      if (!parsed) return state.SkipWithError(parsed.error().message().c_str());
      benchmark::DoNotOptimize(larkspindle::pipeline::symbols_of(*parsed));
      benchmark::DoNotOptimize(
          larkspindle::db::file_rows({parsed->file_info, parsed->entities, parsed->relationships, parsed->imports,
                                      parsed->call_sites, parsed->left_out_lines}));
    }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["files"] =
      benchmark::Counter(static_cast<double>(files.size()), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_bare_parse)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_parse_content)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_parse_content_one_line)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_parse_file)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_generated_python)
    ->Arg(15'000)
    ->Arg(30'000)
    ->Arg(60'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_parse_worker_python_tree)->Unit(benchmark::kMillisecond);

}  // namespace
