// The cross-file run as a job on a tree scanned by the real pipeline: its findings and summary,
// and files that cannot be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/analysis/analysis_fixture.hpp"
#include "core/analysis/job_manager.hpp"
#include "core/pipeline/codebase_pipeline.hpp"

namespace larkspindle::analysis {
namespace {

namespace fs = std::filesystem;
using testing::AnalysisDb;
using ::testing::HasSubstr;
using testing::ok;

class CrossFileRunTest : public AnalysisDb {
 protected:
  // A project under a folder named "data", as on many servers.
  fs::path project() const { return dir_.path() / "data" / "proj"; }
  std::string at(const std::string& relative) const { return fs::canonical(project()).string() + "/" + relative; }

  void scan_project() {
    dir_.write("data/proj/api/handlers.py",
               "\"\"\"Handlers.\"\"\"\nimport services.orders\n\n\ndef handle():\n"
               "    return services.orders.place()\n");
    dir_.write("data/proj/services/orders.py", "# Orders.\nimport api.handlers\n\n\ndef place():\n    return 1\n");
    dir_.write("data/proj/web/app.js",
               "const s = require('../lib/store.js');\nfunction start() {\n  return s.save();\n}\n");
    dir_.write("data/proj/lib/store.js", "function save() {\n  return 1;\n}\nmodule.exports = { save };\n");
    dir_.write("data/proj/cmd/main.go",
               "package main\n\nimport (\n\t\"fmt\"\n\t\"./util\"\n\t\"./log\"\n)\n\nfunc main() { fmt.Println(1) }\n");
    dir_.write("data/proj/cmd/util.go", "package main\n\nfunc U() {}\n");
    dir_.write("data/proj/cmd/log.go", "package main\n\nfunc L() {}\n");
    pipeline::PipelineConfig config;
    config.database_config.path = database_path().string();
    auto pipeline = ok(pipeline::CodebasePipeline::create(config));
    ok(pipeline.analyze_directory(project()));
  }

