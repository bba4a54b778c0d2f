/*
 * Builds findings, collects them in a results record and writes both as JSON. Each added finding
 * goes through add_arc_finding, which files one shared object in the list and in both indexes and
 * raises the counters; filtering re-adds the kept findings by the same path instead of adjusting
 * counts. The name tables supply both the index keys and the JSON spellings, so their order is
 * tied to the enums. The JSON functions nest: a results record writes lists, and a list writes
 * single findings.
 */
#include "core/analysis/findings.hpp"

#include <cmath>
#include <utility>

namespace larkspindle::analysis {

namespace {

// The two spellings meet in one output: a finding listed under the key "dead_code" carries
// "DeadCode" as its own analysis_type.
struct TypeNames {
  std::string_view display;
  std::string_view json;
};

// Indexed by AnalysisType.
constexpr std::array<TypeNames, 8> kAnalysisTypeNames = {{{"dead_code", "DeadCode"},
                                                          {"complexity", "Complexity"},
                                                          {"clone_detection", "CloneDetection"},
                                                          {"cross_reference", "CrossReference"},
                                                          {"call_graph", "CallGraph"},
                                                          {"code_smells", "CodeSmells"},
                                                          {"cross_file", "CrossFile"},
                                                          {"all", "All"}}};

struct SeverityNames {
  std::string_view display;
  std::string_view debug;
};

// Indexed by Severity.
constexpr std::array<SeverityNames, 5> kSeverityNames = {
    {{"info", "Info"}, {"low", "Low"}, {"medium", "Medium"}, {"high", "High"}, {"critical", "Critical"}}};

// Returns a reference so that the caller can increment the counter in place. Critical leaves the
// switch for the final return, which gives every path a value.
std::uint64_t& severity_count(AnalysisSummary& summary, Severity severity) {
  switch (severity) {
    case Severity::Info:
      return summary.info_count;
    case Severity::Low:
      return summary.low_count;
    case Severity::Medium:
      return summary.medium_count;
    case Severity::High:
      return summary.high_count;
    case Severity::Critical:
      break;
  }
  return summary.critical_count;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// JSON has no spelling for NaN or infinity, so these become null.
nlohmann::ordered_json finite_or_null(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// Keys come out in the map's alphabetical order, so "critical", "high", "info", not by severity.
// Findings are written in full again under their key, not as references to the main list.
nlohmann::ordered_json index_json(const FindingIndex& index) {
  auto out = nlohmann::ordered_json::object();
  for (const auto& [key, findings] : index) out[key] = findings_json(findings);
  return out;
}

}  // namespace

// The enum value is used directly as an unchecked index, so it must be a declared enumerator:
// CodeSmells is 5 and reads "code_smells".
std::string_view display_name(AnalysisType type) { return kAnalysisTypeNames[static_cast<std::size_t>(type)].display; }
std::string_view json_name(AnalysisType type) { return kAnalysisTypeNames[static_cast<std::size_t>(type)].json; }
std::string_view display_name(Severity severity) { return kSeverityNames[static_cast<std::size_t>(severity)].display; }
std::string_view debug_name(Severity severity) { return kSeverityNames[static_cast<std::size_t>(severity)].debug; }

// Set the optional fields on the returned value before handing it to add_findings, which makes it
// const.
AnalysisFinding AnalysisFinding::make(AnalysisType type, Severity severity, std::string title,
                                      std::string description) {
  AnalysisFinding finding;
  finding.id = model::new_uuid_v4();
  finding.analysis_type = type;
  finding.severity = severity;
  finding.title = std::move(title);
  finding.description = std::move(description);
  finding.created_at = model::DateTime::now();
  return finding;
}

AnalysisResults AnalysisResults::for_job(const model::Uuid& job_id) {
  AnalysisResults results;
  results.job_id = job_id;
  return results;
}

// The pointer must not be null. A High dead-code finding raises total_findings and high_count by
// one and joins the lists "high" and "dead_code", which operator[] creates on first use. The move
// into the main list comes last because it empties the pointer the earlier steps read.
void AnalysisResults::add_arc_finding(FindingPtr finding) {
  const std::string_view severity_key = display_name(finding->severity);
  const std::string_view type_key = display_name(finding->analysis_type);
  ++summary.total_findings;
  ++severity_count(summary, finding->severity);
  findings_by_severity[std::string(severity_key)].push_back(finding);
  findings_by_type[std::string(type_key)].push_back(finding);
  findings.push_back(std::move(finding));
}

void AnalysisResults::add_findings(std::vector<AnalysisFinding> added) {
  for (auto& finding : added) add_arc_finding(std::make_shared<const AnalysisFinding>(std::move(finding)));
}

// Consumes the record it is called on: continue with the returned one.
AnalysisResults AnalysisResults::into_filtered(Severity minimum) && {
  AnalysisResults kept;
  kept.job_id = job_id;
  kept.duration = duration;
  kept.failed = std::move(failed);
  for (auto& finding : findings) {
    if (at_least(finding->severity, minimum)) kept.add_arc_finding(std::move(finding));
  }
  // These two values cannot be recomputed from the findings, so re-adding does not restore them
  // and they are copied.
  kept.summary.entities_analyzed = summary.entities_analyzed;
  kept.summary.average_complexity = summary.average_complexity;
  // The kept entries are now null pointers, and the indexes still hold the dropped findings, so
  // all three are emptied.
  findings.clear();
  findings_by_severity.clear();
  findings_by_type.clear();
  return kept;
}

nlohmann::ordered_json finding_json(const AnalysisFinding& f) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = model::uuid_to_text(f.id);
  out["analysis_type"] = json_name(f.analysis_type);
  out["severity"] = display_name(f.severity);
  out["title"] = f.title;
  out["description"] = f.description;
  out["file_path"] = or_null(f.file_path);
  out["line_number"] = or_null(f.line_number);
  out["entity_id"] = f.entity_id ? nlohmann::ordered_json(model::uuid_to_text(*f.entity_id)) : nullptr;
  // The sorted object converts member by member in its own (sorted) order.
  out["metadata"] = f.metadata ? nlohmann::ordered_json(*f.metadata) : nullptr;
  out["created_at"] = f.created_at.json_fields();
  return out;
}

// Starting from an explicit array makes an empty list print as [] rather than null.
nlohmann::ordered_json findings_json(const std::vector<FindingPtr>& findings) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& finding : findings) out.push_back(finding_json(*finding));
  return out;
}

