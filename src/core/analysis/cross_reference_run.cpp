// The cross-reference runner of the job manager: one low finding per entity nothing uses.
#include "core/analysis/cross_reference.hpp"
#include "core/analysis/job_manager.hpp"

namespace larkspindle::analysis {

// The report is built in full before the first finding is added, so a failed analysis adds none.
Result<void> JobManager::run_cross_reference_analysis(AnalysisResults& results, const model::Uuid& job_id) {
  return run_reported(
      job_id, "Running cross-reference analysis", "Cross-reference analysis complete", [&]() -> Result<void> {
        const auto report = LS_TRY(CrossReferenceAnalyzer(database_.pool()).analyze());
        for (const auto& entity : report.unused_entities) {
          auto finding =
              AnalysisFinding::make(AnalysisType::CrossReference, Severity::Low, "Unused entity: " + entity.name,
                                    "Entity is not referenced by any other code");
          finding.file_path = entity.file_path;
          // The start line comes from the usage entry, so entities sharing a usage key give one
          // finding at one line.
          finding.line_number = entity.start_line;
          results.add_arc_finding(std::make_shared<const AnalysisFinding>(std::move(finding)));
        }
        // Set from the report's total, which covers used and unused entities alike, not from the
        // number of findings.
        results.summary.entities_analyzed = report.total_entities;
        return {};
      });
}

}  // namespace larkspindle::analysis
