// Listing real trees with the FileScanner next to `rg --files` on the same tree. Both honour ignore
// files and skip hidden entries; the scanner also reads each file's metadata and applies the filter.
// bench/scanner_vs_rg.sh prints the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/processing/scanner.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using larkspindle::processing::FileScanner;

const std::vector<fs::path>& trees() {
  static const std::vector<fs::path> all{"/usr/include", fs::path(LARKSPINDLE_SOURCE_DIR) / "third_party/node_modules"};
  return all;
}

void BM_FileScanner(benchmark::State& state) {
  const fs::path root = fs::canonical(trees()[static_cast<std::size_t>(state.range(0))]);
  FileScanner scanner;
  if (state.range(1) == 0) scanner.filter.set_allowed_extensions({});  // every extension, as rg lists
  std::size_t files = 0;
  for (auto _ : state) {
    auto entries = scanner.scan(root);
    if (!entries) {
      state.SkipWithError(entries.error().message().c_str());
      return;
    }
    files = entries->size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["files"] = static_cast<double>(files);
  state.SetLabel(root.string() + (state.range(1) == 0 ? " all extensions" : " default filter"));
}

void BM_RipgrepFiles(benchmark::State& state) {
  const std::string root = fs::canonical(trees()[static_cast<std::size_t>(state.range(0))]).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv{"rg", "--files", root};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rg", &actions, nullptr, args.data(), environ) != 0) {
      state.SkipWithError("rg could not be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetLabel(root);
}

BENCHMARK(BM_FileScanner)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RipgrepFiles)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