nlohmann::ordered_json results_json(const AnalysisResults& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["job_id"] = r.job_id ? nlohmann::ordered_json(model::uuid_to_text(*r.job_id)) : nullptr;
  out["findings"] = findings_json(r.findings);
  out["findings_by_severity"] = index_json(r.findings_by_severity);
  out["findings_by_type"] = index_json(r.findings_by_type);
  const AnalysisSummary& s = r.summary;
  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  summary["total_findings"] = s.total_findings;
  summary["critical_count"] = s.critical_count;
  summary["high_count"] = s.high_count;
  summary["medium_count"] = s.medium_count;
  summary["low_count"] = s.low_count;
  summary["info_count"] = s.info_count;
  summary["files_analyzed"] = s.files_analyzed;
  summary["entities_analyzed"] = s.entities_analyzed;
  summary["average_complexity"] = finite_or_null(s.average_complexity);
  summary["duration_ms"] = s.duration_ms;
  out["summary"] = std::move(summary);
  if (r.duration) {
    // A negative duration is raised to 0 first, since the unsigned cast would turn it into a huge
    // number. 1,500,000,000 ns is written as secs 1 and nanos 500,000,000.
    const auto nanos = static_cast<std::uint64_t>(std::max<std::int64_t>(r.duration->count(), 0));
    out["duration"] = {{"secs", nanos / 1'000'000'000}, {"nanos", static_cast<std::uint32_t>(nanos % 1'000'000'000)}};
  } else {
    out["duration"] = nullptr;
  }
  return out;
}

// The false argument keeps non-ASCII text as it is instead of escaping it. The replace handler
// matters because the default one throws on invalid UTF-8, which would lose the whole output over
// one bad string.
std::string pretty_json(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace larkspindle::analysis
