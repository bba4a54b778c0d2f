/*
 * Looks up grammars under a mutex, sets up a new parser for each request, and runs a parse against
 * a time budget. The budget is enforced twice: a progress callback cancels the parse from within,
 * and the waiting caller gives up a little later if the callback never gets to run. All that the
 * parse touches sits in one shared job, which the caller and the parse's thread both keep alive.
 * The caller may read the job's results only once the work has ended.
 */
#include "core/parser/parser_cache.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/log.hpp"
#include "core/parser/language_loader.hpp"
#include "core/parser/parse_thread.hpp"

namespace larkspindle::parser {

namespace {
const log::Logger logger{"larkspindle_core::parser::parser_cache"};
}  // namespace

ParserCache::ParserCache(std::size_t capacity) : capacity_(capacity) {}

std::size_t ParserCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// The lock is dropped while the grammar loads, so a slow load does not hold up other names. Two
// threads missing the same name may both load it, and the later one overwrites the entry.
Result<const TSLanguage*> ParserCache::get_language(std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    if (const auto hit = entries_.find(std::string(name)); hit != entries_.end()) {
      logger()->debug("Language cache hit: {}", name);
      return hit->second;
    }
  }
  logger()->debug("Loading tree-sitter language: {}", name);
  auto language = language_loader::get_language(name);
  if (!language) {
    logger()->error("Failed to get language '{}': {}", name, language.error().debug());
    return std::unexpected(Error::unsupported_language(fmt::format("{}: {}", name, language.error().message())));
  }
  std::lock_guard lock(mutex_);
  const std::string key(name);
  // At capacity a new name displaces an arbitrary entry; with as few grammars as language_tables.hpp
  // counts, this is rare.
  if (capacity_ == 0) return *language;
  // The contains test keeps a name that another thread stored meanwhile from evicting an unrelated
  // entry. Capacity is above zero here, so a full map has a first entry to erase.
  if (!entries_.contains(key) && entries_.size() >= capacity_) entries_.erase(entries_.begin());
  entries_.insert_or_assign(key, *language);
  return *language;
}

Result<void> check_language_version(std::string_view name, std::uint32_t abi) {
  if (abi >= TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION && abi <= TREE_SITTER_LANGUAGE_VERSION) return {};
  return std::unexpected(Error::parser(
      fmt::format("Failed to set language '{}': Incompatible language version {}. Expected minimum {}, maximum {}",
                  name, abi, TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION)));
}

Result<TsParserPtr> ParserCache::get_parser(std::string_view name) {
  const TSLanguage* language = LS_TRY(get_language(name));
  TsParserPtr parser(ts_parser_new());
  // Checked before the grammar is set because the runtime's refusal is a bare false, without the
  // versions that this message reports.
  LS_TRY(check_language_version(name, ts_language_abi_version(language)));
  if (!ts_parser_set_language(parser.get(), language))
    return std::unexpected(Error::parser(fmt::format("Failed to set language '{}': rejected by the runtime", name)));
  return parser;
}

namespace {

// The progress callback's payload: it stops the parse once the deadline has passed, and says so.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  bool passed = false;
};

bool past_deadline(TSParseState* state) {
  auto& deadline = *static_cast<Deadline*>(state->payload);
  // Once set, the flag stays set. It is what later tells a timeout from a cancellation, as both
  // leave the tree null.
  deadline.passed = deadline.passed || std::chrono::steady_clock::now() >= deadline.at;
  return deadline.passed;
}

// Hands over all the text from the given byte in one piece. At or past the end it reports zero
// bytes, which tree-sitter takes as the end of input.
const char* read_text(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
  const std::string_view text = *static_cast<const std::string_view*>(payload);
  const std::string_view rest = byte < text.size() ? text.substr(byte) : std::string_view();
  *bytes_read = static_cast<std::uint32_t>(rest.size());
  return rest.data();
}

}  // namespace

Result<TsTreePtr> parse_within_budget(TsParserPtr parser, std::string text, std::uint64_t base_micros) {
  // Without a language the runtime returns no tree, which would otherwise be reported below as a
  // cancellation.
  if (ts_parser_language(parser.get()) == nullptr)
    return std::unexpected(Error::parser("Parsing without a language set"));
  // Multiplying before dividing lets part of a MiB count: with a base of 5,000,000, half a MiB
  // adds 500,000 and gives 5.5 seconds. The size must be read here, before the text is moved into
  // the job.
  const std::uint64_t budget = base_micros + text.size() * kParseBudgetPerMiBMicros / (1024 * 1024);
  // The parse's thread owns all it reads, so that it may be left running.
  struct Job {
    TsParserPtr parser;
    std::string text;
    Deadline deadline;
    TsTreePtr tree;
  };
  auto job = std::make_shared<Job>(Job{std::move(parser), std::move(text),
                                       Deadline{std::chrono::steady_clock::now() + std::chrono::microseconds(budget)},
                                       nullptr});
  // The lambda captures the shared pointer by value, so the job outlives this function if the
  // parse is left running. Capturing a reference to a local here would leave that thread with a
  // dangling one.
  const auto waited = run_until("ts-grammar", job->deadline.at + kParseStallGrace, [job] {
    std::string_view read = job->text;
    const TSInput input{&read, read_text, TSInputEncodingUTF8, nullptr};
    job->tree.reset(
        ts_parser_parse_with_options(job->parser.get(), nullptr, input, TSParseOptions{&job->deadline, past_deadline}));
  });
  const auto not_finished = [&] {
    return std::unexpected(
        Error::parser(fmt::format("Parsing did not finish within {:.0f} seconds", static_cast<double>(budget) / 1e6)));
  };
  if (!waited) return std::unexpected(Error::parser(fmt::format("The parse thread failed: {}", waited.error().detail)));
  // The thread may still be writing the tree and the passed flag, so this branch returns without
  // reading either.
  if (*waited == Waited::left_running) {
    logger()->warn(
        "A parse went on past its deadline inside its grammar's code, where nothing can stop it; it is "
        "left running on its own thread (parses left running: {})",
        works_left_running());
    return not_finished();
  }
  if (job->tree) return std::move(job->tree);
  if (job->deadline.passed) return not_finished();
  return std::unexpected(Error::parser("Parsing was cancelled before it finished"));
}

}  // namespace larkspindle::parser
