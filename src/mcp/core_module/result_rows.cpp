/*
 * Turns loosely typed input, analysis findings with optional JSON metadata and job records held as
 * JSON, into fixed row structs, and writes such structs back as JSON. Findings and jobs that lack
 * what a row needs are left out without an error, so a result may be shorter than its input, but
 * the order is kept. The small lookup helpers return null or an empty optional for a missing or
 * wrongly typed member, and the filters decide whether that means a default value or a dropped
 * row.
 */
#include "mcp/core_module/result_rows.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

// Title prefixes that are cut off to get the bare entity name; the space after the colon belongs
// to them, so the name starts without one.
constexpr std::string_view kUnusedClass = "Unused class: ";
constexpr std::string_view kUnusedFunction = "Unused function: ";
constexpr std::string_view kComplexFunction = "Complex function: ";

// The pointer refers into `object` and is valid only as long as that lives unchanged. Null means
// the key is absent; a member holding JSON null still gives a pointer.
const json* member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A JSON integer that is not negative, whether parsed (unsigned) or built in code (signed).
std::optional<std::uint64_t> unsigned_value(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  // Negative integers, floating-point numbers such as 3.0 and everything that is not a number end
  // here.
  return std::nullopt;
}

// Every occurrence of `pattern` taken out in one pass, left to right.
std::string remove_all(std::string_view text, std::string_view pattern) {
  // Text joined by a removal is not searched again: taking "ab" out of "aabb" leaves "ab". The
  // pattern must not be empty, because `at` would then never advance.
  std::string out;
  for (std::size_t at = 0;;) {
    const auto found = text.find(pattern, at);
    if (found == std::string_view::npos) return out.append(text.substr(at));
    out.append(text.substr(at, found - at));
    at = found + pattern.size();
  }
}

// The name and class mark of a dead-code finding, when it names its entity.
std::optional<std::pair<std::string, bool>> dead_code_entity(const analysis::AnalysisFinding& finding) {
  // Without metadata the title is the only source: "Unused class: Foo" gives Foo marked as a
  // class. A title with neither prefix is used whole and counts as not a class.
  if (!finding.metadata) {
    std::string_view title = finding.title;
    if (title.starts_with(kUnusedClass)) return std::pair{std::string(title.substr(kUnusedClass.size())), true};
    if (title.starts_with(kUnusedFunction)) title.remove_prefix(kUnusedFunction.size());
    return std::pair{std::string(title), false};
  }
  // Once metadata exists the title is no longer consulted: metadata that is not an object, or
  // lacks either text, makes the finding unnamed and drops its row.
  if (!finding.metadata->is_object()) return std::nullopt;
  const std::string* type = text_member(*finding.metadata, "entity_type");
  const std::string* name = text_member(*finding.metadata, "entity_name");
  if (type == nullptr || name == nullptr) return std::nullopt;
  return std::pair{*name, *type == "class"};
}

}  // namespace

void to_json(json& out, const DeadCodeItem& item) {
  out = json{{"name", item.name},
             {"file_path", item.file_path},
             {"line", item.line},
             {"confidence", item.confidence},
             {"reason", item.reason}};
}

std::vector<DeadCodeRow> dead_code_row_filter(const std::vector<analysis::FindingPtr>& findings,
                                              double min_confidence) {
  std::vector<DeadCodeRow> rows;
  for (const auto& finding : findings) {
    if (!finding->file_path) continue;
    auto entity = dead_code_entity(*finding);
    if (!entity) continue;
    // A finding that states no confidence counts as certain, so it passes any minimum up to 1.0.
    double confidence = 1.0;
    std::string reason = finding->description;
    if (finding->metadata) {
      if (const json* value = member(*finding->metadata, "confidence"); value != nullptr && value->is_number())
        confidence = value->get<double>();
      // The metadata's reason takes precedence over the description, which stays as the fallback.
      if (const std::string* text = text_member(*finding->metadata, "reason")) reason = *text;
    }
    // A confidence equal to the minimum is kept: 0.8 passes a minimum of 0.8.
    if (confidence < min_confidence) continue;
    rows.push_back(DeadCodeRow{.item = {.name = std::move(entity->first),
                                        .file_path = *finding->file_path,
                                        .line = finding->line_number.value_or(0),
                                        .confidence = confidence,
                                        .reason = std::move(reason)},
                               .is_class = entity->second});
  }
  return rows;
}

