// The filter-and-map steps of find_dead_code, analyze_complexity and list_analysis_jobs: which
// findings or job objects survive, and the rows made of them. None of them fails; what does not
// fit is left out, in input order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/findings.hpp"

namespace larkspindle::mcp {

// One unused function or class.
struct DeadCodeItem {
  std::string name;
  std::string file_path;
  std::uint32_t line = 0;   // 0 when the finding had none
  double confidence = 1.0;  // 0.5 for a public entity, 0.9 otherwise
  std::string reason;       // "No incoming calls or references"
};
void to_json(nlohmann::json& out, const DeadCodeItem& item);

struct DeadCodeRow {
  DeadCodeItem item;
  bool is_class = false;  // else a function row
};

// A row per finding with a file path that names its entity (metadata "entity_name" and
// "entity_type" texts, or without metadata an "Unused class: " / "Unused function: " title) and
// whose confidence ("confidence" in the metadata, else 1.0) is at least `min_confidence`.
std::vector<DeadCodeRow> dead_code_row_filter(const std::vector<analysis::FindingPtr>& findings, double min_confidence);

struct ComplexityResult {
  std::string name;
  std::string file_path;
  std::uint32_t line = 0;
  std::uint32_t complexity_score = 0;  // the metadata's cyclomatic complexity, else 0
  std::string risk_level;              // "low", "medium", "high"
};
void to_json(nlohmann::json& out, const ComplexityResult& result);

// "low" up to 10, "medium" from 11 to 20, "high" from 21.
std::string_view risk_level(std::uint32_t score);

// A row per finding with a file path that contains `file_filter` (when given); the name is the
// title without "Complex function: ".
std::vector<ComplexityResult> complexity_row_filter(const std::vector<analysis::FindingPtr>& findings,
                                                    const std::optional<std::string>& file_filter);

// A job object as list_analysis_jobs shows it: all twelve keys typed, "error" and
// "completed_at" optional.
struct AnalysisJobWire {
  std::string job_id;
  std::string path;
  std::string status;
  double progress = 0.0;
  std::string current_file;
  std::uint64_t files_processed = 0;
  std::uint64_t total_files = 0;
  std::string message;
  std::optional<std::string> error;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> completed_at;
  std::uint64_t elapsed_seconds = 0;
};
void to_json(nlohmann::json& out, const AnalysisJobWire& job);

// The job objects that read into AnalysisJobWire, written back with every key; the others are
// dropped silently.
std::vector<AnalysisJobWire> job_wire_filter(const std::vector<nlohmann::json>& jobs);

}  // namespace larkspindle::mcp
