// The code-smell runner of the job manager.
#include <fmt/format.h>

#include "core/analysis/code_smells.hpp"
#include "core/analysis/job_manager.hpp"
#include "core/analysis/maintained_code.hpp"
#include "core/database/guarded.hpp"
#include "core/log.hpp"

namespace larkspindle::analysis {

namespace {

const larkspindle::log::Logger logger{"larkspindle_core::analysis::api"};

// The texts of the functions' files, read only through the job's confined reader.
FileContents read_function_files(const std::vector<model::Function>& functions, const AnalysisTarget& target) {
  SourceTexts texts;
  // Only functions' files are read here; no paths are taken from the classes.
  for (const auto& function : functions) texts.read(target, function.file_path);
  // A file that could not be read does not stop the analysis: the note goes to the log as a
  // warning, and the rules run on the texts that were read.
  if (const auto note = texts.unreadable_note()) logger()->warn("Code-smell analysis: {}", *note);
  // The move must be written out: a member of a local object is not moved implicitly on return, so
  // without it all the texts would be copied.
  return std::move(texts.contents);
}

FindingPtr smell_finding(const CodeSmell& smell) {
  auto finding = AnalysisFinding::make(AnalysisType::CodeSmells, smell.severity,
                                       fmt::format("{}: {}", smell.smell_type, smell.description), smell.evidence);
  finding.file_path = smell.file_path;
  finding.line_number = smell.line_number;
  finding.metadata = nlohmann::json{
      {"entity_name", smell.entity_name}, {"entity_type", smell.entity_type}, {"suggestions", smell.suggestions}};
  return std::make_shared<const AnalysisFinding>(std::move(finding));
}

FindingPtr summary_finding(const CodeSmellReport& report) {
  // A severity that no smell had is missing from the map, so the lookup falls back to 0. The
  // report is const, which rules out operator[].
  const auto count = [&](const char* severity) {
    const auto it = report.smells_by_severity.find(severity);
    return it != report.smells_by_severity.end() ? it->second : std::uint64_t{0};
  };
  auto finding = AnalysisFinding::make(
      AnalysisType::CodeSmells, Severity::Info, "Code smells analysis summary",
      fmt::format("Total smells: {}, Critical: {}, High: {}, Medium: {}, Low: {}", report.total_smells,
                  count("critical"), count("high"), count("medium"), count("low")));
  nlohmann::json distribution = nlohmann::json::object();
  for (const auto& [type, n] : report.smells_by_type) distribution[type] = n;
  finding.metadata =
      nlohmann::json{{"smell_distribution", std::move(distribution)}, {"recommendations", report.recommendations}};
  return std::make_shared<const AnalysisFinding>(std::move(finding));
}

}  // namespace

// Loads, filters, reads, detects and only then reports. LS_TRY leaves at the first failure, so a
// failed query or detection adds no findings to the results.
Result<void> JobManager::run_code_smells_analysis(AnalysisResults& results, const model::Uuid& job_id) {
  return run_reported(job_id, "Running code smells analysis", "Code smells analysis complete", [&]() -> Result<void> {
    auto functions = LS_TRY(db::run_guarded("blocking task", [&] { return database_.get_all_functions(); }));
    auto classes = LS_TRY(db::run_guarded("blocking task", [&] { return database_.get_all_classes(); }));
    const auto left_out =
        LS_TRY(db::run_guarded("blocking task", [&] { return unmaintained_files(database_.pool()); }));
    // Filtering comes before the texts are read and the rules run. Entities of left-out files
    // therefore cost no reading and cannot appear as the other half of a rule that compares
    // entities, such as duplicate code.
    std::erase_if(functions, [&](const model::Function& f) { return left_out.contains(f.file_path); });
    std::erase_if(classes, [&](const model::Class& c) { return left_out.contains(c.file_path); });
    const auto job = get_job(job_id);
    // The job may be gone or carry no target, so both are tested before the target is
    // dereferenced.
    const FileContents contents =
        read_function_files(functions, job && job->target ? *job->target : AnalysisTarget(""));
    const auto report = LS_TRY(db::run_guarded(
        [&]() -> Result<CodeSmellReport> {
          // The chunk size from the job manager's limits replaces the detector's default. The
          // detector is a temporary: the report it returns is all that is kept.
          return CodeSmellDetector(limits_.clone_chunk_size).detect(functions, classes, contents);
        },
        [](std::string what) { return Error::generic(fmt::format("Code smell task failed: {}", what)); }));
    for (const auto& smell : report.smells) results.add_arc_finding(smell_finding(smell));
    // The summary comes after the single smells and is added even when there are none, so a
    // successful run leaves at least one finding.
    results.add_arc_finding(summary_finding(report));
    return {};
  });
}

}  // namespace larkspindle::analysis
