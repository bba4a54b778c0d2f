/*
 * Drives the architecture tools through handle_lsp_arch_tool and pins the JSON and error texts
 * they answer with. The fixture first points the cache, PATH and home variables at controlled
 * places and only then builds the resolver and the installer, so what a test finds depends on the
 * folders it sets up and the system's program directories. Tests go through one of two helpers,
 * one unwrapping a successful answer and the other a refusal. The set-up and detection tests also
 * make a temporary project, or its parent, the working folder before calling a tool.
 */
#include "mcp/lsp_arch/lsp_arch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lsp/installation/installation_support.hpp"
#include "lsp/manager/resolver.hpp"
#include "lsp/manager/server_tables.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp::lsp_arch {
namespace {

namespace fs = std::filesystem;
namespace t = larkspindle::testing;
using lsp::installation::testing::NpmRegistry;
using nlohmann::json;
using Ordered = nlohmann::ordered_json;  // results keep their written key order

// The tools over a private install root; PATH keeps the system's programs (clangd, node, npm) and
// the home folder is empty, so no language server a developer added elsewhere is found.
class LspArchTest : public ::testing::Test {
 protected:
  // The environment members are declared before manager_, so the variables are already changed
  // when the resolver is built and install_root() is called. The installer is an optional filled
  // in the body because with_install_dir returns a result that must be checked first.
  LspArchTest() : manager_(lsp::LspResolver()) {
    auto installer = lsp::LspManager::with_install_dir(lsp::install_root());
    EXPECT_TRUE(installer);
    installer_.emplace(std::move(*installer));
    // The tools get pointers to the fixture's own members, so these must stay in place for as long
    // as tools_ is used.
    tools_ = {&mutex_, &manager_, &*installer_};
  }

  // The tool's result object; fails the test on an error answer.
  Ordered call(std::string_view name, Arguments arguments = std::nullopt) {
    const auto answer = handle_lsp_arch_tool(tools_, name, arguments);
    EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error().message);
    if (!answer) return nullptr;
    // The answer is JSON whose first content item carries the tool's result as text, hence two
    // parses. The inner one uses the ordered type, which lets tests compare dump() with an exact
    // string, key order included.
    const auto result = json::parse(*answer);
    EXPECT_EQ(result["isError"], false);
    return Ordered::parse(result["content"][0]["text"].get<std::string>());
  }
  // The counterpart of call: a success fails the test, and the error must carry code -32603,
  // JSON-RPC's internal error, with no data attached. Only the message is left for the caller to
  // compare.
  std::string error_of(std::string_view name, Arguments arguments = std::nullopt) {
    const auto answer = handle_lsp_arch_tool(tools_, name, arguments);
    EXPECT_FALSE(answer) << name;
    if (answer) return "";
    EXPECT_EQ(answer.error().code, -32603);
    EXPECT_FALSE(answer.error().data);
    return answer.error().message;
  }

