// The grammar registry's names and aliases, and the cache in front of it.
#include "core/parser/parser_cache.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/model/language_registry.hpp"
#include "core/parser/compiled_grammars.hpp"
#include "core/parser/language_loader.hpp"
#include "core/parser/parse_thread.hpp"
#include "src/parser.h"  // the grammar ABI: TSLanguage's fields
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

// The comparison is between pointers, so an alias must lead to the very TSLanguage that
// compiled_grammar returns, not to an equal copy. The table mixes letter case ("RUST"),
// punctuation ("c#") and short names ("kt"), since each can break on its own.
TEST(LanguageLoaderTest, NamesAndAliasesReachTheirGrammars) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"rust", "rust"},        {"Rust", "rust"},        {"RUST", "rust"},        {"ts", "typescript"},
      {"js", "javascript"},    {"c#", "c_sharp"},       {"csharp", "c_sharp"},   {"cs", "c_sharp"},
      {"golang", "go"},        {"objective-c", "objc"}, {"objective_c", "objc"}, {"visual_basic", "vb_dotnet"},
      {"vb_net", "vb_dotnet"}, {"zsh", "bash"},         {"F#", "fsharp"},        {"c++", "cpp"},
      {"tsx", "tsx"},          {"kt", "kotlin"},        {"svelte", "svelte"},
  };
  for (const auto& [name, grammar] : cases) {
    SCOPED_TRACE(std::string(name));
    const auto language = language_loader::get_language(name);
    ASSERT_TRUE(language) << language.error().message();
    EXPECT_EQ(*language, compiled_grammar(grammar));
  }
}

TEST(LanguageLoaderTest, EveryRegistryNameHasAGrammar) {
  for (const auto& grammar : compiled_grammars()) {
    // For this one grammar the name in the compiled table and the language name differ: the table
    // says "vb_dotnet", the lookup wants "vb_net". The last check of the test keeps the table's
    // name refused.
    const std::string_view name = grammar.name == "vb_dotnet" ? "vb_net" : grammar.name;
    EXPECT_TRUE(language_loader::get_language(name)) << name;
  }
  EXPECT_FALSE(language_loader::get_language("vb_dotnet")) << "the package name is not a language name";
}

// A dialect may read another language's grammar, so a grammar has one language or more.
TEST(LanguageLoaderTest, EveryParsedLanguageHasItsGrammarAndEveryGrammarALanguage) {
  // Counts the languages reading each grammar, so that the loop at the end can find a grammar that
  // no parsed row names.
  std::map<std::string_view, int> rows_of_grammar;
  for (const auto& row : model::language_registry()) {
    if (row.kind != model::LanguageKind::parsed) continue;
    ++rows_of_grammar[row.grammar];
    // A build may leave the GraphQL grammar out. The row is counted before this skip, so only the
    // comparisons below are passed over.
    if (row.name == "graphql" && !LARKSPINDLE_HAVE_GRAPHQL) continue;
    const TSLanguage* grammar = compiled_grammar(row.grammar);
    EXPECT_NE(grammar, nullptr) << row.name;
    // value_or turns a failed lookup into null, which then differs from the grammar. The null
    // check just above is still needed, because two nulls would compare equal here.
    EXPECT_EQ(language_loader::get_language(row.name).value_or(nullptr), grammar) << row.name;
    for (const auto alias : row.aliases)
      EXPECT_EQ(language_loader::get_language(alias).value_or(nullptr), grammar) << alias;
  }
  // Indexing the map creates a zero for a grammar no row named, and the zero then fails this
  // check.
  for (const auto& grammar : compiled_grammars()) EXPECT_GE(rows_of_grammar[grammar.name], 1) << grammar.name;
}

// "Cobol" with its capital shows that the message quotes the name as the caller wrote it, not in a
// folded form.
TEST(LanguageLoaderTest, UnknownNamesFail) {
  for (const std::string_view name : {"markdown", "json", "gomod", "Cobol"}) {
    const auto language = language_loader::get_language(name);
    ASSERT_FALSE(language);
    EXPECT_EQ(language.error().kind(), Error::Kind::UnsupportedLanguage);
    EXPECT_EQ(language.error().message(), fmt::format("Language not supported: Language '{}' is not supported", name));
  }
}

