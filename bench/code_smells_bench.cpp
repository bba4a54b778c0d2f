// The code-smell detection at scale: 100,000 functions cut from real sources (Python's standard
// library, then the JavaScript of third_party/node_modules, in ranges of 5 lines), and a generated
// file of 20,000 functions that share one structural signature, the case that compares a whole
// group pair by pair.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/analysis/code_smells.hpp"
#include "core/utils/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using larkspindle::analysis::CodeSmellDetector;
using larkspindle::model::Function;

constexpr std::size_t kRealEntities = 100'000;
constexpr std::size_t kOneSignature = 20'000;
constexpr std::size_t kLinesPerEntity = 5;

Function function(std::string path, std::string name, std::uint32_t line, std::string body) {
  Function f;
  f.name = std::move(name);
  f.file_path = std::move(path);
  f.language = "python";
  f.body = std::move(body);
  f.location = {line, line + static_cast<std::uint32_t>(kLinesPerEntity), 0, 0};
  return f;
}

// These are plain ranges of lines, not parsed functions, so a range may start or end in the middle
// of a real one. They are cut once and reused.
const std::vector<Function>& real_functions() {
  static const std::vector<Function> functions = [] {
    std::vector<Function> out;
    const std::pair<fs::path, std::string> roots[] = {
        {"/usr/lib/python3.11", ".py"}, {fs::path(LARKSPINDLE_SOURCE_DIR) / "third_party/node_modules", ".js"}};
    for (const auto& [root, extension] : roots)
      for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        if (out.size() >= kRealEntities) break;
        if (!entry.is_regular_file() || entry.path().extension() != extension) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        // Source files may hold any bytes, so the text goes through the UTF-8 conversion before it
        // is cut and stored in a body.
        const std::string text = larkspindle::utils::to_valid_utf8(buffer.str());
        std::istringstream lines(text);
        std::string line, chunk;
        std::uint32_t number = 0, start = 1;
        while (std::getline(lines, line) && out.size() < kRealEntities) {
          // getline strips the line feed, so it is put back to keep the body's lines apart.
          chunk += line + "\n";
          if (++number % kLinesPerEntity == 0) {
            out.push_back(function(entry.path().string(), "range_" + std::to_string(start), start, std::move(chunk)));
            // A moved-from string has no specified content, so it is cleared before the next range
            // is appended to it.
            chunk.clear();
            start = number + 1;
          }
        }
      }
    return out;
  }();
  return functions;
}

// Five lines each, four of them common to all: every pair is compared in full and none is similar
// enough to report.
const std::vector<Function>& one_signature_functions() {
  static const std::vector<Function> functions = [] {
    std::vector<Function> out;
    for (std::size_t i = 0; i < kOneSignature; ++i) {
      out.push_back(function("/gen/same.py", "f" + std::to_string(i), static_cast<std::uint32_t>(5 * i + 1),
                             "def f():\n    total = start\n    total = total + step\n    value_" + std::to_string(i) +
                                 " = total\n    return total\n"));
    }
    return out;
  }();
  return functions;
}

void BM_SmellsOnRealEntities(benchmark::State& state) {
  const auto& functions = real_functions();
  const CodeSmellDetector detector;
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(functions, {}, {}).total_smells);
  state.counters["entities"] = static_cast<double>(functions.size());
}
BENCHMARK(BM_SmellsOnRealEntities)->Unit(benchmark::kSecond)->Iterations(1);

// A group of 20,000 has 199,990,000 unordered pairs, so the time here is ruled by the cost of one
// comparison, where the real sources spread over many signatures.
void BM_SmellsOnOneSignature(benchmark::State& state) {
  const auto& functions = one_signature_functions();
  const CodeSmellDetector detector;
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(functions, {}, {}).total_smells);
  state.counters["functions"] = static_cast<double>(functions.size());
}
// A single pass is timed; building the functions happens before the loop and is not counted.
BENCHMARK(BM_SmellsOnOneSignature)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