  // The order of these members matters. They are initialised from top to bottom, so each folder
  // exists before the variable naming it is set, and both come before the manager. Destruction
  // runs the other way, so a variable's guard goes before its folder does.
  t::TempDir cache_;
  t::ScopedEnv xdg_{"XDG_CACHE_HOME", cache_.path().string()};
  t::ScopedEnv path_{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"};
  t::TempDir home_;
  t::ScopedEnv home_env_{"HOME", home_.path().string()};
  std::mutex mutex_;
  lsp::LspArchitectureManager manager_;
  std::optional<lsp::LspManager> installer_;
  ArchitectureTools tools_;
};

// The status tool reports the catalogue's servers in an order of its own: the same ids, each once.
TEST(LspArchServerIdsTest, TheStatusOrderHoldsEveryCatalogueServerOnce) {
  // Copies are sorted because only the contents must agree, not the order.
  std::vector<std::string_view> reported(lsp::kStatusServerIds.begin(), lsp::kStatusServerIds.end());
  std::vector<std::string_view> catalogue(lsp::kCatalogueServerIds.begin(), lsp::kCatalogueServerIds.end());
  std::ranges::sort(reported);
  std::ranges::sort(catalogue);
  EXPECT_EQ(reported, catalogue);
  // Equality alone would accept an id that appears twice in both lists; after sorting, duplicates
  // are neighbours, so this finds them.
  EXPECT_EQ(std::ranges::adjacent_find(reported), reported.end());
}

// Tool names are matched with their case, so the upper-case form of a real tool is unknown. A
// missing argument, an empty one and one of the wrong type all get the same text, and an array
// holding no strings counts as no array at all.
TEST_F(LspArchTest, RefusalsAreInternalErrorsWithTheToolsTexts) {
  EXPECT_EQ(error_of("lsp_arch_nope"), "Unknown LSP Architecture tool: lsp_arch_nope");
  EXPECT_EQ(error_of("LSP_ARCH_STATUS"), "Unknown LSP Architecture tool: LSP_ARCH_STATUS");
  for (const Arguments& arguments :
       {Arguments(), Arguments(json{{"server_id", ""}}), Arguments(json{{"server_id", 5}})})
    EXPECT_EQ(error_of("lsp_arch_check", arguments), "server_id is required");
  for (const Arguments& arguments : {Arguments(), Arguments(json{{"server_ids", json::array()}}),
                                     Arguments(json{{"server_ids", {1, true}}}), Arguments(json{{"server_ids", "x"}})})
    EXPECT_EQ(error_of("lsp_arch_batch_check", arguments), "server_ids array is required");
}

// An unknown server id is an ordinary answer with available false, not an error.
TEST_F(LspArchTest, ChecksAnswerFoundAndMissingServers) {
  EXPECT_EQ(call("lsp_arch_check", json{{"server_id", "nope"}}).dump(),
            R"({"server_id":"nope","available":false,"source":null})");
  // Of the three entries the number is dropped and the repeated id is kept, which leaves two
  // results in the order asked.
  const auto batch = call("lsp_arch_batch_check", json{{"server_ids", {"gopls", 7, "gopls"}}});
  ASSERT_EQ(batch["results"].size(), 2u);
  EXPECT_EQ(batch["results"][0]["server_id"], "gopls");
  EXPECT_EQ(batch["results"][1]["server_id"], "gopls");
  // Whether gopls is installed depends on the machine, so only the sum is fixed: each result is
  // counted as either available or missing.
  EXPECT_EQ(batch["available_count"].get<int>() + batch["missing_count"].get<int>(), 2);
  // The skip stands after the checks that need no clangd, so those still run on a machine without
  // it.
  if (!fs::exists("/usr/bin/clangd")) GTEST_SKIP() << "clangd is not installed";
  EXPECT_EQ(
      call("lsp_arch_check", json{{"server_id", "clangd"}}).dump(),
      R"({"server_id":"clangd","available":true,"source":{"source_type":"system_wide","path":"/usr/bin/clangd","args":null}})");
}

TEST_F(LspArchTest, StatusListsAllTwentyOneInSevenGroups) {
  const auto status = call("lsp_arch_status");
  EXPECT_EQ(status["total_checked"], 21);
  std::vector<std::string> keys;
  // Summing the group sizes to 21 shows that no server is dropped or listed in two groups at the
  // cost of another count.
  std::size_t total = 0;
  for (const auto& [key, group] : status["servers"].items()) {
    keys.push_back(key);
    total += group.size();
  }
  // The ordered type keeps the keys as written, so this pins the order of the groups as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"bundled", "system", "installed", "vscode", "user_config", "needs_install",
                                            "missing_prerequisites"}));
  EXPECT_EQ(total, 21u);
  EXPECT_EQ(keys.size(), 7u);
  const auto& s = status["servers"];
  // Only the five groups for servers that were found enter the sum; needs_install and
  // missing_prerequisites stay out of it.
  EXPECT_EQ(status["available_count"], s["bundled"].size() + s["system"].size() + s["installed"].size() +
                                           s["vscode"].size() + s["user_config"].size());
  if (!fs::exists("/usr/bin/clangd")) GTEST_SKIP() << "clangd is not installed";
  const auto clangd = std::ranges::find_if(s["system"], [](const Ordered& e) { return e["server_id"] == "clangd"; });
  ASSERT_NE(clangd, s["system"].end());
  EXPECT_EQ((*clangd)["source"]["source_type"], "system_wide");
  EXPECT_EQ((*clangd)["status"], "available");
  EXPECT_TRUE((*clangd)["missing_prerequisites"].is_null());
}

