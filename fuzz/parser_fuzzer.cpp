// The parser front on arbitrary text under every language it knows. The input's first line is the
// file's name, the rest its text. As the indexing run does: the language detected from the name
// (and text), the parse on a stack as large as a parse worker's (extraction, relationships and
// imports, cleaning and validation), then the stored form of every entity.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "core/parser/languages.hpp"
#include "core/parser/parse_thread.hpp"
#include "core/parser/relations/symbol_table.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "core/utils/utf8.hpp"
#include "fuzz_support.hpp"

using namespace larkspindle;

namespace {

// Mutation keeps making inputs (Kotlin ones most) on which tree-sitter's error recovery runs until
// the parse's time budget stops it: at the program's 5 s, a 60-s run that met them ran 75 s at
// less than half the rate of one that did not. Every seed, whole or cut to the 1 KiB of an input,
// parses well within this budget.
constexpr std::uint64_t kParseBudgetMicros = 50'000;

const parser::TreeSitterParser& the_parser() {
  static const parser::TreeSitterParser parser = *parser::TreeSitterParser::create([] {
    parser::ParserSettings settings;
    settings.parse_budget_base_micros = kParseBudgetMicros;
    return settings;
  }());
  return parser;
}

// The parses run on the main thread, with a stack as large as the indexing run's parse workers'
// (kParseStackBytes). Handing each input to a worker thread of that size cost two thread switches
// per input, about 3% of the time on one core. The main stack can grow only as far as the limit the
// process started with, so the harness starts itself once more when that limit is lower.
void run_with_large_main_stack(char** argv) {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) fuzz::fail(std::string("getrlimit: ") + std::strerror(errno));
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= parser::kParseStackBytes) return;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < parser::kParseStackBytes)
    fuzz::fail("the stack limit's hard cap is below the 256 MiB a parse may need");
  limit.rlim_cur = parser::kParseStackBytes;
  if (setrlimit(RLIMIT_STACK, &limit) != 0) fuzz::fail(std::string("setrlimit: ") + std::strerror(errno));
  execv("/proc/self/exe", argv);
  fuzz::fail(std::string("could not start again with a large stack: ") + std::strerror(errno));
}

void index_one(const parser::ParsedFile& parsed) {
  for (const auto& entity : parsed.entities) {
    (void)parser::SymbolEntry::from_entity(entity);
    if (auto fields = entity.to_db_fields(); !fields)
      fuzz::fail("an extracted entity cannot be stored: " + fields.error().message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  run_with_large_main_stack(*argv);
  fuzz::quiet_logs();
  (void)the_parser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const auto end_of_name = input.find('\n');
  if (end_of_name == std::string_view::npos) return -1;
  const std::filesystem::path path = utils::to_valid_utf8(input.substr(0, end_of_name));
  // The reader refuses files that are not UTF-8; their repaired form is a file it would accept.
  const std::string text = utils::to_valid_utf8(input.substr(end_of_name + 1));
  const auto language = parser::detect_language(path, text);
  if (!language) return -1;
  try {
    auto parsed = the_parser().parse_content(text, *language, path);
    // The run goes on past such a parse, but a grammar looping where its deadline cannot stop it
    // is a finding (the Kotlin scanner's at the end of input was one).
    if (parser::works_left_running() > 0) fuzz::fail("a parse went on past its deadline inside its grammar's code");
    if (parsed) index_one(*parsed);
  } catch (const std::exception& e) {
    // What run_on_large_stack reports as a thread failure on an indexing run's worker.
    fuzz::fail(std::string("the parse threw: ") + e.what());
  } catch (...) {
    fuzz::fail("the parse threw an unknown exception");
  }
  return 0;
}