// The key is the name as spelled: "rust" and "Rust" take two entries that hold the same grammar
// pointer.
TEST(ParserCacheTest, KeepsOneEntryPerSpellingAndLogsHits) {
  ParserCache cache(50);
  testing::LogCapture log;
  ASSERT_TRUE(cache.get_language("rust"));
  EXPECT_TRUE(log.contains("Loading tree-sitter language: rust"));
  // No hit may be logged yet. Without this check a cache that logged a hit on every call would
  // pass.
  EXPECT_FALSE(log.contains("Language cache hit: rust"));
  ASSERT_TRUE(cache.get_language("rust"));
  EXPECT_TRUE(log.contains("Language cache hit: rust"));
  ASSERT_TRUE(cache.get_language("Rust"));
  EXPECT_EQ(cache.size(), 2U);
  EXPECT_EQ(*cache.get_language("Rust"), *cache.get_language("rust"));
}

TEST(ParserCacheTest, UnknownNameFailsEveryTimeAndIsNotCached) {
  ParserCache cache(50);
  testing::LogCapture log;
  // The second round would expose a cache that remembered the failure, or answered differently
  // once it had failed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto language = cache.get_language("markdown");
    ASSERT_FALSE(language);
    EXPECT_EQ(language.error().kind(), Error::Kind::UnsupportedLanguage);
    // The cache puts its own prefix and the name in front of the loader's complete message, which
    // is why "Language not supported" stands there twice.
    EXPECT_EQ(language.error().message(),
              "Language not supported: markdown: Language not supported: Language 'markdown' is not supported");
  }
  EXPECT_TRUE(log.contains("Failed to get language 'markdown'"));
  EXPECT_EQ(cache.size(), 0U);
  EXPECT_FALSE(cache.get_parser("gomod"));
}

// Six names go through three places. Only the number of entries left is fixed here, not which
// names remain.
TEST(ParserCacheTest, StaysWithinItsCapacity) {
  ParserCache cache(3);
  for (const std::string_view name : {"c", "cpp", "go", "rust", "java", "python"})
    ASSERT_TRUE(cache.get_language(name));
  EXPECT_EQ(cache.size(), 3U);
  EXPECT_TRUE(cache.get_language("c")) << "an evicted name loads again";
}

// A TSParser holds the state of its parse and must not serve two threads at once, so each
// get_parser call has to hand out a parser of its own, while the grammar behind both is shared and
// only read.
TEST(ParserCacheTest, ParsersAreDistinctAndParseOnTwoThreadsAtOnce) {
  ParserCache cache(50);
  auto first = cache.get_parser("python");
  auto second = cache.get_parser("python");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->get(), second->get());
  const std::string code = "def f(x):\n    return [i * x for i in range(10)]\n";
  bool clean[2] = {false, false};
  const auto run = [&](TSParser* parser, bool& ok) {
    for (int i = 0; i < 50; ++i) {
      TsTreePtr tree(ts_parser_parse_string(parser, nullptr, code.data(), static_cast<std::uint32_t>(code.size())));
      // Each round overwrites the flag and the first failure returns, so the value left behind is
      // false if a round failed.
      ok = tree && !ts_node_has_error(ts_tree_root_node(tree.get()));
      if (!ok) return;
    }
  };
  // std::thread copies its arguments; std::ref lets the thread write to the caller's flag. Each
  // thread has its own array element, so the writes need no lock.
  std::thread a(run, first->get(), std::ref(clean[0]));
  std::thread b(run, second->get(), std::ref(clean[1]));
  a.join();
  b.join();
  EXPECT_TRUE(clean[0] && clean[1]);
}

