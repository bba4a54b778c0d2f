/*
 * Measures stored entity bodies as plain text and turns the numbers into scores, severities,
 * findings and recommendations. The full analysis reads functions and then classes from the
 * database in pages, passes each maintained row through the static measuring function, and copies
 * those with a high enough score into a separate list. Measuring itself needs no database: it
 * combines line-based keyword counts with Halstead counts from regular expressions that are built
 * once and shared. Recommendations are drawn from the function metrics, so these must be filled in
 * first.
 */
#include "core/analysis/complexity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "core/analysis/code_smells.hpp"
#include "core/analysis/language_analysis_config.hpp"
#include "core/analysis/maintained_code.hpp"
#include "core/analysis/patterns.hpp"
#include "core/database/guarded.hpp"
#include "core/utils/static_regex.hpp"

namespace larkspindle::analysis {

namespace {

// The fixed rowid order is what makes OFFSET paging work: without it the database could return
// rows in a different order for each page, repeating some and skipping others.
constexpr std::string_view kPageQuery =
    "SELECT name, file_path, start_line, end_line, language, type, body\n"
    "                         FROM entities WHERE type = ?1\n"
    "                         ORDER BY rowid LIMIT ?2 OFFSET ?3";
constexpr std::int64_t kPageSize = 500;
constexpr double kComplexScore = 10.0;

constexpr std::string_view kTripleQuote = R"(""")";

// Returns a view into the argument, so the text must outlive the result. Text made of nothing but
// white space gives an empty view, and that early return also keeps npos out of the length
// computed below.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool holds(std::string_view line, std::string_view keyword) { return line.find(keyword) != std::string_view::npos; }

bool holds_any(std::string_view line, const std::vector<std::string>& keywords) {
  return std::ranges::any_of(keywords, [&](const std::string& k) { return holds(line, k); });
}

// The pointer refers into the keyword list and is null when no keyword is found, so callers can
// use it as a condition.
const std::string* first_held(std::string_view line, const std::vector<std::string>& keywords) {
  const auto it = std::ranges::find_if(keywords, [&](const std::string& k) { return holds(line, k); });
  return it == keywords.end() ? nullptr : &*it;
}

// Non-overlapping occurrences, left to right.
std::uint32_t occurrences(std::string_view text, std::string_view needle) {
  std::uint32_t n = 0;
  // The search resumes after the whole match, so "&&&&" holds "&&" twice, not three times. The
  // needle must not be empty, or the position would never advance.
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Each match is cut off the front of the remaining text before the next search. The pattern must
// match at least one character, or the loop would not end.
std::uint32_t matches(const RE2& re, std::string_view text) {
  std::uint32_t n = 0;
  re2::StringPiece rest(text.data(), text.size());
  while (RE2::FindAndConsume(&rest, re)) ++n;
  return n;
}

struct LineCounts {
  std::uint32_t comment = 0;
  std::uint32_t blank = 0;
};

// Expects lines already trimmed, since markers are looked for only at the start of a line; a
// comment after code on the same line is not counted. An empty line inside a block comment counts
// as both blank and comment.
LineCounts count_comment_and_blank_lines(const std::vector<std::string_view>& trimmed,
                                         const LanguageAnalysisConfig& config) {
  // Tried in this order whatever the order of the language's list.
  static constexpr std::array<std::string_view, 5> kMarkerOrder = {"///", "//", "#", kTripleQuote, "/*"};
  std::vector<std::string_view> markers;
  for (const auto marker : kMarkerOrder) {
    if (std::ranges::find(config.comment_markers, marker) != config.comment_markers.end()) markers.push_back(marker);
  }
  LineCounts counts;
  bool in_block = false;
  for (const auto line : trimmed) {
    if (line.empty()) ++counts.blank;
    if (in_block) {
      ++counts.comment;
      if (line.size() >= 2 && line.ends_with("*/")) in_block = false;
      continue;
    }
    const auto marker = std::ranges::find_if(markers, [&](std::string_view m) { return line.starts_with(m); });
    if (marker == markers.end()) continue;
    ++counts.comment;
    if (*marker == "/*" && !line.ends_with("*/")) in_block = true;
  }
  return counts;
}

struct Halstead {
  double volume = 0.0;
  double difficulty = 0.0;
  double effort = 0.0;
};

// Volume is (N1 + N2) * log2(n1 + n2) and difficulty is (N2 / n2) * (n1 / 2), with N for totals, n
// for distinct, 1 for operators and 2 for operands. For "a=b" there is one operator and two
// distinct operands: volume 3 * log2(3), about 4.75, difficulty 0.5, effort about 2.38. Keywords
// match the operand pattern too, so they count as operands.
Halstead halstead(std::string_view body) {
  std::uint64_t total_operators = 0, distinct_operators = 0;
  for (const auto& op : halstead_operators()) {
    const auto n = matches(*op.pattern, body);
    total_operators += n;
    distinct_operators += n > 0 ? 1 : 0;
  }
  std::uint64_t total_operands = 0;
  // The views point into the body, which outlives the set, so distinct names are collected without
  // copying them.
  std::unordered_set<std::string_view> operands;
  re2::StringPiece rest(body.data(), body.size());
  re2::StringPiece operand;
  while (RE2::FindAndConsume(&rest, halstead_operand_re(), &operand)) {
    ++total_operands;
    operands.emplace(operand.data(), operand.size());
  }
  if (total_operators == 0 && total_operands == 0) return {};
  // Raising zero counts to 1 keeps the division by the distinct operands defined. A body "x" has
  // no operators but is measured as if it had one: volume 2 * log2(2) = 2. A body with neither
  // kind has already returned zeros above.
  const auto at_least_one = [](std::uint64_t v) { return static_cast<double>(std::max<std::uint64_t>(v, 1)); };
  const double n1 = at_least_one(distinct_operators), n2 = at_least_one(operands.size());
  const double big_n1 = at_least_one(total_operators), big_n2 = at_least_one(total_operands);
  Halstead h;
  h.volume = (big_n1 + big_n2) * std::log2(n1 + n2);
  h.difficulty = (big_n2 / n2) * (n1 * 0.5);
  h.effort = h.difficulty * h.volume;
  return h;
}

}  // namespace

const std::vector<HalsteadOperator>& halstead_operators() {
  // A function-local static is initialised once, even when several threads arrive together. The
  // texts are views of string literals, so they stay valid for the whole run.
  static const std::vector<HalsteadOperator> table = [] {
    std::vector<HalsteadOperator> out;
    for (const std::string_view text :
         {"+", "-", "*", "/", "%", "=", "==", "!=", "<", ">", "<=", ">=", "&&", "||", "!"}) {
      // Escaping is needed because "+", "*" and "||" have a meaning of their own in a regular
      // expression.
      out.push_back({text, builtin_regex(RE2::QuoteMeta(re2::StringPiece(text.data(), text.size())) + R"(\b)")});
    }
    return out;
  }();
  return table;
}

const RE2& halstead_operand_re() {
  // No closing \b: the greedy run of Unicode word characters always ends at a word boundary, and
  // RE2's ASCII \b would cut an identifier before its first non-ASCII letter.
  static const auto re = builtin_regex(fmt::format(R"(\b([a-zA-Z_]{}*))", utils::kUnicodeWordChar));
  return *re;
}

std::uint32_t ComplexityAnalyzer::count_decision_points(std::string_view body,
                                                        const std::vector<std::string>& keywords) {
  static constexpr std::array<std::string_view, 6> kCountedOperators = {"&&", "||", "&&=", "||=", "?", "??"};
  std::uint32_t points = 0;
  for (const auto raw : split_lines(body)) {
    const auto line = trim(raw);
    // The keyword list may name && and ||. They are passed over here because the loop below counts
    // each occurrence; otherwise a line holding one would gain an extra point.
    const bool keyword =
        std::ranges::any_of(keywords, [&](const std::string& k) { return k != "&&" && k != "||" && holds(line, k); });
    if (keyword) ++points;
    for (const auto op : kCountedOperators) points += occurrences(line, op);
  }
  return points;
}

ComplexityMetrics ComplexityAnalyzer::analyze_entity(std::string name, std::string file_path, std::uint32_t start_line,
                                                     std::uint32_t end_line, std::string language,
                                                     std::string entity_type, std::string_view body) {
  // The configuration must be looked up before the language string is moved into the metrics.
  const LanguageAnalysisConfig config = get_language_config(language);
  ComplexityMetrics m;
  m.name = std::move(name);
  m.file_path = std::move(file_path);
  m.entity_type = std::move(entity_type);
  m.language = std::move(language);
  m.start_line = start_line;
  m.end_line = end_line;
  m.lines_of_code = (end_line >= start_line ? end_line - start_line : 0) + 1;

  std::vector<std::string_view> lines = split_lines(body);
  for (auto& line : lines) line = trim(line);
  const auto counts = count_comment_and_blank_lines(lines, config);
  m.comment_lines = counts.comment;
  m.blank_lines = counts.blank;

  m.decision_points = count_decision_points(body, config.decision_keywords);
  m.cyclomatic_complexity = m.decision_points + 1;

  // A branch line adds the depth before it plus 1 and then deepens the nesting. With "if" as a
  // branch keyword, the lines "if (a) {", "if (b) {", "}", "}" add 1 and 2, so the cognitive value
  // is 3, the maximum depth 2 and the final depth 0. A loop line adds by the same formula but does
  // not deepen the nesting.
  std::uint32_t depth = 0;
  for (const auto line : lines) {
    if (first_held(line, config.branch_keywords)) {
      m.cognitive_complexity += depth + 1;
      ++depth;
      m.max_nesting_depth = std::max(m.max_nesting_depth, depth);
    }
    // The test for a positive depth keeps surplus closing lines from wrapping the unsigned
    // counter.
    if ((line.starts_with('}') || line.starts_with("end")) && depth > 0) --depth;
    if (first_held(line, config.loop_keywords)) m.cognitive_complexity += depth + 1;
  }
  m.exit_points = static_cast<std::uint32_t>(
      std::ranges::count_if(lines, [&](auto line) { return holds_any(line, config.exit_keywords); }));

  if (m.lines_of_code > 0) {
    const std::uint64_t other = std::uint64_t{m.blank_lines} + m.comment_lines;
    // The line count comes from the stored range and the other two from the body, and a blank line
    // in a block comment is counted twice. Their sum can thus exceed the line count, and the
    // comparison keeps the subtraction from wrapping.
    const double code = other < m.lines_of_code ? static_cast<double>(m.lines_of_code - other) : 0.0;
    m.code_ratio = code / m.lines_of_code;
    m.comment_ratio = static_cast<double>(m.comment_lines) / m.lines_of_code;
  }
  // Scaled so that 171 becomes 100. Cyclomatic 5 over 20 lines gives 171 - 1.15 - 48.53 = 121.32,
  // which becomes about 70.9. Long or heavily branched entities can fall below zero, hence the
  // clamp.
  const double mi = (171.0 - 0.23 * m.cyclomatic_complexity -
                     16.2 * std::log(static_cast<double>(std::max<std::uint32_t>(m.lines_of_code, 1)))) *
                    100.0 / 171.0;
  m.maintainability_index = std::clamp(mi, 0.0, 100.0);
  const auto h = halstead(body);
  m.halstead_volume = h.volume;
  m.halstead_difficulty = h.difficulty;
  m.halstead_effort = h.effort;
  return m;
}

Result<std::vector<ComplexityMetrics>> ComplexityAnalyzer::analyze_entities_by_type(
    std::string_view entity_type) const {
  // The row owns its strings, so a page stays valid after the statement and connection that
  // produced it are gone.
  struct EntityRow {
    std::string name, file_path;
    std::uint32_t start_line, end_line;
    std::string language, entity_type, body;
  };
  std::vector<ComplexityMetrics> metrics;
  const auto left_out = LS_TRY(db::run_guarded("blocking task", [&] { return unmaintained_files(pool_); }));
  // Each page runs in its own guarded call with its own connection and statement, and measuring
  // happens after that call. An error in any page returns at once and drops the metrics gathered
  // so far.
  for (std::int64_t offset = 0;; offset += kPageSize) {
    auto page = LS_TRY(db::run_guarded("blocking task", [&]() -> Result<std::vector<EntityRow>> {
      auto conn = LS_TRY(pool_.get());
      auto stmt = LS_TRY(conn->prepare(kPageQuery));
      LS_TRY(stmt.bind_all(entity_type, kPageSize, offset));
      std::vector<EntityRow> rows;
      while (LS_TRY(stmt.step())) {
        const db::Row row = stmt.row();
        rows.push_back({LS_TRY(row.get<std::string>(0)), LS_TRY(row.get<std::string>(1)),
                        LS_TRY(row.get<std::uint32_t>(2)), LS_TRY(row.get<std::uint32_t>(3)),
                        LS_TRY(row.get<std::string>(4)), LS_TRY(row.get<std::string>(5)),
                        LS_TRY(row.get<std::string>(6))});
      }
      return rows;
    }));
    for (auto& row : page) {
      // Left-out rows are skipped here and not in the guarded call, because the page size below
      // must count the rows the query returned. Filtering earlier could make a full page look like
      // the last one.
      if (left_out.contains(row.file_path)) continue;
      metrics.push_back(analyze_entity(std::move(row.name), std::move(row.file_path), row.start_line, row.end_line,
                                       std::move(row.language), std::move(row.entity_type), row.body));
    }
    // A short page is the last. With exactly 1000 rows, two full pages are followed by an empty
    // third one, which ends the loop.
    if (static_cast<std::int64_t>(page.size()) < kPageSize) return metrics;
  }
}

// Cognitive 8, cyclomatic 10, nesting 3 and 95 lines give 2.4 + 3.0 + 0.2 * 15 + 0.2 * 9 = 10.2.
// The integer division drops the last 5 lines.
double complexity_score(const ComplexityMetrics& m) {
  return 0.3 * m.cognitive_complexity + 0.3 * m.cyclomatic_complexity +
         0.2 * static_cast<double>(5 * m.max_nesting_depth) + 0.2 * static_cast<double>(m.lines_of_code / 10);
}

// Only the cyclomatic value decides. An entity that reaches the score limit through nesting or
// length can therefore still be reported as Low.
Severity complexity_severity(std::uint32_t cyclomatic) {
  if (cyclomatic <= 10) return Severity::Low;
  return cyclomatic <= 20 ? Severity::Medium : Severity::High;
}

AnalysisFinding complexity_finding(const ComplexityMetrics& m) {
  auto finding = AnalysisFinding::make(
      AnalysisType::Complexity, complexity_severity(m.cyclomatic_complexity), "Complex function: " + m.name,
      fmt::format("Cyclomatic complexity: {}, Lines: {}", m.cyclomatic_complexity, m.lines_of_code));
  finding.file_path = m.file_path;
  finding.line_number = m.start_line;
  finding.metadata = nlohmann::json{
      {"cyclomatic", m.cyclomatic_complexity}, {"cognitive", m.cognitive_complexity}, {"lines", m.lines_of_code}};
  return finding;
}

Result<ComplexityReport> ComplexityAnalyzer::analyze() const {
  // The steady clock is not affected by changes to the system time. The duration covers the
  // database reads as well as the measuring.
  const auto started = std::chrono::steady_clock::now();
  ComplexityReport report;
  report.function_metrics = LS_TRY(analyze_entities_by_type("function"));
  report.class_metrics = LS_TRY(analyze_entities_by_type("class"));
  std::uint64_t cyclomatic_sum = 0;
  for (const auto* list : {&report.function_metrics, &report.class_metrics}) {
    for (const auto& m : *list) {
      // The limit is inclusive, and the entry is a copy: the entity also stays in its own list.
      if (complexity_score(m) >= kComplexScore) report.complex_entities.push_back(m);
      cyclomatic_sum += m.cyclomatic_complexity;
    }
  }
  report.generate_recommendations();
  const std::uint64_t measured = report.function_metrics.size() + report.class_metrics.size();
  report.summary.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  report.summary.entities_analyzed = measured;
  // With nothing measured the average is 0, which avoids dividing zero by zero.
  report.summary.average_complexity =
      measured == 0 ? 0.0 : static_cast<double>(cyclomatic_sum) / static_cast<double>(measured);
  return report;
}

// The limits are exclusive and independent: a function with cyclomatic 11, nesting 5 and 101 lines
// is counted in all three messages. A count of zero adds no message. The finished list replaces
// the old one, so a second call does not pile up repeats.
void ComplexityReport::generate_recommendations() {
  const auto count = [&](auto&& pred) { return std::ranges::count_if(function_metrics, pred); };
  std::vector<std::string> out;
  if (const auto n = count([](const auto& m) { return m.cyclomatic_complexity > 10; }))
    out.push_back(
        fmt::format("{} functions have high cyclomatic complexity. Consider refactoring into smaller functions.", n));
  if (const auto n = count([](const auto& m) { return m.max_nesting_depth > 4; }))
    out.push_back(
        fmt::format("{} functions have deep nesting. Consider extracting nested logic into separate functions.", n));
  if (const auto n = count([](const auto& m) { return m.lines_of_code > 100; }))
    out.push_back(fmt::format("{} functions are quite long. Consider breaking them down.", n));
  recommendations = std::move(out);
}

}  // namespace larkspindle::analysis
