// The code-smell detector on in-memory entities: table selection, the function and class rules at
// their limits, the rules across entities, the excerpts and the report's completion.
#include "core/analysis/code_smells.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/utils/utf8.hpp"

namespace larkspindle::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each line ends with a newline, the last one included. split_lines opens no further line after
// it, so n here is exactly the line count the length rules see.
std::string repeat_lines(std::size_t n, std::string_view line = "x = 1") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += line;
    out += '\n';
  }
  return out;
}

model::Function function(std::string body, std::string language = "python",
                         std::optional<std::string> parameters = std::nullopt) {
  model::Function f;
  f.name = "f";
  f.file_path = "/p/a.py";
  f.body = std::move(body);
  f.language = std::move(language);
  f.parameters = std::move(parameters);
  f.location = {.start_line = 3, .end_line = 9};
  return f;
}

model::Class klass(std::string body, std::string language = "python") {
  model::Class c;
  c.name = "C";
  c.file_path = "/p/c.py";
  c.body = std::move(body);
  c.language = std::move(language);
  c.location = {.start_line = 7, .end_line = 9};
  return c;
}

// Keeps the order and repeats of the smells, so comparing its result also checks the order in
// which the rules report.
std::vector<std::string> types(const std::vector<CodeSmell>& smells) {
  std::vector<std::string> out;
  for (const auto& s : smells) out.push_back(s.smell_type);
  return out;
}

// Built once and shared. The selection test compares addresses inside it, which works because
// repeated calls return the same object; being const, it can be used by the tests in any order.
const CodeSmellDetector& detector() {
  static const CodeSmellDetector d;
  return d;
}

TEST(CodeSmellTables, SelectionByLowerCasedLanguageWithGenericFallback) {
  const auto& d = detector();
  // Comparing addresses shows that the very same table is returned, not an equal copy.
  EXPECT_EQ(&d.table_for("Python"), &d.language_configs().at("python"));
  EXPECT_EQ(&d.table_for("PYTHON"), &d.language_configs().at("python"));
  EXPECT_EQ(&d.table_for("TypeScript"), &d.language_configs().at("typescript"));
  // tsx does not count as typescript here: it gets the generic table, as do unknown languages and
  // the empty name.
  for (const auto* other : {"tsx", "rust", "", "c"})
    EXPECT_EQ(&d.table_for(other), &d.language_configs().at("generic"));
  const auto& js = d.language_configs().at("javascript");
  const auto& ts = d.language_configs().at("typescript");
  // Equal sizes, together with at() finding each JavaScript name in the TypeScript table, mean
  // that both have the same entries. at() throws if a name is missing, which fails the test.
  ASSERT_EQ(js.size(), ts.size());
  for (const auto& [name, config] : js) {
    EXPECT_EQ(ts.at(name).description, config.description);
    EXPECT_EQ(ts.at(name).max_parameters, config.max_parameters);
  }
  EXPECT_EQ(d.language_configs().at("java").at("long_method").description,
            d.language_configs().at("python").at("long_method").description);
  EXPECT_EQ(d.severities().size(), 16U);
  EXPECT_EQ(d.categories().size(), 16U);
  EXPECT_EQ(d.severities().at("god_class"), Severity::High);
  EXPECT_EQ(d.categories().at("inappropriate_intimacy"), "coupling");
  EXPECT_EQ(d.categories().at("data_clumps"), "design");
}

