// Findings and results: the counters and indexes that change together, filtering, and the pretty
// JSON byte for byte.
#include "core/analysis/findings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "support/test_support.hpp"

namespace larkspindle::analysis {
namespace {

using namespace std::chrono_literals;

// Each finding gets the description "d" and, unless told otherwise, the title "t", since the tests
// that use this helper look only at severity, type or object identity. The pointer is to a const
// object, so one finding can sit in several containers without one holder changing it for the
// others.
FindingPtr finding(Severity severity, AnalysisType type = AnalysisType::DeadCode, std::string title = "t") {
  return std::make_shared<const AnalysisFinding>(AnalysisFinding::make(type, severity, std::move(title), "d"));
}

// 11 February 2025, 13:05:09.123456789 UTC.
model::DateTime example_instant() {
  // Whole days plus a time of day give one instant with nanosecond precision. The date is day 42
  // of its year (31 days of January + 11), the number the JSON test below expects in second place.
  return model::DateTime::from_sys(std::chrono::sys_days{std::chrono::year{2025} / 2 / 11} + 13h + 5min + 9s +
                                   123456789ns);
}

TEST(AnalysisResults, OneFindingSetsOneCountAndOneKeyPerIndex) {
  AnalysisResults r;
  r.add_arc_finding(finding(Severity::High, AnalysisType::CrossFile));
  EXPECT_EQ(r.summary.total_findings, 1u);
  EXPECT_EQ(r.summary.high_count, 1u);
  // The counters that must stay untouched are added up, so a single zero covers all four of them.
  EXPECT_EQ(r.summary.medium_count + r.summary.low_count + r.summary.info_count + r.summary.critical_count, 0u);
  // The sizes are asserted before the lookups because at() throws on a missing key. A size of one
  // also rules out empty entries made in advance for the other severities or types.
  ASSERT_EQ(r.findings_by_severity.size(), 1u);
  ASSERT_EQ(r.findings_by_type.size(), 1u);
  EXPECT_EQ(r.findings_by_severity.at("high").size(), 1u);
  EXPECT_EQ(r.findings_by_type.at("cross_file").size(), 1u);
}

TEST(AnalysisResults, OneFindingObjectIsHeldThreeTimesAndReleasedWithTheRecord) {
  // A weak pointer watches the finding without adding to its use count, so the counts below are
  // those of real holders only.
  std::weak_ptr<const AnalysisFinding> watch;
  {
    AnalysisResults r;
    auto f = finding(Severity::Low);
    watch = f;
    // Moving f gives up the test's own reference. The three that remain belong to the record: one
    // in the plain list, one in the index by severity and one in the index by type. A copy here
    // would make the count four.
    r.add_arc_finding(std::move(f));
    EXPECT_EQ(watch.use_count(), 3);
    EXPECT_EQ(r.findings[0].get(), r.findings_by_severity.at("low")[0].get());
    EXPECT_EQ(r.findings[0].get(), r.findings_by_type.at("dead_code")[0].get());
  }
  // The record went out of scope with the block. Had anything else kept a reference, the finding
  // would still be alive here.
  EXPECT_TRUE(watch.expired());
}

TEST(AnalysisResults, FilteringKeepsOrderRebuildsCountersAndCarriesTheRest) {
  auto r = AnalysisResults::for_job(model::new_uuid_v4());
  // The duration, the entity count and the average cannot be worked out again from the findings
  // that remain, so filtering has to carry them over. They get values that differ from an empty
  // record's, or a loss would not show.
  r.duration = 1500ms;
  r.summary.entities_analyzed = 42;
  r.summary.average_complexity = 3.25;
  std::vector<AnalysisFinding> added;
  // The findings that must go stand first and last, around the two that stay. Each title is its
  // severity's display name, so the checks below can read the remaining order from the titles.
  for (const auto s : {Severity::Low, Severity::High, Severity::Medium, Severity::Info}) {
    added.push_back(AnalysisFinding::make(AnalysisType::Complexity, s, std::string(display_name(s)), ""));
  }
  r.add_findings(std::move(added));
  // The id is copied first because into_filtered is called on an rvalue and may take the record's
  // contents with it; r is not read after that call.
  const auto job = r.job_id;
  // The threshold is inclusive: with Medium as the minimum, the medium finding stays along with
  // the high one.
  const auto kept = std::move(r).into_filtered(Severity::Medium);
  ASSERT_EQ(kept.findings.size(), 2u);
  EXPECT_EQ(kept.findings[0]->title, "high");
  EXPECT_EQ(kept.findings[1]->title, "medium");
  EXPECT_EQ(kept.summary.total_findings, 2u);
  EXPECT_EQ(kept.summary.high_count, 1u);
  EXPECT_EQ(kept.summary.medium_count, 1u);
  EXPECT_EQ(kept.summary.low_count + kept.summary.info_count, 0u);
  // The key itself must be gone. An entry left behind with an empty list would still be written to
  // the JSON.
  EXPECT_FALSE(kept.findings_by_severity.contains("low"));
  EXPECT_FALSE(kept.findings_by_severity.contains("info"));
  // All four findings had the same type, so this index keeps its key and shrinks from four entries
  // to two. The severity index instead loses whole keys.
  EXPECT_EQ(kept.findings_by_type.at("complexity").size(), 2u);
  EXPECT_EQ(kept.job_id, job);
  EXPECT_EQ(kept.duration, std::optional<std::chrono::nanoseconds>(1500ms));
  EXPECT_EQ(kept.summary.entities_analyzed, 42u);
  EXPECT_EQ(kept.summary.average_complexity, 3.25);
}

TEST(AnalysisResults, FilteringAtInfoKeepsEverything) {
  AnalysisResults r;
  // Info is the lowest threshold, so a finding of that very severity must pass too and the total
  // stays at three.
  for (const auto s : {Severity::Info, Severity::Critical, Severity::Low}) r.add_arc_finding(finding(s));
  EXPECT_EQ(std::move(r).into_filtered(Severity::Info).summary.total_findings, 3u);
}

TEST(AnalysisJson, AnEmptyRecordIsWrittenByteForByte) {
  AnalysisResults r;
  // JSON has no form for NaN, so the average is expected as null. An absent duration shows up in
  // two ways: null under "duration", but 0 under "duration_ms" in the summary.
  r.summary.average_complexity = std::numeric_limits<double>::quiet_NaN();
  // Comparing the whole text also fixes the key order, the indent of two spaces, the short form of
  // empty containers and the missing line break at the end, which a comparison of parsed values
  // would let through.
  EXPECT_EQ(pretty_json(results_json(r)),
            "{\n"
            "  \"job_id\": null,\n"
            "  \"findings\": [],\n"
            "  \"findings_by_severity\": {},\n"
            "  \"findings_by_type\": {},\n"
            "  \"summary\": {\n"
            "    \"total_findings\": 0,\n"
            "    \"critical_count\": 0,\n"
            "    \"high_count\": 0,\n"
            "    \"medium_count\": 0,\n"
            "    \"low_count\": 0,\n"
            "    \"info_count\": 0,\n"
            "    \"files_analyzed\": 0,\n"
            "    \"entities_analyzed\": 0,\n"
            "    \"average_complexity\": null,\n"
            "    \"duration_ms\": 0\n"
            "  },\n"
            "  \"duration\": null\n"
            "}");
}

TEST(AnalysisJson, AFindingWritesAllTenKeysInOrder) {
  auto f = AnalysisFinding::make(AnalysisType::CodeSmells, Severity::Critical, "Title \"q\" é", "Why");
  // The id and the creation time are set by hand because the expected text spells them out.
  f.id = *model::parse_uuid("6f1c2f0e-3b7a-4d2e-9b1a-0123456789ab");
  f.created_at = example_instant();
  f.file_path = "src/a.py";
  f.line_number = 0;  // written as 0, not null
  // The keys are given out of order on purpose. A plain nlohmann::json object sorts its keys, so
  // "alpha" comes out before "zeta" and "a" before "b", while the finding's own keys keep the
  // fixed order of the expected text.
  f.metadata = nlohmann::json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1.5}}}};
  // The creation time is written as year, day of the year, hour, minute, second and nanosecond,
  // followed by three zeros: 11 February 2025, 13:05:09 becomes 2025, 42, 13, 5, 9. The accented
  // letter stays as raw UTF-8, and the entity id, which was not set, is null.
  EXPECT_EQ(pretty_json(finding_json(f)),
            "{\n"
            "  \"id\": \"6f1c2f0e-3b7a-4d2e-9b1a-0123456789ab\",\n"
            "  \"analysis_type\": \"CodeSmells\",\n"
            "  \"severity\": \"critical\",\n"
            "  \"title\": \"Title \\\"q\\\" é\",\n"
            "  \"description\": \"Why\",\n"
            "  \"file_path\": \"src/a.py\",\n"
            "  \"line_number\": 0,\n"
            "  \"entity_id\": null,\n"
            "  \"metadata\": {\n"
            "    \"alpha\": {\n"
            "      \"a\": 1.5,\n"
            "      \"b\": 2\n"
            "    },\n"
            "    \"zeta\": 1\n"
            "  },\n"
            "  \"created_at\": [\n"
            "    2025,\n"
            "    42,\n"
            "    13,\n"
            "    5,\n"
            "    9,\n"
            "    123456789,\n"
            "    0,\n"
            "    0,\n"
            "    0\n"
            "  ]\n"
            "}");
}

