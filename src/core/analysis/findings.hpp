// What every analysis reports: findings classified by analysis type and severity, collected per job
// in an AnalysisResults whose list, two indexes and counters change together, and the pretty JSON
// the command line prints of them.
//
// Invariant: total_findings == findings.size() == the sum of the five severity counts == the total
// length of the lists of either index; an index holds a key only with a non-empty list. Only
// add_arc_finding changes the list, the indexes and the counts, which keeps this true.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model/date_time.hpp"
#include "core/model/ids.hpp"

namespace larkspindle::analysis {

// Which analysis made a finding, or which a job runs; declaration order is the order `All` runs
// them in. When adding a value, also extend kAnalysisTypeNames.
enum class AnalysisType : std::uint8_t {
  DeadCode,
  Complexity,
  CloneDetection,
  CrossReference,
  CallGraph,
  CodeSmells,
  CrossFile,
  All,
};

// The seven analyses of `All`, in the order it runs them.
inline constexpr std::array<AnalysisType, 7> kEveryAnalysis = {
    AnalysisType::DeadCode,  AnalysisType::Complexity, AnalysisType::CloneDetection, AnalysisType::CrossReference,
    AnalysisType::CallGraph, AnalysisType::CodeSmells, AnalysisType::CrossFile};

// "dead_code", "complexity", ... "all": log lines and the findings_by_type keys.
std::string_view display_name(AnalysisType type);
// "DeadCode", "Complexity", ... "All": only inside a finding's JSON.
std::string_view json_name(AnalysisType type);

// How serious a finding is; declaration order is the severity order.
enum class Severity : std::uint8_t { Info, Low, Medium, High, Critical };

// "info", "low", "medium", "high", "critical": JSON, messages and the findings_by_severity keys.
std::string_view display_name(Severity severity);
// "Info", "Low", ...: only in the job manager's completion log line.
std::string_view debug_name(Severity severity);
inline bool at_least(Severity severity, Severity minimum) { return severity >= minimum; }

// One finding; immutable once made and shared by the results list and both indexes.
struct AnalysisFinding {
  model::Uuid id{};              // fresh random (v4) per finding
  AnalysisType analysis_type{};  // the analysis that made it
  Severity severity{};
  std::string title;                         // one line, e.g. "Unused function: parse_args"
  std::string description;                   // the explanation
  std::optional<std::string> file_path;      // the file concerned, as stored in the index
  std::optional<std::uint32_t> line_number;  // 1-based line concerned
  std::optional<model::Uuid> entity_id;      // the entity concerned (no analysis sets it yet)
  std::optional<nlohmann::json> metadata;    // structured details; an object with sorted keys
  model::DateTime created_at;                // when it was made (UTC)

  // A finding with a fresh id and the current time; the optional fields are left empty.
  static AnalysisFinding make(AnalysisType type, Severity severity, std::string title, std::string description);
};

using FindingPtr = std::shared_ptr<const AnalysisFinding>;

// The counters of a results record.
struct AnalysisSummary {
  std::uint64_t total_findings = 0;
  std::uint64_t critical_count = 0;
  std::uint64_t high_count = 0;
  std::uint64_t medium_count = 0;
  std::uint64_t low_count = 0;
  std::uint64_t info_count = 0;
  std::uint64_t files_analyzed = 0;     // no analysis sets it
  std::uint64_t entities_analyzed = 0;  // set by replacement by the runs that count entities
  double average_complexity = 0.0;      // set by the complexity run
  std::uint64_t duration_ms = 0;        // no analysis sets it: the job's time is in `duration`

  bool operator==(const AnalysisSummary&) const = default;
};

using FindingIndex = std::map<std::string, std::vector<FindingPtr>, std::less<>>;

// An analysis of a run of all that failed; the others' findings stand.
struct FailedAnalysis {
  AnalysisType type;
  Error error;
};

// The findings of one job. Copies share their finding objects.
struct AnalysisResults {
  std::optional<model::Uuid> job_id;
  std::vector<FindingPtr> findings;   // in the order added
  FindingIndex findings_by_severity;  // by severity display name, each list in the order added
  FindingIndex findings_by_type;      // by analysis type display name, likewise
  AnalysisSummary summary;
  std::optional<std::chrono::nanoseconds> duration;  // the time the job's analysis took
  std::vector<FailedAnalysis> failed;                // not in the JSON form: callers report them apart

  static AnalysisResults for_job(const model::Uuid& job_id);

  void add_arc_finding(FindingPtr finding);
  void add_findings(std::vector<AnalysisFinding> findings);
  // Only the findings at or above `minimum`, in order, with the counters and indexes rebuilt;
  // job_id, duration, failed, entities_analyzed and average_complexity carry over.
  AnalysisResults into_filtered(Severity minimum) &&;
};

// The JSON forms, keys in their fixed orders ("created_at" as nine integers, absent optionals as
// null, a non-finite number as null).
nlohmann::ordered_json finding_json(const AnalysisFinding& finding);
nlohmann::ordered_json findings_json(const std::vector<FindingPtr>& findings);
nlohmann::ordered_json results_json(const AnalysisResults& results);
// Two blanks of indentation per level, one member or element a line; invalid UTF-8 in a text is
// written as U+FFFD.
std::string pretty_json(const nlohmann::ordered_json& value);

}  // namespace larkspindle::analysis
