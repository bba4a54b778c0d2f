// The cross-file runner of the job manager: the functions' and classes' files, read only through
// the job's confined reader, analysed in one step and turned into findings.
#include <fmt/format.h>

#include "core/analysis/cross_file.hpp"
#include "core/analysis/job_manager.hpp"
#include "core/database/guarded.hpp"
#include "core/database/reads.hpp"
#include "core/log.hpp"

namespace larkspindle::analysis {

namespace {

// The findings built below are handed out as pointers to const, so a finding has to be complete
// before it is wrapped.
const larkspindle::log::Logger logger{"larkspindle_core::analysis::api"};

// Carries one analyzer finding over to the job's finding type. A missing description becomes an
// empty string, while a missing suggestion is kept as a JSON null, so the metadata has the same
// three keys for every finding.
FindingPtr cross_file_finding(const Finding& found) {
  auto finding =
      AnalysisFinding::make(AnalysisType::CrossFile, found.severity, found.title, found.description.value_or(""));
  finding.file_path = found.file_path;
  finding.line_number = found.line_number;
  finding.metadata = nlohmann::json{{"entity_name", found.entity_name},
                                    {"entity_type", found.entity_type},
                                    {"suggestion", found.suggestion ? nlohmann::json(*found.suggestion) : nullptr}};
  return std::make_shared<const AnalysisFinding>(std::move(finding));
}

FindingPtr summary_finding(const CrossFileReport& report) {
  auto finding = AnalysisFinding::make(
      AnalysisType::CrossFile, Severity::Info, "Cross-file analysis summary",
      fmt::format("Total files: {}, Dependencies: {}, Clusters: {}, Circular dependencies: {}", report.total_files,
                  report.dependencies.size(), report.clusters.size(), report.circular_dependencies.size()));
  // Starts as an explicit object because a default JSON value is null: a report without layers
  // then still gives `{}`.
  nlohmann::json layers = nlohmann::json::object();
  for (const auto& [name, files] : report.layers) layers[name] = files;
  finding.metadata =
      nlohmann::json{{"architecture_layers", std::move(layers)}, {"recommendations", report.recommendations}};
  return std::make_shared<const AnalysisFinding>(std::move(finding));
}

}  // namespace

// Reads the index first, then the source texts, then analyses, and adds findings last. A step that
// fails before the end therefore leaves `results` without any cross-file finding from this run.
Result<void> JobManager::run_cross_file_analysis(AnalysisResults& results, const model::Uuid& job_id) {
  return run_reported(job_id, "Running cross-file analysis", "Cross-file analysis complete", [&]() -> Result<void> {
    auto functions = LS_TRY(db::run_guarded("blocking task", [&] { return database_.get_all_functions(); }));
    auto classes = LS_TRY(db::run_guarded("blocking task", [&] { return database_.get_all_classes(); }));
    const auto edges =
        LS_TRY(db::run_guarded("blocking task", [&] { return db::get_cross_file_edges(database_.pool()); }));
    // The job may be gone or may carry no target; an `AnalysisTarget` on the empty path then
    // stands in, so `target` can be dereferenced below.
    const auto job = get_job(job_id);
    const auto target = job && job->target ? job->target : std::make_shared<const AnalysisTarget>("");
    SourceTexts texts;
    for (const auto& function : functions) texts.read(*target, function.file_path);
    for (const auto& cls : classes) texts.read(*target, cls.file_path);
    // Some unreadable files only cost a warning, and the analysis goes on with the texts it has.
    if (const auto note = texts.unreadable_note()) logger()->warn("Cross-file analysis: {}", *note);
    // Reporting a tree with no text as free of cycles would be a false all-clear.
    if (texts.contents.empty() && !texts.unreadable.empty()) {
      // Both conditions matter: with 0 texts and 3 unreadable files the run fails, with 0 and 0
      // there was nothing to read and an empty report is correct.
      return std::unexpected(Error::analysis(
          fmt::format("Cross-file analysis could not read any of the {} source files", texts.unreadable.size())));
    }
    const auto report = LS_TRY(db::run_guarded(
        [&]() -> Result<CrossFileReport> {
          return CrossFileAnalyzer(target).analyze(functions, classes, edges, texts.contents);
        },
        [](const std::string& what) { return Error::generic(fmt::format("Cross-file task failed: {}", what)); }));
    for (const auto& found : report.to_findings()) results.add_arc_finding(cross_file_finding(found));
    // Added even when the report yields no other finding, so a successful run leaves at least this
    // one.
    results.add_arc_finding(summary_finding(report));
    return {};
  });
}

}  // namespace larkspindle::analysis
