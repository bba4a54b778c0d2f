// The call-graph runner of the job manager: the graph and its report, turned into findings.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/analysis/call_graph.hpp"
#include "core/analysis/job_manager.hpp"
#include "core/database/guarded.hpp"

namespace larkspindle::analysis {

namespace {

// Sets no file path or line, because a cycle usually spans several places. The list names just
// those members that are graph nodes, so it can be shorter than the cycle's length.
AnalysisFinding cycle_finding(const CircularDependency& cycle) {
  return AnalysisFinding::make(AnalysisType::CallGraph, Severity::Medium, "Circular dependency detected",
                               fmt::format("Cycle {}: {}", cycle.cycle_id, fmt::join(cycle.functions, ", ")));
}

// Unlike the cycle and summary findings, this one concerns a single place, so it carries the
// function's file and start line.
AnalysisFinding isolated_finding(const call_graph::FunctionInfo& function) {
  auto finding = AnalysisFinding::make(
      AnalysisType::CallGraph, Severity::Low, fmt::format("Isolated function: {}", function.name),
      fmt::format("Function '{}' in '{}' has no calls in or out", function.name, function.file_path));
  finding.file_path = function.file_path;
  finding.line_number = function.start_line;
  return finding;
}

AnalysisFinding summary_finding(const CallGraphReport& report) {
  const auto& stats = report.statistics;
  auto finding = AnalysisFinding::make(
      AnalysisType::CallGraph, Severity::Info, "Call graph analysis summary",
      fmt::format("Total functions: {}, Total calls: {}, Root functions: {}, Max depth: {}, Circular dependencies: {}",
                  stats.total_functions, stats.total_calls, stats.root_functions, stats.max_call_depth,
                  stats.circular_dependencies));
  // The full statistics go into the metadata, because the text above shows just five of them; the
  // recommendations appear nowhere else in the findings.
  finding.metadata = nlohmann::json{{"summary", stats.to_json()}, {"recommendations", report.recommendations}};
  return finding;
}

}  // namespace

// Loads functions, classes and relationships, builds the graph and report, and then adds the
// findings. Each LS_TRY leaves on the first error, and nothing is added to the results until the
// report is complete, so a failed run leaves no partial findings.
Result<void> JobManager::run_call_graph_analysis(AnalysisResults& results, const model::Uuid& job_id) {
  return run_reported(job_id, "Running call graph analysis", "Call graph analysis complete", [&]() -> Result<void> {
    auto functions = LS_TRY(db::run_guarded("blocking task", [&] { return database_.get_all_functions(); }));
    auto classes = LS_TRY(db::run_guarded("blocking task", [&] { return database_.get_all_classes(); }));
    auto relationships =
        LS_TRY(db::run_guarded("blocking task", [&] { return db::get_all_relationships(database_.pool()); }));
    const CallGraphGenerator generator(limits_);
    auto report = LS_TRY(db::run_guarded(
        [&]() -> Result<CallGraphReport> {
          auto graph = LS_TRY(generator.generate_call_graph(functions, classes, relationships));
          // The report keeps the graph, so moving it in avoids copying all nodes and edges.
          return generator.generate_report(std::move(graph));
        },
        [](const std::string& what) { return Error::generic(fmt::format("Call graph task failed: {}", what)); }));

    // The report caps this list at ten cycles, so there are at most ten cycle findings; the
    // isolated functions below have no such cap.
    for (const auto& cycle : report.circular_dependencies) {
      results.add_arc_finding(std::make_shared<const AnalysisFinding>(cycle_finding(cycle)));
    }
    for (const auto& function : report.isolated_functions) {
      results.add_arc_finding(std::make_shared<const AnalysisFinding>(isolated_finding(function)));
    }
    results.add_arc_finding(std::make_shared<const AnalysisFinding>(summary_finding(report)));
    return {};
  });
}

}  // namespace larkspindle::analysis
