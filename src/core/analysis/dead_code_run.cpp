// The dead-code runner of the job manager.
#include <chrono>

#include "core/analysis/dead_code.hpp"
#include "core/analysis/job_manager.hpp"
#include "core/database/guarded.hpp"

namespace larkspindle::analysis {

// Runs dead-code detection for one job and adds what it finds to the results the caller passes in.
// The detector is filled in stages, entities, then relationship graphs, then entry points, and
// only then asked for unused functions and classes. These pass through a local report whose counts
// are settled before the findings are built. The results are written only in the last steps, so an
// error from an earlier stage leaves them untouched.
Result<void> JobManager::run_dead_code_analysis(AnalysisResults& results, const model::Uuid& job_id) {
  return run_reported(job_id, "Running dead code analysis", "Dead code analysis complete", [&]() -> Result<void> {
    DeadCodeDetector detector(database_.pool());
    const auto started = std::chrono::steady_clock::now();
    DeadCodeReport report;
    LS_TRY(db::run_guarded("blocking task", [&] { return detector.load_entities(); }));
    LS_TRY(db::run_guarded("blocking task", [&] { return detector.build_relationship_graphs(); }));
    const auto job = get_job(job_id);
    const AnalysisTarget target = job && job->target ? *job->target : AnalysisTarget("");
    LS_TRY(db::run_guarded("blocking task", [&] { return detector.identify_entry_points(target); }));
    for (auto& entity : detector.find_unused_functions()) report.unused_functions.push_back(std::move(entity));
    for (auto& entity : detector.find_unused_classes()) report.unused_classes.push_back(std::move(entity));
    report.summary.total_findings = report.unused_functions.size() + report.unused_classes.size();
    // Each unused entity counts as medium in the report: 3 functions and 2 classes give 5 for both
    // counts.
    report.summary.medium_count = report.summary.total_findings;
    report.generate_recommendations();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    report.summary.duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    report.summary.entities_analyzed = detector.functions().size() + detector.classes().size();

    std::vector<AnalysisFinding> findings;
    findings.reserve(report.summary.total_findings);
    for (const auto& entity : report.unused_functions) findings.push_back(dead_code_finding(entity));
    for (const auto& entity : report.unused_classes) findings.push_back(dead_code_finding(entity));
    results.add_findings(std::move(findings));
    // add_findings raises the total and the severity counts but not this field, so it is set here,
    // replacing an earlier value.
    results.summary.entities_analyzed = report.summary.entities_analyzed;
    return {};
  });
}

}  // namespace larkspindle::analysis
