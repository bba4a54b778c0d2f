// The row steps of find_dead_code, analyze_complexity and list_analysis_jobs on hand-made
// findings and job objects.
#include "mcp/core_module/result_rows.hpp"

#include <gtest/gtest.h>

namespace larkspindle::mcp {
namespace {

using nlohmann::json;

// Feeds hand-made findings and job objects to the three row filters and checks which inputs
// survive, in what order, and what values they carry. This helper builds the shared, immutable
// findings for the dead code and complexity tests; an absent file, metadata or line is passed as
// nullopt, while an omitted line means 7. Those tests read the row fields first and then convert a
// row to JSON to pin its output keys. The job test starts from one valid object and alters a
// single key at a time.
analysis::FindingPtr finding(std::string title, std::optional<std::string> file, std::optional<json> metadata,
                             std::optional<std::uint32_t> line = 7) {
  auto made = analysis::AnalysisFinding::make(analysis::AnalysisType::DeadCode, analysis::Severity::Low,
                                              std::move(title), "described");
  made.file_path = std::move(file);
  made.metadata = std::move(metadata);
  made.line_number = line;
  return std::make_shared<const analysis::AnalysisFinding>(std::move(made));
}

// Confidence is taken as JSON so that a test can store a number, a text or another type. Passing
// null leaves the key out instead of storing a null.
json dead_meta(std::string type, std::string name, json confidence) {
  json meta{{"entity_type", std::move(type)},
            {"entity_name", std::move(name)},
            {"reason", "No incoming calls or references"}};
  if (!confidence.is_null()) meta["confidence"] = std::move(confidence);
  return meta;
}

TEST(DeadCodeRowFilter, ReadsNamesKindsAndConfidences) {
  // Seven of these eleven survive. Missing metadata is acceptable because the title can supply
  // name and kind, but metadata that is present must be an object with a text type and a name, and
  // a file is always required.
  const std::vector<analysis::FindingPtr> findings{
      finding("Unused function: parse", "a.py", dead_meta("function", "parse", 0.9)),
      finding("Unused class: Repo", "a.py", dead_meta("class", "Repo", 0.5)),
      finding("Unused class: Old", "b.py", std::nullopt, std::nullopt),  // no metadata: from the title
      finding("Unused function: helper", "b.py", std::nullopt),
      finding("stray title", "b.py", std::nullopt),
      finding("Unused function: nowhere", std::nullopt, dead_meta("function", "nowhere", 0.9)),  // no file
      finding("x", "c.py", json{{"entity_type", "function"}}),                                   // no name
      finding("x", "c.py", json{{"entity_type", 3}, {"entity_name", "n"}}),                      // type not a text
      finding("x", "c.py", json::array()),                                                       // not an object
      finding("Unused function: f", "c.py", dead_meta("Class", "f", "0.2")),  // not "class"; text confidence
      finding("Unused function: g", "c.py", dead_meta("function", "g", 1)),   // an integer confidence
  };
  // Repo sits exactly on the minimum of 0.5 and stays. The text "0.2" is not read as a number: f
  // gets the default 1.0, otherwise it would fall below the minimum.
  const auto rows = dead_code_row_filter(findings, 0.5);
  std::vector<std::tuple<std::string, bool, double>> got;
  for (const auto& row : rows) got.emplace_back(row.item.name, row.is_class, row.item.confidence);
  // Without metadata, the "Unused class: " prefix makes Old a class, and a title with no known
  // prefix is used whole as a function name. "Class" with a capital does not count as a class.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, bool, double>>{{"parse", false, 0.9},
                                                                     {"Repo", true, 0.5},
                                                                     {"Old", true, 1.0},
                                                                     {"helper", false, 1.0},
                                                                     {"stray title", false, 1.0},
                                                                     {"f", false, 1.0},
                                                                     {"g", false, 1.0}}));
  // The class flag belongs to the row, not to the item, so it does not appear in the JSON.
  EXPECT_EQ(json(rows[0].item), (json{{"name", "parse"},
                                      {"file_path", "a.py"},
                                      {"line", 7},
                                      {"confidence", 0.9},
                                      {"reason", "No incoming calls or references"}}));
  EXPECT_EQ(rows[2].item.line, 0u);
  EXPECT_EQ(rows[2].item.reason, "described");  // no metadata reason: the description
}

TEST(DeadCodeRowFilter, TheMinimumConfidenceKeepsEqualValues) {
  const std::vector<analysis::FindingPtr> findings{finding("c", "a.py", dead_meta("class", "C", 0.4)),
                                                   finding("Unused function: t", "a.py", std::nullopt)};
  // The two confidences are 0.4, from metadata, and 1.0, the default. A minimum of 0.5 keeps one,
  // 0.4 keeps both, and 1.01 drops even the default; values outside 0 to 1 are accepted as they
  // are.
  const struct {
    double minimum;
    std::size_t kept;
  } cases[] = {{0.5, 1}, {0.4, 2}, {-3, 2}, {1.0, 1}, {1.01, 0}};
  for (const auto& c : cases) EXPECT_EQ(dead_code_row_filter(findings, c.minimum).size(), c.kept) << c.minimum;
  EXPECT_TRUE(dead_code_row_filter(findings, 0.4)[0].is_class);
}

