#include "cli/commands/analyze.hpp"

#include <fmt/core.h>

#include <cstdio>

#include "cli/app/paths.hpp"
#include "core/analysis/job_manager.hpp"
#include "core/database/reads.hpp"

namespace larkspindle::cli::commands::analyze {

namespace fs = std::filesystem;
using analysis::AnalysisType;

analysis::Severity to_analysis(Severity severity) {
  switch (severity) {
    case Severity::info:
      return analysis::Severity::Info;
    case Severity::low:
      return analysis::Severity::Low;
    case Severity::medium:
      return analysis::Severity::Medium;
    case Severity::high:
      return analysis::Severity::High;
    case Severity::critical:
      break;
  }
  return analysis::Severity::Critical;
}

KindPlan plan_for(AnalysisKind kind, Severity severity) {
  // The kinds that cut their results themselves get --severity; the others keep everything from
  // low up, and the printing applies --severity.
  constexpr auto low = analysis::Severity::Low;
  switch (kind) {
    case AnalysisKind::dead_code:
      return {AnalysisType::DeadCode, low};
    case AnalysisKind::complexity:
      return {AnalysisType::Complexity, low};
    case AnalysisKind::clones:
      return {AnalysisType::CloneDetection, to_analysis(severity)};
    case AnalysisKind::cross_reference:
      return {AnalysisType::CrossReference, low};
    case AnalysisKind::call_graph:
      return {AnalysisType::CallGraph, low};
    case AnalysisKind::code_smells:
      return {AnalysisType::CodeSmells, to_analysis(severity)};
    case AnalysisKind::cross_file:
      return {AnalysisType::CrossFile, to_analysis(severity)};
    case AnalysisKind::all:
      break;
  }
  return {AnalysisType::All, low};
}

std::string listing_text(const analysis::AnalysisResults& results, analysis::Severity minimum) {
  std::string out = fmt::format("Analysis complete: {} findings, {} entities analyzed\n",
                                results.summary.total_findings, results.summary.entities_analyzed);
  for (const auto& finding : results.findings) {
    if (!analysis::at_least(finding->severity, minimum)) continue;
    const std::string location =
        finding->file_path ? fmt::format("{}:{} ", *finding->file_path, finding->line_number.value_or(0)) : "";
    out += fmt::format("  [{}] {}{}\n", analysis::display_name(finding->severity), location, finding->title);
  }
  return out;
}

namespace {

// The analyses of a run of all that failed, as one error: one keeps its own message.
CliError failure_of(const std::vector<analysis::FailedAnalysis>& failed) {
  if (failed.size() == 1) return CliError(failed.front().error);
  std::vector<std::string> causes;
  for (const auto& [type, error] : failed) causes.push_back(fmt::format("{}: {}", display_name(type), error.message()));
  return CliError(fmt::format("{} of {} analyses failed", failed.size(), analysis::kEveryAnalysis.size()),
                  std::move(causes));
}

// Without --path the analysis covers what the index holds, wherever the command runs: the folder
// that holds every indexed file (the working directory when nothing is indexed).
CliResult<fs::path> scope(const Analyze& args, const db::Database& database) {
  if (args.path) return *args.path;
  const auto folder = LS_TRY(lift(db::indexed_folder(database.pool())));
  return folder ? fs::path(*folder).parent_path() : default_project_path(std::nullopt);
}

}  // namespace

CliResult<void> execute(const Analyze& args, const db::Database& database) {
  const auto given = LS_TRY(scope(args, database));
  const auto canonical = LS_TRY(validate_path(given, kExistingDirectory));
  const analysis::AnalysisApi api(database);
  const std::string target = path_text(canonical);
  // JSON output is read by programs: the progress line keeps out of it.
  std::FILE* progress = args.output == OutputFormat::json ? stderr : stdout;
  fmt::print(progress, "Analyzing: {}\n", given.string());
  std::fflush(progress);
  const auto plan = plan_for(args.kind, args.severity);
  const auto results = LS_TRY(lift(api.analyze(target, plan.type, plan.minimum)));
  // The JSON is the whole result, whatever --severity says; only the listing applies it.
  if (args.output == OutputFormat::json) {
    fmt::print("{}\n", analysis::pretty_json(analysis::results_json(results)));
  } else {
    fmt::print("{}", listing_text(results, to_analysis(args.severity)));
  }
  std::fflush(stdout);
  // After the findings of the analyses that ran, which stand.
  if (!results.failed.empty()) return std::unexpected(failure_of(results.failed));
  return {};
}

}  // namespace larkspindle::cli::commands::analyze