TEST(AnalysisJson, AbsentOptionalsAreNullAndTheRecordKeepsItsKeyOrder) {
  auto r = AnalysisResults::for_job(*model::parse_uuid("00000000-0000-4000-8000-000000000001"));
  // A duration is split into whole seconds and the nanoseconds left over, so 2s + 5ns must come
  // out as secs 2 and nanos 5.
  r.duration = 2s + 5ns;
  // Infinity has no JSON form either and must become null just as NaN does.
  r.summary.average_complexity = std::numeric_limits<double>::infinity();
  r.add_arc_finding(finding(Severity::Info, AnalysisType::CallGraph));
  const auto j = results_json(r);
  std::vector<std::string> keys;
  // items() walks the object in its stored order, so the list of keys shows the order in which
  // they would be written.
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"job_id", "findings", "findings_by_severity", "findings_by_type", "summary",
                                            "duration"}));
  EXPECT_EQ(j["job_id"], "00000000-0000-4000-8000-000000000001");
  const auto& f = j["findings"][0];
  for (const auto* key : {"file_path", "line_number", "entity_id", "metadata"}) EXPECT_TRUE(f[key].is_null()) << key;
  EXPECT_EQ(f["analysis_type"], "CallGraph");
  // The index holds the finding written out in full, equal to the entry in the plain list, and not
  // a reference to it by id.
  EXPECT_EQ(j["findings_by_type"]["call_graph"][0], f);
  EXPECT_TRUE(j["summary"]["average_complexity"].is_null());
  EXPECT_EQ(j["duration"].dump(), R"({"secs":2,"nanos":5})");
}