// A toolchain shim where rust-analyzer is missing is found on PATH but does not start: every tool
// lists it where it was found as not starting or not available, with the first line it printed,
// none counts it as available, and `lsp check` says the same.
TEST_F(LspArchTest, AServerFoundButFailingItsVersionProbeIsNotStarting) {
  t::TempDir shims;
  // The script prints two lines to standard error and exits with 1. Only the first line may turn
  // up in the answers.
  const auto shim = shims.write("rust-analyzer",
                                "#!/bin/sh\necho \"error: Unknown binary 'rust-analyzer' in official toolchain\" >&2\n"
                                "echo 'note: see rustup component add' >&2\nexit 1\n");
  // Without the execute permission the file could not be run, and the test would not reach the
  // failing probe.
  fs::permissions(shim, fs::perms::owner_all);
  // The shim's folder comes first, so it wins over a rust-analyzer in the system's folders. The
  // rest of the fixture's PATH is kept.
  const t::ScopedEnv path{"PATH", shims.path().string() + ":/usr/sbin:/usr/bin:/sbin:/bin"};
  // The source and error fragments are written once and put into each expected answer below, so
  // every tool is held to the same path and message.
  const std::string source = R"({"source_type":"system_wide","path":")" + shim.string() + R"(","args":null})";
  const std::string error = R"("error: Unknown binary 'rust-analyzer' in official toolchain")";

  const auto status = call("lsp_arch_status");
  const auto& system = status["servers"]["system"];
  const auto entry = std::ranges::find_if(system, [](const Ordered& e) { return e["server_id"] == "rust-analyzer"; });
  ASSERT_NE(entry, system.end()) << status.dump();
  EXPECT_EQ(entry->dump(), R"({"server_id":"rust-analyzer","status":"not_starting","source":)" + source +
                               R"(,"missing_prerequisites":null,"error":)" + error + "}");
  // Counted by status and not by group size, because the shim sits in the system group without
  // being available. It still belongs to the 21 checked.
  std::size_t available = 0;
  for (const auto& [key, group] : status["servers"].items())
    available += std::ranges::count_if(group, [](const Ordered& e) { return e["status"] == "available"; });
  EXPECT_EQ(status["available_count"], available);
  EXPECT_EQ(status["total_checked"], 21);

  const std::string checked =
      R"({"server_id":"rust-analyzer","available":false,"source":)" + source + R"(,"error":)" + error + "}";
  EXPECT_EQ(call("lsp_arch_check", json{{"server_id", "rust-analyzer"}}).dump(), checked);
  const auto batch = call("lsp_arch_batch_check", json{{"server_ids", {"rust-analyzer"}}});
  EXPECT_EQ(batch["results"].dump(), "[" + checked + "]");
  EXPECT_EQ(batch["available_count"], 0);
  EXPECT_EQ(batch["missing_count"], 1);
  // The command line program runs as a separate process and has to meet the same shim, so this
  // relies on the environment set above. A server that does not run gives exit status 1.
  const auto cli = t::run_process({t::program_path().string(), "lsp", "check", "rust-analyzer"});
  EXPECT_EQ(cli.status, 1) << cli.out << cli.err;
  EXPECT_NE(cli.out.find("but it does not run:\n   error: Unknown binary 'rust-analyzer' in official toolchain"),
            std::string::npos)
      << cli.out;

  t::TempDir project;
  // The manifest alone makes this a project with one detected language, whose server is the
  // failing shim.
  project.write("Cargo.toml", "[package]\nname = \"x\"\n");
  const t::InFolder in_project(project.path());  // the workspace
  const auto setup = call("lsp_arch_setup", json{{"project_path", project.path().string()}});
  // A server that does not start is kept out of already_available and gets a list of its own, yet
  // the summary counts it among those still needing installation: 0 available, 1 needed.
  EXPECT_EQ(setup["already_available"], Ordered::array());
  EXPECT_EQ(setup["not_starting"].dump(),
            R"([{"server_id":"rust-analyzer","source":)" + source + R"(,"error":)" + error + "}]");
  EXPECT_EQ(setup["setup_complete"], false);
  EXPECT_EQ(setup["summary"],
            "Setup partially complete. 1 languages detected, 0 servers available, 1 servers still need installation, "
            "0 servers have missing prerequisites.");
}

TEST_F(LspArchTest, DetectWithoutAUsablePathAnalysesTheWorkingFolder) {
  t::TempDir project;
  project.write("pyproject.toml", "[project]\nname = 'x'\n");
  project.write("x/__init__.py", "");
  const t::InFolder in_project(project.path());
  const auto detected = call("lsp_arch_detect", json{{"project_path", project.path().string()}});
  // The manifest and the package folder both point to Python, but the language is reported once.
  ASSERT_EQ(detected["languages"].size(), 1u) << detected.dump();
  EXPECT_EQ(detected["languages"][0]["language_id"], "python");
  EXPECT_EQ(detected["needs_install"][0]["server_id"], "pyright");
  // The calls are compared with each other: no argument, a path that is not a string and "." must
  // all give the same analysis, that of the current folder.
  EXPECT_EQ(call("lsp_arch_detect"), call("lsp_arch_detect", json{{"project_path", 5}}));
  EXPECT_EQ(call("lsp_arch_detect"), call("lsp_arch_detect", json{{"project_path", "."}}));
}