void to_json(json& out, const ComplexityResult& result) {
  out = json{{"name", result.name},
             {"file_path", result.file_path},
             {"line", result.line},
             {"complexity_score", result.complexity_score},
             {"risk_level", result.risk_level}};
}

// The upper bounds are inclusive: 10 is low, 11 and 20 are medium, 21 is high.
std::string_view risk_level(std::uint32_t score) {
  if (score <= 10) return "low";
  if (score <= 20) return "medium";
  return "high";
}

std::vector<ComplexityResult> complexity_row_filter(const std::vector<analysis::FindingPtr>& findings,
                                                    const std::optional<std::string>& file_filter) {
  std::vector<ComplexityResult> rows;
  for (const auto& finding : findings) {
    if (!finding->file_path) continue;
    // The filter matches anywhere in the path, and an empty filter text matches every path.
    if (file_filter && finding->file_path->find(*file_filter) == std::string::npos) continue;
    // A missing or unusable cyclomatic value leaves the score at 0, so the row is kept and rated
    // "low" instead of being dropped.
    std::uint32_t score = 0;
    if (finding->metadata && finding->metadata->is_object()) {
      if (const json* cyclomatic = member(*finding->metadata, "cyclomatic"))
        score = static_cast<std::uint32_t>(unsigned_value(*cyclomatic).value_or(0));
    }
    rows.push_back(ComplexityResult{.name = remove_all(finding->title, kComplexFunction),
                                    .file_path = *finding->file_path,
                                    .line = finding->line_number.value_or(0),
                                    .complexity_score = score,
                                    .risk_level = std::string(risk_level(score))});
  }
  return rows;
}

void to_json(json& out, const AnalysisJobWire& job) {
  // An absent error or completion time is written as null, a form that read_job_wire accepts back.
  out = json{{"job_id", job.job_id},
             {"path", job.path},
             {"status", job.status},
             {"progress", job.progress},
             {"current_file", job.current_file},
             {"files_processed", job.files_processed},
             {"total_files", job.total_files},
             {"message", job.message},
             {"error", job.error ? json(*job.error) : json(nullptr)},
             {"started_at", job.started_at},
             {"completed_at", job.completed_at ? json(*job.completed_at) : json(nullptr)},
             {"elapsed_seconds", job.elapsed_seconds}};
}

namespace {

// The lambdas note a missing or wrongly typed required member in `fits` and carry on, so one check
// at the end covers them all. Members with other keys are ignored.
std::optional<AnalysisJobWire> read_job_wire(const json& object) {
  if (!object.is_object()) return std::nullopt;
  AnalysisJobWire job;
  bool fits = true;
  const auto text = [&](std::string_view key, std::string& into) {
    const std::string* value = text_member(object, key);
    if (value == nullptr)
      fits = false;
    else
      into = *value;
  };
  const auto count = [&](std::string_view key, std::uint64_t& into) {
    const json* value = member(object, key);
    const auto number = value != nullptr ? unsigned_value(*value) : std::nullopt;
    if (!number)
      fits = false;
    else
      into = *number;
  };
  text("job_id", job.job_id);
  text("path", job.path);
  text("status", job.status);
  text("current_file", job.current_file);
  text("message", job.message);
  count("files_processed", job.files_processed);
  count("total_files", job.total_files);
  count("started_at", job.started_at);
  count("elapsed_seconds", job.elapsed_seconds);
  if (const json* progress = member(object, "progress"); progress != nullptr && progress->is_number())
    job.progress = progress->get<double>();
  else
    fits = false;
  // Missing and null both mean no error, but a value of another type rejects the whole job.
  if (const json* error = member(object, "error"); error != nullptr && !error->is_null()) {
    if (!error->is_string()) return std::nullopt;
    job.error = error->get<std::string>();
  }
  if (const json* completed = member(object, "completed_at"); completed != nullptr && !completed->is_null()) {
    // The same rule for the completion time: null or absent is fine, while -1 or a text makes
    // unsigned_value return nothing and rejects the job.
    job.completed_at = unsigned_value(*completed);
    if (!job.completed_at) return std::nullopt;
  }
  if (!fits) return std::nullopt;
  return job;
}

}  // namespace

std::vector<AnalysisJobWire> job_wire_filter(const std::vector<json>& jobs) {
  std::vector<AnalysisJobWire> kept;
  for (const json& object : jobs) {
    // A job that does not fit is skipped without a trace, so callers cannot match results to
    // inputs by index.
    if (auto job = read_job_wire(object)) kept.push_back(std::move(*job));
  }
  return kept;
}

}  // namespace larkspindle::mcp
