// The scripts of Svelte and Vue components: which raw text counts as script, read with which grammar, and
// what is extracted from them.
#include "core/parser/svelte.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

// Parses a whole component with its own grammar, then looks at what is taken from its scripts. The
// first tests ask component_scripts for source ranges, grouped by the grammar that is to read
// them, and turn the ranges back into text to compare. The later ones hand the same kind of tree
// to extract_component_scripts and check the resulting entities and their positions. In both cases
// the tree and the text it was parsed from must be passed together, since the ranges are byte
// offsets into that text.
TsTreePtr parse_component(ParserCache& cache, std::string_view text, std::string_view language) {
  auto parser = cache.get_parser(language);
  EXPECT_TRUE(parser);
  return TsTreePtr(
      ts_parser_parse_string(parser->get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
}

// The code of each script a grammar reads, by grammar.
using Scripts = std::vector<std::pair<std::string_view, std::vector<std::string_view>>>;
// The returned slices are views into text, so the caller has to keep the string alive as long as
// it looks at them; each test holds it in a local variable.
Scripts scripts(ParserCache& cache, std::string_view text, std::string_view language) {
  const auto tree = parse_component(cache, text, language);
  Scripts out;
  for (const auto& [grammar, code] : component_scripts(*tree, text, language)) {
    out.emplace_back(grammar, std::vector<std::string_view>{});
    for (const TSRange& range : code)
      out.back().second.push_back(text.substr(range.start_byte, range.end_byte - range.start_byte));
  }
  return out;
}

TEST(SvelteTest, CollectsEveryScriptAndNothingElse) {
  ParserCache cache(50);
  const std::string text = testing::read_file((larkspindle::testing::fixtures_dir() / "parser/corpus/Counter.svelte").string());
  const auto found = scripts(cache, text, "svelte");
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].first, "javascript");
  ASSERT_EQ(found[0].second.size(), 2U);
  EXPECT_NE(found[0].second[0].find("export const STEP = 1;"), std::string_view::npos);
  EXPECT_NE(found[0].second[1].find("function increment()"), std::string_view::npos);
  for (const auto script : found[0].second)
    EXPECT_EQ(script.find("color: red"), std::string_view::npos) << "style is no script";

  // Neither the expression in braces nor the style block may be taken for a script, so the result
  // has no group at all rather than a group without code.
  const std::string plain = "<main><p>No script {here}</p></main>\n<style>p { color: red; }</style>\n";
  EXPECT_TRUE(scripts(cache, plain, "svelte").empty());
}

TEST(SvelteTest, ScriptsAreGroupedByTheGrammarThatReadsThem) {
  ParserCache cache(50);
  // Svelte reads every script as JavaScript; Vue by its lang, grammars in the order they first come.
  const std::string svelte = "<script lang=\"ts\">\n  let n: number = 1;\n</script>\n<p>{n}</p>\n";
  const auto from_svelte = scripts(cache, svelte, "svelte");
  ASSERT_EQ(from_svelte.size(), 1U);
  EXPECT_EQ(from_svelte[0].first, "javascript");
  EXPECT_EQ(from_svelte[0].second, std::vector<std::string_view>{"\n  let n: number = 1;\n"});

  // The first and third scripts share one group although a plain script stands between them, and
  // TS in capitals counts as ts. Here the newline after the opening tag is not part of the code,
  // while in the Svelte case above it is.
  const std::string vue =
      "<template><p>{{ n }}</p></template>\n<script lang=\"TS\">\nlet a = 1;\n</script>\n<script>\nlet b = "
      "2;\n</script>\n"
      "<script setup lang=\"ts\">\nlet c = 3;\n</script>\n";
  const auto from_vue = scripts(cache, vue, "vue");
  ASSERT_EQ(from_vue.size(), 2U);
  EXPECT_EQ(from_vue[0].first, "typescript");
  EXPECT_EQ(from_vue[0].second, (std::vector<std::string_view>{"let a = 1;\n", "let c = 3;\n"}));
  EXPECT_EQ(from_vue[1].first, "javascript");
  EXPECT_EQ(from_vue[1].second, std::vector<std::string_view>{"let b = 2;\n"});
}

// Markup that reads as code (an event handler) is no script: the entities are the scripts', where the
// file has them, carriage returns and all.
TEST(SvelteTest, ScriptEntitiesAreThoseOfTheScriptsWhereTheFileHasThem) {
  ParserCache cache(50);
  const std::string text =
      "<button on:click={function inMarkup() { n += 1; }}>+</button>\n<script>\nfunction first() {}\n</script>\n"
      "<b>class InMarkup {}</b>\n"
      "<script context=\"module\">\r\n  export function second() { return first(); }\r\n</script>\n";
  const auto tree = parse_component(cache, text, "svelte");
  const auto script = extract_component_scripts(cache, *tree, text, "App.svelte", "svelte", kParseBudgetBaseMicros, {});
  ASSERT_TRUE(script);
  std::vector<std::string> found;
  for (const auto& entity : script->entities)
    if (entity.type_name() == "function")
      found.push_back(fmt::format("{} {}:{} {} {}", entity.name(), entity.location().start_line,
                                  entity.location().start_column, entity.language(), entity.body()));
  EXPECT_EQ(found, (std::vector<std::string>{"first 3:0 svelte function first() {}",
                                             "second 7:9 svelte function second() { return first(); }"}));
}

TEST(SvelteTest, ScriptsOfAFileWithoutThemYieldNothing) {
  ParserCache cache(50);
  const std::string text = "<p>plain</p>\n";
  const auto tree = parse_component(cache, text, "svelte");
  const auto script = extract_component_scripts(cache, *tree, text, "App.svelte", "svelte", kParseBudgetBaseMicros, {});
  // A component without scripts is a success with empty lists, not an error, so callers need no
  // special case for it.
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->entities.empty());
  EXPECT_TRUE(script->relationships.empty());
}

}  // namespace
}  // namespace larkspindle::parser
