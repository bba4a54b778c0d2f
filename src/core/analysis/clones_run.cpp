// The clone-detection runner of the job manager: one medium finding per clone pair listed, and
// one for the pairs left out beyond them.
#include "core/analysis/clones.hpp"
#include "core/analysis/job_manager.hpp"

namespace larkspindle::analysis {

Result<void> JobManager::run_clone_detection(AnalysisResults& results, const model::Uuid& job_id) {
  return run_reported(job_id, "Running clone detection", "Clone detection complete", [&]() -> Result<void> {
    CloneDetector detector;
    detector.limits = limits_;
    const auto report = LS_TRY(detector.analyze(database_));
    for (const auto& pair : report.clone_pairs) {
      results.add_arc_finding(std::make_shared<const AnalysisFinding>(clone_finding(pair)));
    }
    if (report.pairs_left_out > 0) {
      results.add_arc_finding(std::make_shared<const AnalysisFinding>(left_out_finding(report)));
    }
    results.summary.entities_analyzed = report.total_fragments;
    return {};
  });
}

}  // namespace larkspindle::analysis