TEST(ComplexityRowFilter, ScoresNamesRisksAndTheFileFilter) {
  // The title prefix is removed repeatedly, so the doubled one still yields "f". A score that is
  // text, missing or negative becomes 0 and the row stays, whereas a finding without a file is
  // dropped. The wide value keeps only its low 32 bits: 2^32 + 11 becomes 11, hence medium.
  const std::vector<analysis::FindingPtr> findings{
      finding("Complex function: parse", "/work/src/a.py", json{{"cyclomatic", 15}}),
      finding("Complex function: Complex function: f", "/work/src/a.py", json{{"cyclomatic", 25}}),
      finding("Complex function: text", "/work/lib/b.py", json{{"cyclomatic", "15"}}),
      finding("Complex function: bare", "/work/lib/b.py", std::nullopt, std::nullopt),
      finding("Complex function: negative", "/work/lib/b.py", json{{"cyclomatic", -4}}),
      finding("Complex function: wide", "/work/lib/b.py", json{{"cyclomatic", (1ULL << 32) + 11}}),
      finding("Complex function: lost", std::nullopt, json{{"cyclomatic", 30}}),
  };
  const auto rows = complexity_row_filter(findings, std::nullopt);
  std::vector<std::tuple<std::string, std::uint32_t, std::string>> got;
  for (const auto& row : rows) got.emplace_back(row.name, row.complexity_score, row.risk_level);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::uint32_t, std::string>>{{"parse", 15, "medium"},
                                                                                   {"f", 25, "high"},
                                                                                   {"text", 0, "low"},
                                                                                   {"bare", 0, "low"},
                                                                                   {"negative", 0, "low"},
                                                                                   {"wide", 11, "medium"}}));
  EXPECT_EQ(json(rows[0]), (json{{"name", "parse"},
                                 {"file_path", "/work/src/a.py"},
                                 {"line", 7},
                                 {"complexity_score", 15},
                                 {"risk_level", "medium"}}));
  EXPECT_EQ(rows[3].line, 0u);
  // The filter is a case-sensitive fragment of the path: "src/" is found inside /work/src/a.py,
  // which two findings share.
  EXPECT_EQ(complexity_row_filter(findings, "src/").size(), 2u);
  EXPECT_EQ(complexity_row_filter(findings, "SRC/").size(), 0u);
  // Pairs on both sides of each boundary: low ends at 10, medium covers 11 to 20, high starts at
  // 21.
  for (const auto& [score, risk] : std::vector<std::pair<std::uint32_t, std::string>>{
           {0, "low"}, {10, "low"}, {11, "medium"}, {20, "medium"}, {21, "high"}}) {
    EXPECT_EQ(risk_level(score), risk) << score;
  }
}

// A valid job with all twelve keys, built afresh on each call so that one variant cannot affect
// another. The nulls in error and completed_at are legal values here.
json job_object() {
  return json{{"job_id", "j"},          {"path", "."},          {"status", "running"},     {"progress", 50.0},
              {"current_file", "/src"}, {"files_processed", 0}, {"total_files", 0},        {"message", "m"},
              {"error", nullptr},       {"started_at", 100},    {"completed_at", nullptr}, {"elapsed_seconds", 3}};
}

TEST(JobWireFilter, KeepsOnlyObjectsOfTheTwelveTypedKeys) {
  // Returns the valid job with one key replaced, added or, for a discarded value, erased. Null
  // cannot serve as the erase marker because null is itself one of the values under test.
  const auto with = [](std::string key, json value) {
    json job = job_object();
    if (value.is_discarded())
      job.erase(key);
    else
      job[key] = std::move(value);
    return job;
  };
  const json gone = json::value_t::discarded;
  // The first five are kept and the other eight dropped. Null is fine for error but not for
  // progress or current_file, counts must be non-negative integers, and an optional key that is
  // present still needs the right type.
  const std::vector<json> jobs{
      job_object(),
      with("error", gone),  // optional keys may be missing
      with("completed_at", 160),
      with("extra", 1),          // unknown keys are ignored
      with("progress", 1),       // an integer progress reads as a float
      with("started_at", gone),  // a required key missing
      with("progress", nullptr),
      with("files_processed", -1),
      with("files_processed", 2.5),
      with("current_file", nullptr),
      with("error", 5),
      with("completed_at", "soon"),
      json::array(),
  };
  const auto kept = job_wire_filter(jobs);
  // Stops the test on a wrong count, since the checks below index up to kept[4].
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(json(kept[0]), job_object());
  EXPECT_EQ(json(kept[1]), job_object());  // written back with "error": null
  EXPECT_EQ(json(kept[2])["completed_at"], 160);
  EXPECT_FALSE(json(kept[3]).contains("extra"));
  // Compared as text because the JSON library treats 1 and 1.0 as equal, so only the dump shows
  // that the integer became a float.
  EXPECT_EQ(json(kept[4])["progress"].dump(), "1.0");
}

}  // namespace
}  // namespace larkspindle::mcp
