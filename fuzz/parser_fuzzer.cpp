// The parser front on arbitrary text under every language it knows. The input's first line is the
// file's name, the rest its text. As the indexing run does: the language detected from the name
// (and text), the parse on a large-stack worker thread (extraction, relationships and imports,
// cleaning and validation), then the stored form of every entity.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

// The parses run on one long-lived thread with the large stack, as the indexing run's workers do:
// a thread of its own for every input would cost more than most parses (a fresh 256 MiB stack,
// and the sanitizers' fake stack and shadow for it).
class ParseWorker {
 public:
  ParseWorker() {
    std::thread([this] {
      const auto ran = parser::run_on_large_stack("ts-parse", parser::kParseStackBytes, [this] { serve(); });
      // serve() never returns: only a failure to start the thread, or a throwing wait, gets here.
      fuzz::fail("the parse worker stopped: " + ran.error().detail);
    }).detach();
  }

  // Runs `work` on the worker (an exception it throws reported, as run_on_large_stack does) and
  // waits for it.
  std::expected<void, parser::ThreadFailure> run(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    work_ = &work;
    changed_.notify_all();
    changed_.wait(lock, [this] { return work_ == nullptr; });
    return outcome_;
  }

 private:
  [[noreturn]] void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return work_ != nullptr; });
      // Already on the large stack: this runs the work right here.
      outcome_ = parser::run_on_large_stack("ts-parse", parser::kParseStackBytes, *work_);
      work_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* work_ = nullptr;
  std::expected<void, parser::ThreadFailure> outcome_;
};

// Never destroyed: its thread waits for work until the process ends.
ParseWorker& the_worker() {
  static ParseWorker& worker = *new ParseWorker;
  return worker;
}

void index_one(const parser::ParsedFile& parsed) {
  for (const auto& entity : parsed.entities) {
    (void)parser::SymbolEntry::from_entity(entity);
    if (auto fields = entity.to_db_fields(); !fields)
      fuzz::fail("an extracted entity cannot be stored: " + fields.error().message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  (void)the_parser();
  (void)the_worker();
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
  const auto outcome = the_worker().run([&] {
    auto parsed = the_parser().parse_content(text, *language, path);
    if (parsed) index_one(*parsed);
  });
  if (!outcome) fuzz::fail("the parse thread failed: " + outcome.error().detail);
  return 0;
}