// The nine integers of "created_at" against Python's datetime for the same instants (leap days,
// the last nanosecond of a leap year, before 1970, year 9999).
TEST(AnalysisJson, CreatedAtFieldsMatchPythonDatetime) {
  // In order: the epoch, the instant of example_instant, the end of 31 December 2024 (day 366), 29
  // February 2000 (day 60), the last nanosecond before 1970, the first second of year 1 and the
  // last of year 9999. Before 1970 the nanoseconds still count forward: -1 with 999999999 is one
  // nanosecond before the epoch.
  const std::vector<std::pair<std::int64_t, std::uint32_t>> instants = {
      {0, 0},          {1739279109, 123456789}, {1735689599, 999999999}, {951782400, 1},
      {-1, 999999999}, {-62135596800, 5},       {253402300799, 42}};
  std::string script = "import datetime as d\nfor s, ns in [";
  std::string ours;
  for (const auto& [secs, nanos] : instants) {
    // Python only passes the nanoseconds through to its output, because a timedelta is no finer
    // than a microsecond. The calendar fields are what it really checks.
    script += fmt::format("({}, {}),", secs, nanos);
    auto f = AnalysisFinding::make(AnalysisType::DeadCode, Severity::Info, "", "");
    f.created_at = model::DateTime::from_seconds(std::chrono::sys_seconds{std::chrono::seconds{secs}}, nanos);
    // dump() without an indent puts no spaces after the commas, and one line goes to each instant.
    // The print format in the script has to match both.
    ours += finding_json(f)["created_at"].dump() + "\n";
  }
  script +=
      "]:\n"
      "    t = d.datetime(1970, 1, 1, tzinfo=d.timezone.utc) + d.timedelta(seconds=s)\n"
      "    print('[%d,%d,%d,%d,%d,%d,0,0,0]' % (t.year, t.timetuple().tm_yday, t.hour, t.minute, t.second, ns))\n";
  const auto python = larkspindle::testing::run_process({"/usr/bin/python3", "-c", script});
  // A missing or failing interpreter stops the test here with its own error text, before the
  // comparison could report a confusing difference.
  ASSERT_EQ(python.status, 0) << python.err;
  EXPECT_EQ(ours, python.out);
}

TEST(AnalysisJson, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump throws on such text unless told to
  // replace it. The space after \xff matters: the b of "byte" is a hex digit and would otherwise
  // join the escape.
  auto f = AnalysisFinding::make(AnalysisType::DeadCode, Severity::Low, std::string("bad \xff byte"), "");
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The text on both sides of the
  // bad byte has to survive.
  EXPECT_NE(pretty_json(finding_json(f)).find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(AnalysisNames, DisplayJsonAndDebugNames) {
  // The two forms are not interchangeable: the snake case name is the key in the index by type,
  // while the camel case one is the value of "analysis_type" in a finding.
  EXPECT_EQ(display_name(AnalysisType::CloneDetection), "clone_detection");
  EXPECT_EQ(json_name(AnalysisType::CloneDetection), "CloneDetection");
  EXPECT_EQ(display_name(AnalysisType::All), "all");
  EXPECT_EQ(display_name(Severity::Critical), "critical");
  EXPECT_EQ(debug_name(Severity::Medium), "Medium");
  EXPECT_TRUE(at_least(Severity::High, Severity::Medium));
  EXPECT_FALSE(at_least(Severity::Low, Severity::Medium));
}

}  // namespace
}  // namespace larkspindle::analysis