TEST_F(LspArchTest, SetupWithoutAutoInstallListsWhatIsStillNeeded) {
  t::TempDir project;
  // An empty manifest is enough, since its name alone leads to the detection.
  project.write("pyproject.toml", "");
  const t::InFolder in_project(project.path());
  const auto setup = call("lsp_arch_setup", json{{"project_path", project.path().string()}});
  EXPECT_EQ(setup["installed"], Ordered::array());
  ASSERT_EQ(setup["still_needed"].size(), 1u);
  EXPECT_EQ(setup["still_needed"][0]["server_id"], "pyright");
  EXPECT_EQ(setup["setup_complete"], false);
  EXPECT_EQ(setup["summary"],
            "Setup partially complete. 1 languages detected, 0 servers available, 1 servers still need installation, "
            "0 servers have missing prerequisites.");
  // A filter without the server leaves it needed too.
  const auto filtered =
      call("lsp_arch_setup",
           json{{"project_path", project.path().string()}, {"auto_install", true}, {"servers_to_install", {"gopls"}}});
  // Installation is switched on here, but the filter names only gopls, which this project does not
  // need. Nothing is installed, and pyright stays on the list.
  EXPECT_EQ(filtered["still_needed"].size(), 1u);
  EXPECT_EQ(filtered["installed"], Ordered::array());
}

// pyright installs through npm from a loopback registry; the GraphQL server's package is not
// there, so its install fails, which leaves the set-up incomplete.
TEST_F(LspArchTest, SetupInstallsFromTheRegistryAndCountsFailuresAsIncomplete) {
  if (!NpmRegistry::usable()) GTEST_SKIP() << "npm, node or the test packages missing";
  // Created before the first set-up and kept until the end of the test, since both installs below
  // ask it for packages.
  const NpmRegistry registry;
  t::TempDir projects;
  const auto python = projects.path() / "python";
  projects.write("python/pyproject.toml", "");
  const auto graphql = projects.path() / "graphql";
  projects.write("graphql/schema.graphql", "type Query { a: Int }\n");
  // The working folder is the parent of both projects, so one change of folder serves the two
  // set-ups.
  const t::InFolder in_projects(projects.path());
  const auto setup = call("lsp_arch_setup", json{{"project_path", python.string()}, {"auto_install", true}});
  EXPECT_EQ(setup["installed"].dump(), R"([{"server_id":"pyright","success":true,"error":null}])");
  EXPECT_EQ(setup["still_needed"], Ordered::array());
  EXPECT_EQ(setup["setup_complete"], true);
  // A server installed during the call is not counted as already available, so the summary reads 0
  // available and 1 installed.
  EXPECT_EQ(setup["summary"],
            "Setup complete! 1 languages detected, 0 servers already available, 1 servers installed.");
  // The version file lies under the fixture's cache folder, which shows that the install went to
  // the private root.
  EXPECT_EQ(t::read_file(cache_.path() / "larkspindle/lsp-servers/pyright/.version"), "1.1.350");
  // The later check finds the server in the install root without a new fixture, and reports its
  // source as installed and not system_wide.
  const auto check = call("lsp_arch_check", json{{"server_id", "pyright"}});
  EXPECT_EQ(check["source"]["source_type"], "installed");
  EXPECT_EQ(check["available"], true);

  // A failed install does not turn the tool's answer into an error, which call would reject; it
  // appears as an entry with success false.
  const auto failing = call("lsp_arch_setup", json{{"project_path", graphql.string()}, {"auto_install", true}});
  ASSERT_EQ(failing["installed"].size(), 1u) << failing.dump();
  EXPECT_EQ(failing["installed"][0]["server_id"], "graphql-language-service");
  EXPECT_EQ(failing["installed"][0]["success"], false);
  // Only the prefix is compared, which leaves the wording of the details after it open.
  EXPECT_TRUE(failing["installed"][0]["error"].get<std::string>().starts_with("npm install failed: "));
  EXPECT_EQ(failing["setup_complete"], false);
  // The failed server is counted as still needing installation, so the numbers are those of a
  // set-up that installed nothing.
  EXPECT_EQ(failing["summary"],
            "Setup partially complete. 1 languages detected, 0 servers available, 1 servers still need installation, "
            "0 servers have missing prerequisites.");
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_arch
