// Complexity of every function and class from its stored body: cyclomatic and cognitive
// complexity, nesting, comment and blank lines, exits, Halstead measures and a maintainability
// index. Lines are read with the keyword lists of the entity's language; a keyword is found as a
// plain, case-sensitive substring of a trimmed line.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/findings.hpp"
#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::analysis {

struct ComplexityMetrics {
  std::string name;
  std::string file_path;
  std::string entity_type;  // "function" or "class"
  std::string language;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  std::uint32_t cyclomatic_complexity = 0;  // decision points + 1
  std::uint32_t cognitive_complexity = 0;
  std::uint32_t lines_of_code = 0;  // end - start + 1, at least 1
  std::uint32_t comment_lines = 0;
  std::uint32_t blank_lines = 0;
  std::uint32_t max_nesting_depth = 0;
  std::uint32_t decision_points = 0;
  std::uint32_t exit_points = 0;       // lines holding an exit keyword
  double maintainability_index = 0.0;  // 0..100
  double halstead_volume = 0.0;
  double halstead_difficulty = 0.0;
  double halstead_effort = 0.0;
  double code_ratio = 0.0;     // lines that are neither blank nor comment, over lines_of_code
  double comment_ratio = 0.0;  // comment lines over lines_of_code
};

struct ComplexityReport {
  std::vector<ComplexityMetrics> function_metrics;  // in rowid order
  std::vector<ComplexityMetrics> class_metrics;
  std::vector<std::string> recommendations;
  std::vector<ComplexityMetrics> complex_entities;  // score at least 10: functions, then classes
  AnalysisSummary summary;                          // entities_analyzed, average_complexity and duration_ms

  void generate_recommendations();
};

// One Halstead operator and its matcher: the operator's text, escaped, followed by \b.
struct HalsteadOperator {
  std::string_view text;
  std::unique_ptr<const RE2> pattern;
};
// "+", "-", "*", "/", "%", "=", "==", "!=", "<", ">", "<=", ">=", "&&", "||", "!"; built once.
const std::vector<HalsteadOperator>& halstead_operators();
// An identifier: every match in a body is one operand occurrence.
const RE2& halstead_operand_re();

// ((0.3 cognitive + 0.3 cyclomatic) + 0.2 (5 nesting)) + 0.2 (lines / 10), the integer parts
// computed before conversion.
double complexity_score(const ComplexityMetrics& metrics);
// Low up to cyclomatic 10, medium to 20, high above.
Severity complexity_severity(std::uint32_t cyclomatic);
AnalysisFinding complexity_finding(const ComplexityMetrics& metrics);

class ComplexityAnalyzer {
 public:
  explicit ComplexityAnalyzer(db::ConnectionPool pool) : pool_(std::move(pool)) {}

  // Measures all functions, then all classes.
  Result<ComplexityReport> analyze() const;
  // Every entity of `entity_type`, read in pages of 500 by rowid and measured page by page.
  Result<std::vector<ComplexityMetrics>> analyze_entities_by_type(std::string_view entity_type) const;

  static ComplexityMetrics analyze_entity(std::string name, std::string file_path, std::uint32_t start_line,
                                          std::uint32_t end_line, std::string language, std::string entity_type,
                                          std::string_view body);
  // Per trimmed line: 1 when it holds a keyword other than && and ||, plus every occurrence of
  // &&, ||, &&=, ||=, ? and ?? (each counted on its own).
  static std::uint32_t count_decision_points(std::string_view body, const std::vector<std::string>& keywords);

 private:
  db::ConnectionPool pool_;
};

}  // namespace larkspindle::analysis
