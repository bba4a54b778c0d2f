// Svelte scripts: which raw text counts as script, and the masked text that keeps every offset.
#include "core/parser/svelte.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

TsTreePtr parse_svelte(ParserCache& cache, std::string_view text) {
  auto parser = cache.get_parser("svelte");
  EXPECT_TRUE(parser);
  return TsTreePtr(
      ts_parser_parse_string(parser->get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
}

std::vector<std::string_view> scripts(std::string_view text, const std::vector<ByteRange>& ranges) {
  std::vector<std::string_view> out;
  for (const auto& [start, end] : ranges) out.push_back(text.substr(start, end - start));
  return out;
}

TEST(SvelteTest, CollectsEveryScriptAndNothingElse) {
  ParserCache cache(50);
  const std::string text = testing::read_file((larkspindle::testing::fixtures_dir() / "parser/corpus/Counter.svelte").string());
  const auto tree = parse_svelte(cache, text);
  std::vector<ByteRange> ranges;
  collect_svelte_script_ranges(ts_tree_root_node(tree.get()), ranges);
  const auto found = scripts(text, ranges);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_NE(found[0].find("export const STEP = 1;"), std::string_view::npos);
  EXPECT_NE(found[1].find("function increment()"), std::string_view::npos);
  for (const auto script : found) EXPECT_EQ(script.find("color: red"), std::string_view::npos) << "style is no script";

  const std::string plain = "<main><p>No script {here}</p></main>\n<style>p { color: red; }</style>\n";
  const auto plain_tree = parse_svelte(cache, plain);
  ranges.clear();
  collect_svelte_script_ranges(ts_tree_root_node(plain_tree.get()), ranges);
  EXPECT_TRUE(ranges.empty());
}

TEST(SvelteTest, TypeScriptScriptsAreCollectedToo) {
  ParserCache cache(50);
  const std::string text = "<script lang=\"ts\">\n  let n: number = 1;\n</script>\n<p>{n}</p>\n";
  const auto tree = parse_svelte(cache, text);
  std::vector<ByteRange> ranges;
  collect_svelte_script_ranges(ts_tree_root_node(tree.get()), ranges);
  ASSERT_EQ(ranges.size(), 1U);
  EXPECT_EQ(scripts(text, ranges)[0], "\n  let n: number = 1;\n");
}

TEST(SvelteTest, MaskKeepsOffsetsAndLineFeedsAndBlanksTheRest) {
  const std::string text = "<h1>Hi</h1>\n<script>\nlet a = 1;\n</script>\n<p>x</p>";
  const auto start = static_cast<std::uint32_t>(text.find("let"));
  const auto end = static_cast<std::uint32_t>(text.find("</script>"));
  const std::string masked = mask_svelte_text(text, {{start, end}});
  ASSERT_EQ(masked.size(), text.size());
  EXPECT_EQ(masked, std::string(11, ' ') + "\n" + std::string(8, ' ') + "\nlet a = 1;\n" + std::string(9, ' ') + "\n" +
                        std::string(8, ' '));
}

TEST(SvelteTest, MaskRepairsCharactersCutByARange) {
  // A range that ends inside "é" leaves a lone lead byte, which becomes U+FFFD.
  const std::string text = "a\xC3\xA9";
  EXPECT_EQ(mask_svelte_text(text, {{0, 2}}), "a\xEF\xBF\xBD ");
}

TEST(SvelteTest, ScriptsOfAFileWithoutThemYieldNothing) {
  ParserCache cache(50);
  const std::string text = "<p>plain</p>\n";
  const auto tree = parse_svelte(cache, text);
  const auto script = extract_component_scripts(cache, *tree, text, "App.svelte", "svelte", kParseBudgetBaseMicros);
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->entities.empty());
  EXPECT_TRUE(script->relationships.empty());
}

}  // namespace
}  // namespace larkspindle::parser
