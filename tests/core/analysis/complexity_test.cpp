// Complexity: the line rules of one body (comments, decisions, nesting, exits), Halstead and the
// maintainability index, the score and severity, the language records, and the run over a real
// database.
#include "core/analysis/complexity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/analysis/analysis_fixture.hpp"
#include "core/analysis/job_manager.hpp"
#include "core/analysis/language_analysis_config.hpp"

namespace larkspindle::analysis {
namespace {

using testing::AnalysisDb;
using testing::ok;

// Runs the analyzer on a body alone, under a fixed name, path and type. Start and end default to
// 1, so the entity spans one line however many lines the body has; only tests that pass a range
// exercise the line-based measures.
ComplexityMetrics measure(std::string_view language, std::string_view body, std::uint32_t start = 1,
                          std::uint32_t end = 1) {
  return ComplexityAnalyzer::analyze_entity("f", "f.src", start, end, std::string(language), "function", body);
}

// A name is tried as given, then lower-cased, then falls back to the generic record. "TSX"
// therefore lands on the javascript record, while "go", the empty name and a name with no match
// still get a usable configuration instead of a failure.
TEST(LanguageAnalysisConfig, ExactThenLowerCasedThenGeneric) {
  struct Case {
    std::string given;
    std::string language;
  };
  for (const auto& c : std::vector<Case>{{"python", "python"},
                                         {"Python", "python"},
                                         {"PYTHON", "python"},
                                         {"typescript", "javascript"},
                                         {"jsx", "javascript"},
                                         {"TSX", "javascript"},
                                         {"java", "java"},
                                         {"C++", "cpp"},
                                         {"RUST", "rust"},
                                         {"go", "generic"},
                                         {"c_sharp", "generic"},
                                         {"", "generic"},
                                         {"ÉCRIT", "generic"}}) {
    EXPECT_EQ(get_language_config(c.given).language, c.language) << c.given;
  }
  // Compares whole markers, not prefixes, so a record that lists only "///" would not pass for one
  // that lists "//".
  const auto has = [](const LanguageAnalysisConfig& config, std::string_view marker) {
    return std::ranges::find(config.comment_markers, marker) != config.comment_markers.end();
  };
  for (const auto& [key, config] : language_configs()) {
    EXPECT_EQ(has(config, "///"), key == "rust") << key;
    EXPECT_EQ(has(config, "//"), key != "python") << key;
  }
  // Pins the number of keys, so adding or removing a record has to be reflected here.
  EXPECT_EQ(language_configs().size(), 9u);
  EXPECT_EQ(get_language_config("python").comment_markers, (std::vector<std::string>{"#", R"(""")"}));
}

TEST(DecisionPoints, KeywordsOncePerLineOperatorsPerOccurrence) {
  struct Case {
    std::string language;
    std::string body;
    std::uint32_t points;
  };
  const std::vector<Case> cases = {
      {"javascript", "if (a && b || c ?? d) {", 6},  // if, &&, ||, ? twice, ??
      {"python", "if x and y:", 1},
      {"python", "    and z", 1},
      {"python", "a && b", 1},  // && counts in every language
      {"javascript", "x &&= y", 2},
      {"javascript", "for (;;) { while (x) {} }", 1},
      {"go", "if a {\n\tfor b {\n\t}\n}\n", 2},
      {"javascript", "", 0},
  };
  for (const auto& c : cases) {
    const auto m = measure(c.language, c.body);
    EXPECT_EQ(m.decision_points, c.points) << c.body;
    // Cyclomatic complexity is the points plus one, so even an empty body scores 1.
    EXPECT_EQ(m.cyclomatic_complexity, c.points + 1) << c.body;
  }
}

// A trailing newline does not open a further blank line, and a line holding only spaces or a
// carriage return is blank. Comment markers come from the language's record, so "//" is code in
// Python and "#" is code in Go.
TEST(LineRules, CommentAndBlankLines) {
  struct Case {
    std::string language;
    std::string body;
    std::uint32_t comment;
    std::uint32_t blank;
  };
  const std::vector<Case> cases = {
      {"javascript", "/* one\n two\n*/\n", 3, 0},
      {"javascript", "/* a */\nx = 1;\n", 1, 0},
      {"javascript", "// c\r\n\r\n  \nx();", 1, 2},
      {"rust", "/// doc\nfn f() {}", 1, 0},
      {"python", "// not a comment\n# one\n\"\"\"doc\"\"\"", 2, 0},
      {"go", "# not for the generic record\n// yes", 1, 0},
      {"javascript", "/*\n\n*/", 3, 1},  // a blank line inside a block is both
  };
  for (const auto& c : cases) {
    const auto m = measure(c.language, c.body);
    EXPECT_EQ(m.comment_lines, c.comment) << c.body;
    EXPECT_EQ(m.blank_lines, c.blank) << c.body;
  }
}

TEST(LineRules, NestingCognitiveAndExits) {
  // else if raises for its "if" and falls for its "}" on one line.
  const auto chain = measure("javascript", "if (a) {\n} else if (b) {\n  return 1;\n}\nreturn 2;\n");
  // A decision weighs one more than the depth it stands at: the first "if" adds 1 at depth 0 and
  // the "else if" adds 2 at depth 1. The depth reaches 2 on that line before its brace takes it
  // back to 1.
  EXPECT_EQ(chain.cognitive_complexity, 3u);
  EXPECT_EQ(chain.max_nesting_depth, 2u);
  EXPECT_EQ(chain.exit_points, 2u);

  // The "for" sits at depth 2 and so adds 3, but because it opens and closes on its own line the
  // maximum depth stays at 2.
  const auto loops = measure("javascript", "if (a) {\n  if (b) {\n    for (;;) {}\n  }\n}\n");
  EXPECT_EQ(loops.cognitive_complexity, 1u + 2u + 3u);
  EXPECT_EQ(loops.max_nesting_depth, 2u);

  // "end" closes a level; the depth never goes below 0.
  const auto ruby = measure("ruby", "end\n}\nif x\nend\nif y\n");
  // The two closers at the start find the depth already at 0. Each "if" then weighs 1, the second
  // one because "end" has brought the depth back down; a missed "end" would make the sum 3.
  EXPECT_EQ(ruby.cognitive_complexity, 2u);
  EXPECT_EQ(ruby.max_nesting_depth, 1u);
}

TEST(Measures, LinesRatiosMaintainabilityAndHalstead) {
  // An end before the start counts as one line. With a single operand the Halstead volume is 1 *
  // log2(1) = 0, and one line adds no length penalty, so the index loses only 0.23 for the
  // cyclomatic complexity of 1 before it is scaled to 100.
  const auto backwards = measure("python", "x", 10, 4);
  EXPECT_EQ(backwards.lines_of_code, 1u);
  EXPECT_NEAR(backwards.maintainability_index, (171.0 - 0.23) * 100.0 / 171.0, 1e-12);

  // Four lines hold one comment, one blank and two of code, hence 2/4 and 1/4.
  const auto m = measure("python", "# c\n\nx = 1\ny = 2\n", 1, 4);
  EXPECT_EQ(m.lines_of_code, 4u);
  EXPECT_DOUBLE_EQ(m.code_ratio, 0.5);
  EXPECT_DOUBLE_EQ(m.comment_ratio, 0.25);

  const auto tall = measure("python", "", 1, 1'000'000);
  EXPECT_EQ(tall.maintainability_index, 0.0);  // clamped
  EXPECT_EQ(tall.comment_ratio, 0.0);

  // An operator counts only where a word character follows it: "a=b+c" has two, "a = b" none.
  const auto h = measure("c", "a=b+c");
  EXPECT_NEAR(h.halstead_volume, 5 * std::log2(5.0), 1e-12);
  EXPECT_DOUBLE_EQ(h.halstead_difficulty, 1.0);
  EXPECT_NEAR(h.halstead_effort, 5 * std::log2(5.0), 1e-12);
  const auto spaced = measure("c", "a = b == !c");  // only "!" is followed by a word
  EXPECT_NEAR(spaced.halstead_volume, 4 * std::log2(4.0), 1e-12);
  EXPECT_DOUBLE_EQ(spaced.halstead_difficulty, 0.5);
  // Numbers are not operands and these semicolons are not operators, so the vocabulary is empty;
  // the result must be 0 rather than a logarithm of zero or a division by zero.
  const auto nothing = measure("c", "   ;;; 42");
  EXPECT_EQ(nothing.halstead_volume, 0.0);
  EXPECT_EQ(nothing.halstead_effort, 0.0);
  // Repeats: 3 operand occurrences of 1 name, one operator twice.
  const auto repeated = measure("c", "x+x+x");
  EXPECT_NEAR(repeated.halstead_difficulty, 3.0 * 0.5, 1e-12);
  EXPECT_NEAR(repeated.halstead_volume, 5 * std::log2(2.0), 1e-12);
  // Identifiers run on through non-ASCII letters.
  const auto unicode = measure("c", "größe=straße");
  EXPECT_NEAR(unicode.halstead_volume, 3 * std::log2(3.0), 1e-12);
}

TEST(Score, OrderOfOperationsThresholdAndSeverity) {
  struct Case {
    std::uint32_t cognitive, cyclomatic, nesting, lines;
    double score;
    bool complex;
  };
  // The rows fit 0.3 * cognitive + 0.3 * cyclomatic + nesting + 0.2 for each full ten lines. For
  // {12, 12, 2, 45} that is 3.6 + 3.6 + 2 + 0.8 = 10.0. The division by ten drops the remainder,
  // which is why 99 lines score 1.8 and 100 score 2.0.
  const std::vector<Case> cases = {
      {15, 15, 0, 9, 9.0, false},  {15, 15, 1, 9, 10.0, true}, {10, 25, 0, 30, 11.1, true}, {30, 5, 0, 1, 10.5, true},
      {12, 12, 2, 45, 10.0, true}, {20, 13, 0, 9, 9.9, false}, {20, 14, 0, 9, 10.2, true},  {0, 0, 0, 99, 1.8, false},
      {0, 0, 0, 100, 2.0, false},  {0, 0, 10, 0, 10.0, true},  {0, 0, 0, 500, 10.0, true},
  };
  for (const auto& c : cases) {
    ComplexityMetrics m;
    m.cognitive_complexity = c.cognitive;
    m.cyclomatic_complexity = c.cyclomatic;
    m.max_nesting_depth = c.nesting;
    m.lines_of_code = c.lines;
    EXPECT_NEAR(complexity_score(m), c.score, 1e-9) << c.cognitive << " " << c.cyclomatic;
    // This comparison has no tolerance, unlike the one above. Reordering the floating-point sum so
    // that a score of 10.0 comes out slightly lower would flip the row.
    EXPECT_EQ(complexity_score(m) >= 10.0, c.complex) << c.cognitive << " " << c.cyclomatic;
  }
  // Both bounds are exclusive: 10 is still Low and 20 still Medium.
  EXPECT_EQ(complexity_severity(10), Severity::Low);
  EXPECT_EQ(complexity_severity(11), Severity::Medium);
  EXPECT_EQ(complexity_severity(20), Severity::Medium);
  EXPECT_EQ(complexity_severity(21), Severity::High);
}

class ComplexityRunTest : public AnalysisDb {
 protected:
  // The name doubles as the id, so the tests give each row its own name. The start and end lines
  // are stored independently of the body and need not match its length.
  void store(const std::string& name, const std::string& type, std::uint32_t start, std::uint32_t end,
             const std::string& body) const {
    insert({.id = name,
            .name = name,
            .type = type,
            .file_path = "src/m.js",
            .line = start,
            .language = "javascript",
            .body = body,
            .end_line = end});
  }
  AnalysisResults run() const {
    const AnalysisApi api(database());
    return ok(api.analyze("/proj", AnalysisType::Complexity, Severity::Info));
  }
};

TEST_F(ComplexityRunTest, AnEmptyIndexMeasuresNothing) {
  const auto r = run();
  EXPECT_EQ(r.summary.total_findings, 0u);
  EXPECT_EQ(r.summary.entities_analyzed, 0u);
  // With no entities the average is 0.0, not the result of dividing by zero.
  EXPECT_EQ(r.summary.average_complexity, 0.0);
  EXPECT_TRUE(ok(ComplexityAnalyzer(database().pool()).analyze()).recommendations.empty());
}

TEST_F(ComplexityRunTest, ComplexEntitiesBecomeFindingsAndEveryMeasuredOneCounts) {
  std::string branches;
  // Each round opens and closes its own block, so every "if" stands at depth 0 and weighs 1: 25
  // cognitive points, 25 decisions, cyclomatic 26.
  for (int i = 0; i < 25; ++i) branches += "if (x" + std::to_string(i) + ") {\n}\n";
  store("busy", "function", 10, 40, branches);         // cyclomatic 26, cognitive 25: high
  store("Holder", "class", 50, 52, "if (a && b) {}");  // cyclomatic 3
  store("Thing", "struct", 60, 61, "if (a) {}");       // not measured
  store("plain", "function", 70, 70, "");              // cyclomatic 1
  const auto r = run();
  // The score of "busy" is 7.5 + 7.8 + 1 + 0.6 = 16.9, over the threshold of 10; the others stay
  // far below it. The assertion stops the test before findings[0] is read from an empty list.
  ASSERT_EQ(r.summary.total_findings, 1u);
  const auto& f = *r.findings[0];
  EXPECT_EQ(f.title, "Complex function: busy");
  // The 31 lines come from the stored range, 40 - 10 + 1, although the body itself has 50.
  EXPECT_EQ(f.description, "Cyclomatic complexity: 26, Lines: 31");
  EXPECT_EQ(f.severity, Severity::High);
  EXPECT_EQ(f.file_path, "src/m.js");
  EXPECT_EQ(f.line_number, 10u);
  ASSERT_TRUE(f.metadata);
  EXPECT_EQ(f.metadata->dump(), R"({"cognitive":25,"cyclomatic":26,"lines":31})");  // integers
  // The function, the class and the empty function count even though only one became a finding;
  // the struct enters neither this count nor the average.
  EXPECT_EQ(r.summary.entities_analyzed, 3u);
  EXPECT_DOUBLE_EQ(r.summary.average_complexity, (26.0 + 3.0 + 1.0) / 3.0);

  const auto report = ok(ComplexityAnalyzer(database().pool()).analyze());
  EXPECT_EQ(report.recommendations,
            std::vector<std::string>{
                "1 functions have high cyclomatic complexity. Consider refactoring into smaller functions."});
}

TEST_F(ComplexityRunTest, PagesOf500ReadEveryRowOnce) {
  std::size_t stored = 0;
  // One short of a page, exactly a page, and one over. The counter lives outside the loop, so the
  // later rounds add a single row each, and a row skipped or read twice at the boundary changes
  // the size.
  for (const std::size_t total : {499u, 500u, 501u}) {
    for (; stored < total; ++stored) store("f" + std::to_string(stored), "function", 1, 1, "");
    EXPECT_EQ(ok(ComplexityAnalyzer(database().pool()).analyze_entities_by_type("function")).size(), total);
  }
}

TEST_F(ComplexityRunTest, ALineOutsideTheUnsigned32BitRangeFailsTheRun) {
  store("ok", "function", 1, 1, "");
  // Inserted directly because the helper takes unsigned lines and could not carry -1. The valid
  // row beside it shows that one bad row fails the whole run instead of being skipped.
  insert({.id = "n", .name = "n", .type = "class", .end_line = -1});
  const AnalysisApi api(database());
  const auto failed = api.analyze("/proj", AnalysisType::Complexity, Severity::Info);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Database);
}

}  // namespace
}  // namespace larkspindle::analysis
