// The code-smell run as a job on a real database: findings and the summary, texts read from the
// functions' files only inside the job's target, and the chunked duplicate check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/analysis/analysis_fixture.hpp"
#include "core/analysis/job_manager.hpp"
#include "core/database/line_range_corpus.hpp"

namespace larkspindle::analysis {
namespace {

using testing::AnalysisDb;
using ::testing::HasSubstr;
using testing::ok;

class CodeSmellRunTest : public AnalysisDb {
 protected:
  std::string project() const { return (dir_.path() / "proj").string(); }
  // Stores the entities of one file. Function bodies are empty, so their texts come from their
  // line ranges of the file.
  void store(const std::string& path, std::vector<model::Entity> entities) const {
    // The file record is made from the text "x", not from what is on disk, so a function's real
    // text has to be read from its path during the run.
    db::testing::CorpusFile file{model::FileInfo::for_parsed_text(path, "python", "x"), std::move(entities), {}};
    ok(database().batch_insert_parsed_files(std::vector{file.item()}));
  }
  static model::Entity function(const std::string& path, const std::string& name, std::uint32_t first,
                                std::uint32_t last) {
    return db::testing::function_entity(path, name, first, last, "");
  }
  // Creates and executes the job in two steps, so its id is at hand to check the final status. ok
  // unwraps the result, so this helper suits runs that are expected to succeed.
  AnalysisResults run(AnalysisLimits limits = {}) const {
    auto jobs = JobManager::with_config(database(), limits);
    const auto id = jobs->create_job(project(), AnalysisType::CodeSmells, Severity::Info);
    auto results = ok(jobs->execute_job(id));
    EXPECT_EQ(jobs->get_job(id)->status, AnalysisJobStatus::Completed);
    return results;
  }
};

TEST_F(CodeSmellRunTest, AnEmptyIndexGivesOnlyTheSummary) {
  const auto r = run();
  // Unlike the clone run, a code-smell run adds a summary finding even when nothing was analysed.
  // It has no file or line, and an empty distribution is written as {} rather than dropped.
  ASSERT_EQ(r.findings.size(), 1U);
  const auto& summary = *r.findings[0];
  EXPECT_EQ(summary.analysis_type, AnalysisType::CodeSmells);
  EXPECT_EQ(summary.severity, Severity::Info);
  EXPECT_EQ(summary.title, "Code smells analysis summary");
  EXPECT_EQ(summary.description, "Total smells: 0, Critical: 0, High: 0, Medium: 0, Low: 0");
  EXPECT_FALSE(summary.file_path);
  EXPECT_FALSE(summary.line_number);
  EXPECT_EQ(summary.metadata->dump(),
            R"({"recommendations":["✅ No code smells detected. Code quality appears to be good!"],)"
            R"("smell_distribution":{}})");
}

TEST_F(CodeSmellRunTest, FunctionTextsComeFromTheirFilesInsideTheTarget) {
  std::string source = "# header\n";
  for (int i = 0; i < 60; ++i) source += "    x = " + std::to_string(i) + "\n";
  const auto inside = dir_.write("proj/lib/long.py", source).string();
  store(inside, {function(inside, "long_one", 2, 61)});
  // The same text outside the target, and a missing file: neither is read.
  const auto outside = dir_.write("elsewhere/long.py", source).string();
  store(outside, {function(outside, "outside", 2, 61)});
  const auto gone = project() + "/gone.py";
  store(gone, {function(gone, "missing", 2, 61), function(gone, "missing_too", 3, 61)});
  // A class's file is never read for it: it has no text.
  const auto class_file = dir_.write("proj/only_class.py", source).string();
  model::Class big;
  big.id = model::new_uuid_v4();
  big.name = "BigClass";
  big.file_path = class_file;
  big.language = "python";
  big.location = {1, 61, 0, 0};
  store(class_file, {big});

  const larkspindle::testing::LogCapture log;
  const auto r = run();
  // The count is of files, not functions: long.py inside the target, long.py outside it and
  // gone.py make three, although gone.py has two functions. only_class.py would make it four if
  // classes had their files read.
  EXPECT_THAT(log.text(), HasSubstr("Code-smell analysis: 2 of 3 source files could not be read (first: "));
  ASSERT_EQ(r.findings.size(), 2U);
  const auto& smell = *r.findings[0];
  EXPECT_EQ(smell.title, "long_method: Method is too long and may be doing too many things");
  EXPECT_EQ(smell.severity, Severity::Medium);
  EXPECT_EQ(smell.file_path, inside);
  EXPECT_EQ(smell.line_number, 2U);
  // The excerpt is cut to 200 characters plus three dots. It starts at the function's first line,
  // so the header is not part of it.
  EXPECT_EQ(smell.description.size(), 203U);
  EXPECT_TRUE(smell.description.starts_with("    x = 0\n    x = 1\n"));
  EXPECT_EQ(smell.metadata->dump(),
            R"({"entity_name":"long_one","entity_type":"function","suggestions":["Break down long_one into smaller )"
            R"(methods","Extract logical units into separate functions","Consider using the Extract Method )"
            R"(refactoring pattern"]})");
  EXPECT_EQ(r.findings[1]->description, "Total smells: 1, Critical: 0, High: 0, Medium: 1, Low: 0");
  EXPECT_EQ((*r.findings[1]->metadata)["smell_distribution"].dump(), R"({"long_method":1})");
}

