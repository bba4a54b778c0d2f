// Placing a formatter's edits on a file: a 4,000-line C file and the edits that collapse its runs
// of blanks and break its one-line bodies, as clangd's whole-file formatting sends them (about
// seven edits a line). The time is the window in which a save could slip between reading the file
// and replacing it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "lsp/edits/text_edits.hpp"

namespace {

using larkspindle::lsp::tools::TextEdit;

struct Formatting {
  std::string text;
  std::vector<TextEdit> edits;
};

Formatting crowded_file(std::uint32_t lines) {
  Formatting out;
  for (std::uint32_t line = 0; line < lines; ++line) {
    const auto text = fmt::format("int   f{}( int a ){{ return helper(a,{}) ;}}", line, line);
    for (std::uint32_t at = 0; at < text.size(); ++at) {
      if (text[at] == ' ' && at + 1 < text.size() && text[at + 1] == ' ') {
        auto end = at;
        while (end < text.size() && text[end] == ' ') ++end;
        out.edits.push_back({{{line, at}, {line, end}}, " "});
        at = end;
      } else if (text[at] == '{' || text[at] == ';') {
        out.edits.push_back({{{line, at + 1}, {line, at + 1}}, "\n  "});
      } else if (text[at] == '(' && at + 1 < text.size() && text[at + 1] == ' ') {
        out.edits.push_back({{{line, at + 1}, {line, at + 2}}, ""});
      }
    }
    out.text += text + "\n";
  }
  return out;
}

void BM_ApplyFormattingEdits(benchmark::State& state) {
  const auto file = crowded_file(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto edited = larkspindle::lsp::apply_text_edits(file.text, file.edits);
    benchmark::DoNotOptimize(edited.data());
  }
  state.counters["edits"] = static_cast<double>(file.edits.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text.size()));
}
BENCHMARK(BM_ApplyFormattingEdits)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