  Result<AnalysisResults> run(const fs::path& target) const {
    auto jobs = JobManager::with_config(database(), {});
    const auto id = jobs->create_job(target.string(), AnalysisType::CrossFile, Severity::Info);
    auto results = jobs->execute_job(id);
    const auto job = jobs->get_job(id);
    EXPECT_EQ(job->status, results ? AnalysisJobStatus::Completed : AnalysisJobStatus::Failed);
    return results;
  }
};

TEST_F(CrossFileRunTest, AnEmptyIndexGivesOnlyTheSummary) {
  const auto r = ok(run(dir_.path()));
  ASSERT_EQ(r.findings.size(), 1U);
  const auto& summary = *r.findings[0];
  EXPECT_EQ(summary.analysis_type, AnalysisType::CrossFile);
  EXPECT_EQ(summary.severity, Severity::Info);
  EXPECT_EQ(summary.title, "Cross-file analysis summary");
  EXPECT_EQ(summary.description, "Total files: 0, Dependencies: 0, Clusters: 0, Circular dependencies: 0");
  EXPECT_FALSE(summary.file_path || summary.line_number || summary.entity_id);
  EXPECT_EQ(
      summary.metadata->dump(),
      R"({"architecture_layers":{},"recommendations":["✅ No circular dependencies detected. Good architecture!"]})");
}

TEST_F(CrossFileRunTest, AScannedTreeGivesItsCyclesAndLayers) {
  scan_project();
  const auto r = ok(run(project()));
  ASSERT_EQ(r.findings.size(), 3U);
  const std::string handlers = at("api/handlers.py");
  const std::string orders = at("services/orders.py");
  const auto& cycle = *r.findings[0];
  EXPECT_EQ(cycle.title, "Circular dependency: " + handlers + " -> " + orders);
  EXPECT_EQ(r.findings[1]->title, "Circular dependency: " + orders + " -> " + handlers);
  EXPECT_EQ(cycle.severity, Severity::High);
  EXPECT_EQ(cycle.description, "");
  EXPECT_EQ(cycle.file_path, handlers);
  EXPECT_EQ(cycle.line_number, 1U);
  EXPECT_EQ(cycle.metadata->dump(), R"({"entity_name":"circular_dependency","entity_type":"dependency",)"
                                    R"("suggestion":"Refactor to break the circular dependency cycle"})");

  // Imports: both Python ones (after a docstring and a comment, by dotted name from the project's
  // folder), the script's "../lib/store.js", and both relative paths of the Go block; references,
  // the calls edges the index stored: services.orders.place() and s.save().
  const auto& summary = *r.findings[2];
  EXPECT_EQ(summary.description, "Total files: 7, Dependencies: 7, Clusters: 3, Circular dependencies: 2");
  // Layers from the path below the project, not the "/data/" above it.
  const nlohmann::json layers = {
      {"api", {handlers}},
      {"infrastructure", {at("cmd/util.go")}},
      {"presentation", {at("web/app.js")}},
  };
  auto found = (*summary.metadata)["architecture_layers"];
  ASSERT_TRUE(found.contains("other"));
  std::vector<std::string> other = found["other"];
  std::ranges::sort(other);
  EXPECT_EQ(other, (std::vector<std::string>{at("cmd/log.go"), at("cmd/main.go"), at("lib/store.js"), orders}));
  found.erase("other");
  EXPECT_EQ(found, layers);
  EXPECT_EQ((*summary.metadata)["recommendations"],
            nlohmann::json({"🔄 Found 2 circular dependencies. Consider refactoring to break cycles.",
                            "📦 1 clusters have low cohesion. Review if files in these clusters belong together."}));
}

// A library function calling ctx.exit() while a test defines exit: the library does not depend on
// its test, so the test's import of the library makes no cycle.
TEST_F(CrossFileRunTest, ALibraryCallingANameItsTestDefinesMakesNoCycle) {
  dir_.write("data/proj/pyproject.toml", "[project]\nname = \"clilib\"\n");
  dir_.write("data/proj/src/clilib/cli.py", "def run(ctx, code):\n    ctx.exit(code)\n");
  dir_.write("data/proj/tests/test_cli.py",
             "from clilib.cli import run\n\n\nclass Ctx:\n    def exit(self, code):\n        self.code = code\n\n\n"
             "def test_run_exits():\n    run(Ctx(), 2)\n");
  pipeline::PipelineConfig config;
  config.database_config.path = database_path().string();
  ok(ok(pipeline::CodebasePipeline::create(config)).analyze_directory(project()));
  const auto r = ok(run(project()));
  ASSERT_EQ(r.findings.size(), 1U);
  EXPECT_EQ(r.findings[0]->description, "Total files: 2, Dependencies: 1, Clusters: 1, Circular dependencies: 0");
}

// Two test files that import nothing of each other, each calling the helper nested in the other's
// test beside its own: neither call reaches the other file, so neither depends on the other.
TEST_F(CrossFileRunTest, TestFilesThatImportNothingOfEachOtherMakeNoCycle) {
  dir_.write("data/proj/pyproject.toml", "[project]\nname = \"site\"\n");
  dir_.write("data/proj/tests/test_pages.py",
             "def test_view():\n    def render():\n        return 1\n\n    return render() + fetch()\n");
  dir_.write("data/proj/tests/test_admin.py",
             "def test_admin():\n    def fetch():\n        return 2\n\n    return fetch() + render()\n");
  pipeline::PipelineConfig config;
  config.database_config.path = database_path().string();
  ok(ok(pipeline::CodebasePipeline::create(config)).analyze_directory(project()));
  const auto r = ok(run(project()));
  ASSERT_EQ(r.findings.size(), 1U);
  EXPECT_EQ(r.findings[0]->description, "Total files: 2, Dependencies: 0, Clusters: 0, Circular dependencies: 0");
}

// Calls of the six-thousandth function of the index count, and a C file's quoted include
// resolves beside it: use.py -> defs.py twice (the import, the call), shape.c -> shape.h twice
// (the include, the call).
TEST_F(CrossFileRunTest, EveryFunctionOfALargeIndexAndQuotedIncludes) {
  std::string definitions;
  for (int i = 0; i < 6000; ++i)
    definitions += "def f" + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n";
  dir_.write("data/proj/lib/defs.py", definitions);
  dir_.write("data/proj/app/use.py", "from lib.defs import f5999\n\n\ndef start():\n    return f5999()\n");
  dir_.write("data/proj/src/shape.h", "static inline int area(int w) { return w * w; }\n");
  dir_.write("data/proj/src/shape.c",
             "#include \"shape.h\"\n#include <stdio.h>\n\nint draw(void) { return area(2); }\n");
  pipeline::PipelineConfig config;
  config.database_config.path = database_path().string();
  ok(ok(pipeline::CodebasePipeline::create(config)).analyze_directory(project()));

  const auto r = ok(run(project()));
  EXPECT_EQ(r.findings.back()->description, "Total files: 4, Dependencies: 4, Clusters: 2, Circular dependencies: 0");
}

TEST_F(CrossFileRunTest, UnreadableFilesAreCountedAndNoneReadableFailsTheRun) {
  scan_project();
  fs::remove(project() / "cmd" / "util.go");
  {
    const larkspindle::testing::LogCapture log;
    const auto r = ok(run(project()));
    EXPECT_THAT(log.text(), HasSubstr("[warning] larkspindle_core::analysis::api: Cross-file analysis: 1 of 7 source "
                                      "files could not be read (first: " +
                                      at("cmd") + "/util.go)"));
    EXPECT_EQ(r.findings.back()->description, "Total files: 6, Dependencies: 6, Clusters: 3, Circular dependencies: 2");
  }
  // A target elsewhere confines the reader to files it holds: none of the seven.
  fs::create_directories(dir_.path() / "elsewhere");
  const auto failed = run(dir_.path() / "elsewhere");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Analysis error: Cross-file analysis could not read any of the 7 source files");
}

}  // namespace
}  // namespace larkspindle::analysis
