// The code analysis tools: any one analysis (or all seven) as plain findings, and the dead-code
// and complexity analyses shaped into rows. Each call runs one whole analysis job in its own
// thread, keeping findings of severity low and above.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/utils/validation.hpp"
#include "mcp/core_module/result_rows.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

constexpr std::uint64_t kDefaultDeadCodeLimit = 20;
constexpr std::uint64_t kDefaultTopN = 10;
constexpr double kDefaultMinConfidence = 0.5;

// The type names the client may send, exactly as written; "clones" is clone detection.
constexpr std::array<std::pair<std::string_view, analysis::AnalysisType>, 8> kAnalysisTypes = {{
    {"dead_code", analysis::AnalysisType::DeadCode},
    {"complexity", analysis::AnalysisType::Complexity},
    {"cross_reference", analysis::AnalysisType::CrossReference},
    {"call_graph", analysis::AnalysisType::CallGraph},
    {"code_smells", analysis::AnalysisType::CodeSmells},
    {"cross_file", analysis::AnalysisType::CrossFile},
    {"clones", analysis::AnalysisType::CloneDetection},
    {"all", analysis::AnalysisType::All},
}};

std::optional<analysis::AnalysisType> analysis_type_named(std::string_view name) {
  for (const auto& [text, type] : kAnalysisTypes)
    if (text == name) return type;
  return std::nullopt;
}

// Any JSON number, integers included.
double number_arg(const Arguments& arguments, std::string_view key, double default_value) {
  const json* value = find_arg(arguments, key);
  return value != nullptr && value->is_number() ? value->get<double>() : default_value;
}

std::expected<analysis::AnalysisResults, ToolError> run_analysis(const LarkspindleServerState& state,
                                                                 std::string_view path, analysis::AnalysisType type,
                                                                 std::string_view failure_label) {
  auto results = state.analysis_api->analyze(path, type, analysis::Severity::Low);
  if (!results) return std::unexpected(logged_failure(failure_label, results.error()));
  // The answer has no place for a partial run: an analysis of all that failed fails the call.
  if (!results->failed.empty()) return std::unexpected(logged_failure(failure_label, results->failed.front().error));
  return std::move(*results);
}

}  // namespace

CoreToolOutcome analyze_code(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  const std::string path = string_arg(arguments, "path").value_or(".");
  const auto type_text = required_string_arg(**args, "analysis_type");
  if (!type_text) return std::unexpected(type_text.error());
  // Checked only: the analyses read the whole index, and the job records the path as sent.
  if (const auto checked = utils::validate_file_path(
          path, std::nullopt, {.max_length = 4096, .must_exist = false, .must_be_file = false, .must_be_dir = false});
      !checked) {
    return std::unexpected(ToolError::from(checked.error()));
  }
  tools_logger()->info("Analyzing code at: {} (type: {})", path, *type_text);
  const auto type = analysis_type_named(*type_text);
  if (!type) {
    return std::unexpected(ToolError::invalid_params(
        fmt::format("Invalid analysis_type: '{}'. Valid values: dead_code, complexity, cross_reference, call_graph, "
                    "code_smells, cross_file, clones, all",
                    *type_text)));
  }
  const auto results = run_analysis(state, path, *type, "Code analysis failed");
  if (!results) return std::unexpected(results.error());
  json findings = json::array();
  for (const auto& finding : results->findings) {
    findings.push_back({{"title", finding->title},
                        {"description", finding->description},
                        {"severity", analysis::display_name(finding->severity)}});
  }
  return json{{"analysis_type", *type_text},
              {"findings", std::move(findings)},
              {"total_findings", results->summary.total_findings}};
}

CoreToolOutcome find_dead_code(const LarkspindleServerState& state, const Arguments& arguments) {
  const std::uint64_t limit = count_arg(arguments, "limit", kDefaultDeadCodeLimit);
  const std::string path = string_arg(arguments, "path").value_or(".");
  const double min_confidence = number_arg(arguments, "min_confidence", kDefaultMinConfidence);
  tools_logger()->info("Finding dead code in {} (min_confidence: {})", path, min_confidence);
  const auto results = run_analysis(state, path, analysis::AnalysisType::DeadCode, "Dead code analysis failed");
  if (!results) return std::unexpected(results.error());

  const auto rows = dead_code_row_filter(results->findings, min_confidence);
  const auto classes =
      static_cast<std::uint64_t>(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.is_class; }));
  // The run lists every function before every class, so the limit is filled with functions first.
  json functions = json::array();
  json unused_classes = json::array();
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i)
    (rows[i].is_class ? unused_classes : functions).push_back(rows[i].item);
  return json{{"unused_functions", std::move(functions)},
              {"unused_classes", std::move(unused_classes)},
              {"total_unused_functions", rows.size() - classes},
              {"total_unused_classes", classes}};
}

CoreToolOutcome analyze_complexity(const LarkspindleServerState& state, const Arguments& arguments) {
  const std::uint64_t top_n = count_arg(arguments, "top_n", kDefaultTopN);
  const std::string path = string_arg(arguments, "path").value_or(".");
  const auto file_filter = string_arg(arguments, "file_path");
  tools_logger()->info("Analyzing complexity in {} (file: {})", path, debug_option(file_filter));
  const auto results = run_analysis(state, path, analysis::AnalysisType::Complexity, "Complexity analysis failed");
  if (!results) return std::unexpected(results.error());

  auto rows = complexity_row_filter(results->findings, file_filter);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.complexity_score > b.complexity_score; });
  // Without a file filter the totals are the run's own, over every measured entity; with one they
  // are those of the rows kept.
  std::uint64_t analyzed = results->summary.entities_analyzed;
  double average = results->summary.average_complexity;
  if (file_filter) {
    analyzed = rows.size();
    double sum = 0;
    for (const auto& row : rows) sum += row.complexity_score;
    average = rows.empty() ? 0.0 : sum / static_cast<double>(rows.size());
  }
  if (rows.size() > top_n) rows.resize(top_n);
  return json{
      {"total_functions_analyzed", analyzed}, {"average_complexity", average}, {"most_complex_functions", rows}};
}

}  // namespace larkspindle::mcp
