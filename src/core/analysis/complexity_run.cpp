// The complexity runner of the job manager: one finding per entity whose score reaches 10.
#include "core/analysis/complexity.hpp"
#include "core/analysis/job_manager.hpp"

namespace larkspindle::analysis {

Result<void> JobManager::run_complexity_analysis(AnalysisResults& results, const model::Uuid& job_id) {
  return run_reported(job_id, "Running complexity analysis", "Complexity analysis complete", [&]() -> Result<void> {
    const auto report = LS_TRY(ComplexityAnalyzer(database_.pool()).analyze());
    for (const auto& m : report.complex_entities) {
      results.add_arc_finding(std::make_shared<const AnalysisFinding>(complexity_finding(m)));
    }
    results.summary.entities_analyzed = report.summary.entities_analyzed;
    results.summary.average_complexity = report.summary.average_complexity;
    return {};
  });
}

}  // namespace larkspindle::analysis