TEST_F(CodeSmellRunTest, OneCrowdedSignatureIsComparedInChunks) {
  std::string source;
  // The def lines differ by name, but the ranges stored below, 2 * i + 2, cover just the return
  // line. That makes the six texts equal.
  for (int i = 0; i < 6; ++i) source += "def f" + std::to_string(i) + "():\n    return compute()\n";
  const auto file = dir_.write("proj/same.py", source).string();
  std::vector<model::Entity> functions;
  for (std::uint32_t i = 0; i < 6; ++i)
    functions.push_back(function(file, "f" + std::to_string(i), 2 * i + 2, 2 * i + 2));
  store(file, std::move(functions));
  const larkspindle::testing::LogCapture log;
  AnalysisLimits limits;
  limits.clone_chunk_size = 3;
  const auto r = run(limits);
  EXPECT_THAT(log.text(), HasSubstr("Duplicate-code check: 6 functions with one signature compared in chunks of 3."));
  // Two chunks of three: three pairs each, plus the summary.
  ASSERT_EQ(r.findings.size(), 7U);
  EXPECT_EQ(r.findings[0]->title, "duplicate_code: Duplicate or very similar code found");
  // The finding belongs to the first function of the pair, f0, and its text names the second.
  EXPECT_EQ(r.findings[0]->description, "Similar to f1 in " + file);
  // With the default limits the six functions are compared together: 6 * 5 / 2 = 15 pairs plus the
  // summary.
  EXPECT_EQ(run().findings.size(), 16U);
}

TEST_F(CodeSmellRunTest, AnUnreadableRowFailsTheRunAndAddsNothing) {
  insert({.id = "a", .name = "one"});
  sql("UPDATE entities SET start_line = -1");
  // run() unwraps a successful result, so this test drives the job manager itself and keeps it in
  // order to look at the job after the failure.
  auto jobs = JobManager::with_config(database(), AnalysisLimits{});
  const auto id = jobs->create_job(project(), AnalysisType::CodeSmells, Severity::Info);
  const auto failed = jobs->execute_job(id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Database);
  // The failed job keeps the progress it had reached. The exact comparison holds as long as 0.1 is
  // stored as such and not added up from smaller steps.
  EXPECT_EQ(jobs->get_job(id)->progress, 0.1);
}

}  // namespace
}  // namespace larkspindle::analysis
