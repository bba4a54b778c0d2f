// The MCP "tools/list" answer: the listing, written once per process, put on its answer line.
// Reports the answer's size in bytes.
#include <benchmark/benchmark.h>

#include "mcp/protocol/stdio_endpoint.hpp"
#include "mcp/unified_server/server.hpp"

namespace {

void BM_ToolsListAnswer(benchmark::State& state) {
  larkspindle::mcp::UnifiedMcpServer server(nullptr);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string line = larkspindle::mcp::protocol::answer_line("1", server.list_tools());
    bytes = line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ToolsListAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace
