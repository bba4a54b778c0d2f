// Every grammar parses real files of its language with few error nodes: the fixtures written for
// this test, and a sample of the files every build machine has (C headers, boost, Python's
// standard library, the JavaScript and TypeScript of the npm packages).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/parser/languages.hpp"
#include "core/parser/parser_cache.hpp"
#include "core/parser/ts_handles.hpp"
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

namespace fs = std::filesystem;

struct NodeCounts {
  std::uint64_t nodes = 0;
  std::uint64_t errors = 0;  // ERROR and MISSING nodes
  double rate() const { return nodes ? static_cast<double>(errors) / static_cast<double>(nodes) : 0.0; }
};

NodeCounts count_nodes(TSNode root) {
  NodeCounts counts;
  for_each_node(root, [&](TSNode node) {
    ++counts.nodes;
    if (ts_node_is_error(node) || ts_node_is_missing(node)) ++counts.errors;
  });
  return counts;
}

// Parses `path` as the language detection gives it and adds its counts under that language.
void parse_into(ParserCache& cache, const fs::path& path, std::map<std::string, NodeCounts>& per_language) {
  const std::string text = testing::read_file(path);
  const auto language = detect_language(path, text);
  ASSERT_TRUE(language) << path;
  auto parser = cache.get_parser(*language);
  if (!parser && *language == "graphql" && !LARKSPINDLE_HAVE_GRAPHQL) return;
  ASSERT_TRUE(parser) << parser.error().message();
  const TsTreePtr tree(
      ts_parser_parse_string(parser->get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
  ASSERT_TRUE(tree) << path;
  const NodeCounts counts = count_nodes(ts_tree_root_node(tree.get()));
  auto& total = per_language[*language];
  total.nodes += counts.nodes;
  total.errors += counts.errors;
}

// The first `n` files of `dir` (not recursive) whose names end in `suffix`, by name.
std::vector<fs::path> sample(const fs::path& dir, std::string_view suffix, std::size_t n) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file() && entry.path().filename().string().ends_with(suffix)) files.push_back(entry.path());
  std::ranges::sort(files);
  if (files.size() > n) files.resize(n);
  return files;
}

TEST(GrammarCorpusTest, FixturesOfEveryLanguageParseWithFewErrors) {
  ParserCache cache(50);
  std::map<std::string, NodeCounts> per_language;
  for (const auto& entry : fs::directory_iterator(larkspindle::testing::fixtures_dir() / "parser" / "corpus"))
    parse_into(cache, entry.path(), per_language);
  EXPECT_EQ(per_language.size(), LARKSPINDLE_HAVE_GRAPHQL ? 23U : 22U);
  for (const auto& [language, counts] : per_language) {
    EXPECT_GT(counts.nodes, 100U) << language;
    // Objective-C's NS_ENUM macro and VB.NET's Implements clauses are beyond these grammars.
    EXPECT_LT(counts.rate(), language == "objc" || language == "vb_net" ? 0.02 : 0.0005)
        << language << ": " << counts.errors << " of " << counts.nodes;
  }
}

TEST(GrammarCorpusTest, SystemSourcesParseWithALowErrorRate) {
  const fs::path node_modules = testing::source_dir() / "third_party" / "node_modules";
  const std::pair<fs::path, std::string_view> sources[] = {
      {"/usr/include", ".h"},
      {"/usr/include/boost", ".hpp"},
      {"/usr/lib/python3.11", ".py"},
      {node_modules / "semver" / "classes", ".js"},
      {node_modules / "onnxruntime-common" / "lib", ".ts"},
  };
  ParserCache cache(50);
  std::map<std::string, NodeCounts> per_language;
  for (const auto& [dir, suffix] : sources)
    for (const auto& file : sample(dir, suffix, 6)) parse_into(cache, file, per_language);
  // System headers lean on attribute macros (__THROW, __nonnull, __BEGIN_DECLS) that no C grammar
  // can see through; the other languages parse almost cleanly.
  const std::pair<std::string_view, double> limits[] = {
      {"c", 0.05}, {"cpp", 0.02}, {"python", 0.001}, {"javascript", 0.001}, {"typescript", 0.001}};
  for (const auto& [language, limit] : limits) {
    const auto found = per_language.find(std::string(language));
    ASSERT_NE(found, per_language.end()) << "no " << language << " files found";
    EXPECT_LT(found->second.rate(), limit) << language << ": " << found->second.errors << " of " << found->second.nodes;
  }
}

}  // namespace
}  // namespace larkspindle::parser