// A parse that ends without a tree says why: no language, or a cancellation (the time-out is
// ARunawayParseStopsAtItsBudget's and AGrammarThatNeverReturnsFailsAtItsDeadline's).
TEST(ParserCacheTest, AParseWithoutATreeSaysWhy) {
  std::string code;
  // The runtime looks at the cancellation flag only now and then during a parse. A text of a few
  // tokens could be finished before the first look.
  for (int i = 0; i < 1000; ++i) code += fmt::format("x{} = {}\n", i, i);
  ParserCache cache(50);
  auto cancelled_parser = cache.get_parser("python");
  ASSERT_TRUE(cancelled_parser);
  // The parser keeps the address, not the value, so this variable has to outlive the parse.
  const std::size_t cancelled = 1;
  ts_parser_set_cancellation_flag(cancelled_parser->get(), &cancelled);
  struct Case {
    TsParserPtr parser;
    std::string_view message;
  };
  Case cases[] = {
      {TsParserPtr(ts_parser_new()), "Parser error: Parsing without a language set"},
      {std::move(*cancelled_parser), "Parser error: Parsing was cancelled before it finished"},
  };
  for (auto& [parser, message] : cases) {
    const auto parsed = parse_within_budget(std::move(parser), code, kParseBudgetBaseMicros);
    ASSERT_FALSE(parsed) << message;
    EXPECT_EQ(parsed.error().kind(), Error::Kind::Parser);
    EXPECT_EQ(parsed.error().message(), message);
  }
}

// A grammar whose external scanner never returns: Kotlin's tables with a scanner that skips on at
// the end of input until the test lets it go, as Kotlin's own did after a cut annotation. The
// runtime's progress callback never runs there, so only the wait bounds it.
std::atomic<bool> scanner_released{false};

bool scan_until_released(void*, TSLexer* lexer, const bool*) {
  while (!scanner_released.load()) lexer->advance(lexer, true);
  // False tells the runtime that the scanner found no token, and the parse goes on with the
  // ordinary lexer.
  return false;
}

TEST(ParserCacheTest, AGrammarThatNeverReturnsFailsAtItsDeadline) {
  // A copy, so that the Kotlin grammar other tests use keeps its real scanner; static, because the
  // abandoned parse still reads the table after parse_within_budget has returned.
  static TSLanguage stalling = *compiled_grammar("kotlin");
  stalling.external_scanner.scan = scan_until_released;
  scanner_released = false;
  // Let it go in the end even where nothing else would: the test then fails instead of hanging.
  std::jthread release_at_last([](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // The predicate never holds, so the wait ends after 30 seconds or when the jthread's
    // destructor asks for a stop, whichever is first. Both ways lead to the release below.
    never.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
    scanner_released = true;
  });
  TsParserPtr parser(ts_parser_new());
  ASSERT_TRUE(ts_parser_set_language(parser.get(), &stalling));
  // The count is compared with this start value rather than with zero, since earlier parses may
  // still be running.
  const std::size_t running_before = works_left_running();

  // 20'000 microseconds are 0.02 seconds, which the error below shows as 0 whole seconds.
  const auto parsed = parse_within_budget(std::move(parser), "val x = 1\n", 20'000);
  // Has to be checked before the test itself releases the scanner; it proves that the call came
  // back while the scanner was still looping.
  EXPECT_FALSE(scanner_released) << "the parse was waited for until its scanner returned";
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), Error::Kind::Parser);
  EXPECT_EQ(parsed.error().message(), "Parser error: Parsing did not finish within 0 seconds");
  EXPECT_EQ(works_left_running(), running_before + 1);

  // Let go, the parse meets its progress callback, stops and frees what it held.
  scanner_released = true;
  // Waits up to 500 times 10 milliseconds, about 5 seconds, for the abandoned parse to notice the
  // release and leave the count.
  for (int i = 0; i < 500 && works_left_running() > running_before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(works_left_running(), running_before);
  ParserCache cache(50);
  auto kotlin = cache.get_parser("kotlin");
  ASSERT_TRUE(kotlin);
  EXPECT_TRUE(parse_within_budget(std::move(*kotlin), "val x = 1\n", kParseBudgetBaseMicros)) << "other parses go on";
}

// Both ends of the range are inclusive: 13 and 15 pass, and their outer neighbours 12 and 16 fail.
TEST(ParserCacheTest, AbiVersionsOutsideTheRuntimeRangeAreRefused) {
  EXPECT_TRUE(check_language_version("rust", 13));
  EXPECT_TRUE(check_language_version("rust", 15));
  for (const std::uint32_t abi : {12U, 16U}) {
    const auto checked = check_language_version("old", abi);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), Error::Kind::Parser);
    EXPECT_EQ(checked.error().message(),
              fmt::format("Parser error: Failed to set language 'old': Incompatible language version {}. Expected "
                          "minimum 13, maximum 15",
                          abi));
  }
}

}  // namespace
}  // namespace larkspindle::parser