TEST(CodeSmellFunctionRules, LengthLimitsPerLanguage) {
  struct Case {
    std::string language;
    std::size_t lines;
    std::vector<std::string> expected;
  };
  // 50 lines pass and 51 are too long. The reported name comes from the chosen table, so tsx,
  // judged by the generic one, reports long_function.
  const std::vector<Case> cases = {
      {"python", 51, {"long_method"}},
      {"python", 50, {}},
      {"javascript", 51, {"long_function"}},
      {"javascript", 50, {}},
      {"tsx", 51, {"long_function"}},
      // Java's table names its entry long_method; its functions are judged by it.
      {"java", 51, {"long_method"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(types(detector().detect_function_smells(function(repeat_lines(c.lines), c.language), {})), c.expected)
        << c.language << " " << c.lines;
  }
}

TEST(CodeSmellFunctionRules, ParameterLimitsAndCounting) {
  EXPECT_EQ(count_parameters(std::nullopt), 0U);
  // The outer parentheses are optional and the text is split at commas, with blank pieces left
  // out: (a,,b) gives 2. Angle brackets do not protect a comma, so Map<K, V> m counts as 2.
  EXPECT_EQ(count_parameters("()"), 0U);
  EXPECT_EQ(count_parameters("(   )"), 0U);
  EXPECT_EQ(count_parameters(" (a, b, c) "), 3U);
  EXPECT_EQ(count_parameters("(a,,b)"), 2U);
  EXPECT_EQ(count_parameters("(Map<K, V> m)"), 2U);
  EXPECT_EQ(count_parameters("a, b"), 2U);

  // Python accepts 7 parameters and reports 8; JavaScript already reports 6. The evidence is the
  // parameter text as given, and the line is the start of the function's location.
  const auto smells = detector().detect_function_smells(function("pass", "python", "(a,b,c,d,e,f,g,h)"), {});
  ASSERT_EQ(types(smells), std::vector<std::string>{"long_parameter_list"});
  EXPECT_EQ(smells[0].evidence, "(a,b,c,d,e,f,g,h)");
  EXPECT_EQ(smells[0].severity, Severity::Low);
  EXPECT_EQ(smells[0].line_number, 3U);
  EXPECT_THAT(detector().detect_function_smells(function("pass", "python", "(a,b,c,d,e,f,g)"), {}), IsEmpty());
  EXPECT_EQ(types(detector().detect_function_smells(function("x", "javascript", "(a,b,c,d,e,f)"), {})),
            std::vector<std::string>{"long_parameter_list"});
  // The generic table has no parameter limit.
  EXPECT_THAT(detector().detect_function_smells(function("x", "tsx", "(a,b,c,d,e,f,g,h,i)"), {}), IsEmpty());
}

TEST(CodeSmellFunctionRules, ConditionalsNestingAndCallbacks) {
  // Four elif branches are reported, and three, in the check further down, are not. The
  // indentation of the branches varies on purpose of the input and makes no difference to the
  // count.
  const std::string four_elifs = "def f(x):\n  if x:\n    pass\n  elif a:\n    pass\n elif b:\nelif c:\nelif d:\n";
  EXPECT_EQ(types(detector().detect_function_smells(function(four_elifs), {})),
            std::vector<std::string>{"complex_conditional"});
  EXPECT_THAT(detector().detect_function_smells(function("  if x:\n elif a:\n elif b:\n elif c:\n"), {}), IsEmpty());
  // Each " else if " also counts as an " if ".
  EXPECT_EQ(types(detector().detect_function_smells(
                function("{ else if (a) {} else if (b) {} else if (c) {} else if (d) {} }", "go"), {})),
            std::vector<std::string>{"complex_conditional"});

  // The last line is 40 blanks and nothing else. It must not count, or the evidence would name 40
  // instead of 16. 16 is the first depth reported, as the check with 15 shows.
  const std::string deep = "def f():\n" + std::string(16, ' ') + "return 1\n" + std::string(40, ' ') + "\n";
  const auto nested = detector().detect_function_smells(function(deep), {});
  ASSERT_EQ(types(nested), std::vector<std::string>{"deep_nesting"});
  EXPECT_EQ(nested[0].evidence, "Maximum indentation: 16 spaces");
  EXPECT_THAT(detector().detect_function_smells(function("def f():\n" + std::string(15, ' ') + "return 1\n"), {}),
              IsEmpty());
  // A tab counts one.
  EXPECT_THAT(detector().detect_function_smells(function("def f():\n\t\t\t\treturn 1\n"), {}), IsEmpty());

  // Three function() callbacks, one inside the other, are enough under TypeScript. Python gives
  // nothing for the same text, so the rule depends on the language's table.
  const std::string callbacks = "a(function() {\n  b(function() {\n    c(function() {\n    });\n  });\n});";
  EXPECT_EQ(types(detector().detect_function_smells(function(callbacks, "TypeScript"), {})),
            std::vector<std::string>{"callback_hell"});
  EXPECT_THAT(detector().detect_function_smells(function(callbacks, "python"), {}), IsEmpty());
}

TEST(CodeSmellFunctionRules, MagicNumberFilter) {
  // The filter goes by value, not spelling: a plus sign and leading zeros make no difference, so
  // +10 and 0010 are turned away just like 10. -1 is on the list of common values, while -7 is
  // not.
  for (const auto* rejected : {"-1", "0", "1", "2", "10", "100", "1000", "+10", "0010"}) {
    EXPECT_FALSE(is_magic_number(rejected)) << rejected;
  }
  // Whatever is not recognised as one of the common values passes, even the empty string, a lone
  // sign or 1e3. The function therefore does not check that its input is a number; the caller has
  // to hand it number text.
  for (const auto* accepted : {"42", "-7", "99999999999", "", "+", "1e3", "٣٤"}) {
    EXPECT_TRUE(is_magic_number(accepted)) << accepted;
  }
}

TEST(CodeSmellSourceText, BodyElseTheLineRangeOfTheFile) {
  const FileContents files = {{"/p/a.py", "l1\r\nl2\nl3\nl4\n"}};
  model::SourceLocation range{.start_line = 2, .end_line = 3};
  // A stored body wins even if the file is at hand. Without one, lines are counted from 1 with
  // both ends included, and joined without a final newline: 2 to 3 gives l2 and l3.
  EXPECT_EQ(entity_source_text("body", "/p/a.py", range, files), "body");
  EXPECT_EQ(entity_source_text("", "/p/a.py", range, files), "l2\nl3");
  EXPECT_EQ(entity_source_text("", "/p/a.py", {.start_line = 0, .end_line = 1}, files), "l1");
  EXPECT_EQ(entity_source_text("", "/p/a.py", {.start_line = 3, .end_line = 99}, files), "l3\nl4");
  EXPECT_EQ(entity_source_text("", "/p/a.py", {.start_line = 5, .end_line = 9}, files), "");
  EXPECT_EQ(entity_source_text("", "/p/a.py", {.start_line = 4, .end_line = 2}, files), "");
  EXPECT_EQ(entity_source_text("", "/p/other.py", range, files), "");
  EXPECT_EQ(split_lines("a\nb\n").size(), 2U);
  EXPECT_EQ(split_lines("a\nb").size(), 2U);
  EXPECT_THAT(split_lines(""), IsEmpty());
}

TEST(CodeSmellExcerpts, CutAtTwoHundredCharactersNeverInsideOne) {
  // 300 ASCII bytes: 200 characters and "...".
  const auto ascii = detector().detect_function_smells(function(repeat_lines(60, "abcd")), {});
  ASSERT_EQ(types(ascii), std::vector<std::string>{"long_method"});
  EXPECT_EQ(ascii[0].evidence.size(), 203U);
  EXPECT_TRUE(ascii[0].evidence.ends_with("..."));
  // 60 lines of two-byte characters: 180 characters in 300 bytes, so the byte measure cuts (here,
  // at the whole text) and every character stays whole.
  const std::string wide = repeat_lines(60, "éé");
  const auto cut = detector().detect_function_smells(function(wide), {});
  ASSERT_EQ(types(cut), std::vector<std::string>{"long_method"});
  // Three dots are added although no character was lost: 300 bytes are more than 200, but the 180
  // characters all fit.
  EXPECT_EQ(cut[0].evidence, wide + "...");
  // Three-byte characters cut at 200 characters leave valid UTF-8.
  const auto cjk = detector().detect_function_smells(function(repeat_lines(60, "漢字漢")), {});
  ASSERT_EQ(cjk.size(), 1U);
  EXPECT_TRUE(utils::is_valid_utf8(cjk[0].evidence));
  // Each line has four characters, so 240 are cut to 200 and three dots follow, which makes 203.
  // Counting characters rather than bytes is what matters here, as 漢 takes three bytes.
  EXPECT_EQ(utils::count_chars(cjk[0].evidence), 203U);
}

TEST(CodeSmellClassRules, LargeLazyAndDataClasses) {
  // 301 lines are too many for a class. Each line also holds a def, so the class has far too many
  // methods to be taken for a lazy one.
  const auto large = detector().detect_class_smells(klass(repeat_lines(301, "    def x(self): pass")), {});
  EXPECT_EQ(types(large), std::vector<std::string>{"large_class"});
  EXPECT_EQ(large[0].suggestions.front(), "Split C into smaller, focused classes");

  // A lazy class has few methods and yet enough lines: 1 method in 1 + 24 = 25 lines is reported.
  // With 20 lines, or with 3 methods in 25 lines, nothing is.
  const auto lazy = detector().detect_class_smells(klass("def a():\n" + repeat_lines(24)), {});
  ASSERT_EQ(types(lazy), std::vector<std::string>{"lazy_class"});
  EXPECT_EQ(lazy[0].evidence, "Methods: 1, Lines: 25");
  EXPECT_THAT(detector().detect_class_smells(klass("def a():\n" + repeat_lines(19)), {}), IsEmpty());
  EXPECT_THAT(detector().detect_class_smells(klass("def a():\ndef b():\ndef c():\n" + repeat_lines(22)), {}),
              IsEmpty());

  // Four fields against a single getter make a data class. The language name is matched whatever
  // its case, so Java finds its table, while the same text under kotlin gives nothing.
  const std::string data =
      "class P {\n  private int a;\n  private int b;\n  public String c;\n  protected long d;\n"
      "  public int getA() { return a; }\n}\n";
  const auto java = detector().detect_class_smells(klass(data, "Java"), {});
  ASSERT_EQ(types(java), std::vector<std::string>{"data_class"});
  EXPECT_EQ(java[0].evidence, "Fields: 4, Methods: 1");
  EXPECT_EQ(java[0].entity_type, "class");
  EXPECT_EQ(java[0].line_number, 7U);
  EXPECT_THAT(detector().detect_class_smells(klass(data, "kotlin"), {}), IsEmpty());
}

TEST(CodeSmellCrossEntity, DuplicatesWithinOneSignature) {
  // Five distinct lines, the same in each function. Equal parameter text puts A, B and C under one
  // signature, which gives 3 * 2 / 2 = 3 pairs in input order.
  const std::string body = "a = 1\nb = 2\nc = 3\nd = 4\ne = 5\n";
  std::vector<model::Function> fs;
  for (const auto* name : {"A", "B", "C"}) {
    auto f = function(body, "python", "(x)");
    f.name = name;
    f.file_path = std::string("/p/") + name + ".py";
    fs.push_back(std::move(f));
  }
  // A different parameter count is a different signature, however alike the lines.
  auto other = function(body, "python", "(x, y)");
  other.name = "D";
  fs.push_back(other);
  const auto smells = detector().detect_cross_entity_smells(fs, {}, {});
  std::vector<std::string> pairs;
  for (const auto& s : smells) pairs.push_back(s.entity_name + " " + s.evidence);
  EXPECT_THAT(pairs,
              ElementsAre("A Similar to B in /p/B.py", "A Similar to C in /p/C.py", "B Similar to C in /p/C.py"));
  // The confidence of a duplicate is its similarity, here 5 shared lines out of 5.
  EXPECT_DOUBLE_EQ(smells[0].confidence, 1.0);
  EXPECT_EQ(smells[0].severity, Severity::Medium);

  // 4 of 5 distinct lines shared is exactly 0.8: no smell; 5 of 6 is above.
  const auto pair_smells = [](const std::string& a, const std::string& b) {
    return detector().detect_cross_entity_smells({function(a), function(b)}, {}, {}).size();
  };
  // The limit itself is excluded: 4 / 5 = 0.8 is not reported, and 5 / 6, about 0.83, is.
  EXPECT_EQ(pair_smells("1\n2\n3\n4\n", "1\n2\n3\n4\n5\n"), 0U);
  EXPECT_EQ(pair_smells("1\n2\n3\n4\n5\n", "1\n2\n3\n4\n5\n6\n"), 1U);
  // Lines are compared with their indentation, so the same code moved two blanks to the right
  // shares no line.
  EXPECT_EQ(pair_smells("a\nb\n", "  a\n  b\n"), 0U);
}

TEST(CodeSmellCrossEntity, AGroupAboveTheChunkSizeIsComparedChunkByChunk) {
  std::vector<model::Function> fs(5, function("same\nlines\n"));
  // A size of 0 switches chunking off, and 5 functions in a chunk of 5 stay together, so both find
  // 5 * 4 / 2 = 10 pairs. Smaller chunks miss the pairs that cross a boundary.
  EXPECT_EQ(CodeSmellDetector(0).detect_cross_entity_smells(fs, {}, {}).size(), 10U);
  EXPECT_EQ(CodeSmellDetector(5).detect_cross_entity_smells(fs, {}, {}).size(), 10U);
  // Chunks of 2, 2 and 1: two pairs.
  EXPECT_EQ(CodeSmellDetector(2).detect_cross_entity_smells(fs, {}, {}).size(), 2U);
}

TEST(CodeSmellCrossEntity, FeatureEnvyAndIntimacy) {
  // Five accesses through five different names and none through self: own references are 0 of 5, a
  // ratio of 0%. parent_class is what makes the function a method and so subject to this rule.
  auto method = function("a.x b.y c.z d.w e.v");
  method.parent_class = "K";
  const auto envy = detector().detect_cross_entity_smells({method}, {}, {});
  ASSERT_EQ(types(envy), std::vector<std::string>{"feature_envy"});
  EXPECT_EQ(envy[0].evidence, "Own refs: 0, Other refs: 5, Self ratio: 0%, Distinct other types: 5");
  EXPECT_DOUBLE_EQ(envy[0].confidence, 0.9);
  // A free function is never judged; lower-case self is not an external name, Self is.
  EXPECT_THAT(detector().detect_cross_entity_smells({function("a.x b.y c.z d.w e.v")}, {}, {}), IsEmpty());
  // Three accesses through self stand against three through other names, half of the total, and
  // that is not envy.
  auto selfish = function("self.a self.b self.c b.y c.z d.w");
  selfish.parent_class = "K";
  EXPECT_THAT(detector().detect_cross_entity_smells({selfish}, {}, {}), IsEmpty());
  auto capital = function("Self.a b.y c.z d.w");
  capital.parent_class = "K";
  EXPECT_EQ(types(detector().detect_cross_entity_smells({capital}, {}, {})), std::vector<std::string>{"feature_envy"});

  // Ten references are accepted and the eleventh is reported. Repeats count, since the ten all
  // name Other, and Más shows that a name with a letter outside ASCII counts too.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "Other.call() ";
  EXPECT_THAT(detector().detect_cross_entity_smells({}, {klass(ten)}, {}), IsEmpty());
  const auto intimate = detector().detect_cross_entity_smells({}, {klass(ten + "Más.x")}, {});
  ASSERT_EQ(types(intimate), std::vector<std::string>{"inappropriate_intimacy"});
  EXPECT_EQ(intimate[0].evidence, "External class references: 11");
  EXPECT_EQ(intimate[0].category, "coupling");
}

TEST(CodeSmellReport, CountsAveragesAndRecommendations) {
  const auto empty = detector().detect({}, {}, {});
  EXPECT_THAT(empty.recommendations, ElementsAre("✅ No code smells detected. Code quality appears to be good!"));
  EXPECT_FALSE(empty.most_common_smell);
  // Without functions or smells the averages are 0.0, not the result of a division by zero.
  EXPECT_EQ(empty.smells_per_function, 0.0);
  EXPECT_EQ(empty.average_confidence, 0.0);

  const auto large = detector().detect({}, {klass(repeat_lines(301, "def x(): pass"))}, {});
  // The order is fixed: the note on severity first, then the most common smell, then advice for
  // the kind of smell.
  EXPECT_THAT(
      large.recommendations,
      ElementsAre("⚠️ 1 high-severity code smells found. Prioritize these for refactoring.",
                  "🔧 Most common smell: large_class (1 occurrences). Focus refactoring efforts on this pattern.",
                  "🏗️ Large classes detected. Apply Single Responsibility Principle."));
  EXPECT_EQ(large.smells_per_function, 0.0);
  EXPECT_EQ(large.smells_per_class, 1.0);
  // The sign is spelled out as code points to make sure that the variation selector U+FE0F and the
  // blank after it are kept.
  EXPECT_NE(large.recommendations[0].find("\u26a0\ufe0f "), std::string::npos);

  // Function smells come first, then class smells, then the rules across entities.
  const auto mixed = detector().detect({function(repeat_lines(51), "python", "(a,b,c,d,e,f,g,h)"),
                                        function(repeat_lines(51), "python", "(a,b,c,d,e,f,g,h)")},
                                       {klass(repeat_lines(301, "def x(): pass"))}, {});
  // Both functions have the same parameters and the same body, so they form one duplicate pair,
  // which comes last.
  EXPECT_EQ(types(mixed.smells), (std::vector<std::string>{"long_method", "long_parameter_list", "long_method",
                                                           "long_parameter_list", "large_class", "duplicate_code"}));
  EXPECT_EQ(mixed.total_smells, 6U);
  // Two long_method and one duplicate are medium, two long_parameter_list are low, and large_class
  // is high: 3 + 2 + 1 = 6.
  EXPECT_EQ(mixed.medium_count + mixed.low_count + mixed.high_count, 6U);
  EXPECT_EQ(mixed.smells_by_severity.at("low"), 2U);
  EXPECT_EQ(mixed.smells_by_type.at("long_method"), 2U);
  // All six smells are divided by the two functions, the smell of the class included.
  EXPECT_DOUBLE_EQ(mixed.smells_per_function, 3.0);
  // The sum is 2.7 + 1.6 + 1.0 = 5.3, and 5.3 / 6 is about 0.883. The tolerance allows for
  // rounding that depends on the order of the additions.
  EXPECT_NEAR(mixed.average_confidence, (0.9 * 3 + 0.8 * 2 + 1.0) / 6, 1e-12);
  // Both types occur twice, so either may be named; the test does not rely on how the tie is
  // broken.
  EXPECT_TRUE(mixed.most_common_smell == "long_method" || mixed.most_common_smell == "long_parameter_list");
  EXPECT_THAT(mixed.recommendations,
              ::testing::Contains("🔄 Duplicate code detected. Consider extracting common functionality."));
  EXPECT_THAT(mixed.recommendations,
              ::testing::Contains("📏 Long functions detected. Break them into smaller, focused methods."));
}

}  // namespace
}  // namespace larkspindle::analysis
