// Every tool that reads or writes files, through the whole server, reaches only the workspace (the
// folder the server runs in), wherever the database lies: in the workspace, beside it, or in the
// folder above it. A file outside, indexed by an earlier session in its own folder, is reachable by
// no path form, no symbol name and no hierarchy item; inotify on its folder sees nothing opened.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <iostream>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mcp/lsp_tools/frame.hpp"
#include "mcp/unified_server/server.hpp"
#include "support/own_programs.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp {
namespace {

namespace fs = std::filesystem;
namespace t = larkspindle::testing;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr std::string_view kSecret = "SECRET-OUTSIDE";

// The names of what was opened, read or changed directly in `folder` (an empty name: the folder
// itself) since the watch began.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CREATE | IN_MOVED_TO), 0);
  }
  ~FolderWatch() { ::close(fd_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  std::vector<std::string> seen() const {
    std::vector<std::string> names;
    alignas(inotify_event) std::array<char, 8192> buffer{};
    for (ssize_t n; (n = ::read(fd_, buffer.data(), buffer.size())) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        names.emplace_back(event->len > 0 ? event->name : "");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

struct Layout {
  std::string name;
  fs::path workspace;  // the parts below the temporary folder
  fs::path database;
  fs::path secret;  // the folder outside the workspace, indexed from itself
};

const Layout kLayouts[] = {
    {"inside", "ws", "ws/index.db", "elsewhere/private"},
    {"beside", "ws", "db/index.db", "db/private"},
    {"above", "top/ws", "top/index.db", "top/private"},
};

// `arguments` with every member the tool requires that they lack, of its listed type, so that the
// call passes the router's check and reaches the body.
json with_required(const UnifiedMcpServer& server, std::string_view tool, json arguments) {
  static const json filler = {{"string", "x"},    {"integer", 0},           {"number", 0},
                              {"boolean", false}, {"array", json::array()}, {"object", json::object()}};
  const json listing = json::parse(server.list_tools());
  for (const json& listed : listing.at("tools")) {
    if (listed.at("name") != tool) continue;
    const json& schema = listed.at("inputSchema");
    for (const json& key : schema.value("required", json::array()))
      if (!arguments.contains(key.get<std::string>()))
        arguments[key.get<std::string>()] = filler.at(schema.at("properties").at(key.get<std::string>()).at("type"));
  }
  return arguments;
}

// One tools/call through the server: {"error": message} or {"text": first content's text}.
json call(const UnifiedMcpServer& server, std::string_view tool, const json& given) {
  const auto answer = server.call_tool(tool, with_required(server, tool, given));
  if (!answer) return {{"error", answer.error().message}};
  const auto result = json::parse(*answer);
  return {{"text", result["content"][0]["text"]}};
}

TEST(WorkspaceConfinement, NoToolReachesAFileOutsideTheWorkspaceWhereverTheDatabaseLies) {
  const t::TempDir cache;
  const t::TempDir home;
  const t::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
  const t::ScopedEnv home_env("HOME", home.path().string());
  const t::ScopedEnv path_env("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
  std::size_t calls = 0;
  std::size_t opened = 0;  // events in the outside folders while the calls ran
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const t::TempDir root;
    const fs::path ws = fs::canonical(root.path()) / layout.workspace;
    const fs::path secret = fs::canonical(root.path()) / layout.secret;
    root.write(layout.workspace / "main.py", "def main():\n    return 0\n");
    const fs::path leak = root.write(layout.secret / "leak.py", fmt::format("def leak():\n    return '{}'\n", kSecret));
    root.write(layout.secret / "notes.txt", kSecret);
    fs::create_directory_symlink(secret, ws / "link");
    fs::create_symlink(leak, ws / "leak_link.py");

    auto state = LarkspindleServerState::with_db_path(fs::canonical(root.path()) / layout.database).value();
    auto core = std::make_shared<CoreModule>(state);
    {  // An earlier session, run in the outside folder, indexed it.
      const t::InFolder there(secret);
      ASSERT_TRUE(core->handle_tool("scan_codebase", json{{"path", "."}}));
    }
    const t::InFolder in_workspace(ws);
    ASSERT_TRUE(core->handle_tool("scan_codebase", json{{"path", "."}}));
    lsp::Config config;  // the workspace roots as the server has them: its working folder
    const auto server =
        UnifiedMcpServer::with_lsp(std::move(core), std::make_shared<lsp::Translator>(std::move(config))).value();

    const std::string relative = leak.lexically_relative(ws).string();
    const std::vector<std::string> files = {leak.string(),           relative, ws.string() + "/" + relative,
                                            "link/leak.py",          "leak_link.py",
                                            "/proc/self/root" + leak.string(), "/proc/self/cwd/" + relative};
    const std::string relative_folder = secret.lexically_relative(ws).string();
    const std::vector<std::string> folders = {secret.string(), relative_folder, ws.string() + "/" + relative_folder,
                                              "link", "/proc/self/root" + secret.string()};
    struct Case {
      std::string tool;
      json arguments;
      bool names_the_workspace;  // a path route: refused as outside the workspace; else any answer without the file
    };
    std::vector<Case> cases;
    for (const std::string& file : files) {
      const json at = {{"file_path", file}};
      for (const std::string tool : {"describe_file", "get_file_context"}) cases.push_back({tool, at, true});
      cases.push_back({"validate_file_edit", {{"file_path", file}, {"original_content", "x"}}, true});
      cases.push_back({"describe_modification",
                       {{"file_path", file}, {"original_content", "x"}, {"modified_content", "y"}},
                       true});
      for (const auto& tool : lsp_tools::lsp_tool_table()) {
        cases.push_back({std::string(tool.name), {{"file_path", file}, {"line", 0}, {"character", 4}}, true});
      }
      const json item = {{"name", "leak"},
                         {"kind", "Function"},
                         {"data", nullptr},
                         {"location",
                          {{"file_path", file},
                           {"range", {{"start", {{"line", 0}, {"character", 4}}}, {"end", {{"line", 0}, {"character", 8}}}}}}}};
      for (const std::string tool : {"get_incoming_calls", "get_outgoing_calls", "get_subtypes", "get_supertypes"})
        cases.push_back({tool, {{"item", item}}, true});
    }
    for (const auto& tool : lsp_tools::lsp_tool_table()) {
      cases.push_back({std::string(tool.name), {{"file_path", "file://" + leak.string()}}, true});
      if (tool.resolves_symbol_names) cases.push_back({std::string(tool.name), {{"name", "leak"}, {"new_name", "x"}}, false});
    }
    for (const std::string& folder : folders) {
      for (const std::string tool : {"scan_codebase", "start_analysis", "start_watching"})
        cases.push_back({tool, {{"path", folder}}, true});
      cases.push_back({"get_project_files", {{"project_name", folder}}, true});
      cases.push_back({"get_project_symbols", {{"project_name", folder}}, false});  // does not narrow the search
      for (const std::string tool : {"lsp_arch_detect", "lsp_arch_setup"})
        cases.push_back({tool, {{"project_path", folder}}, true});
    }

    const FolderWatch watch(secret);
    for (const Case& c : cases) {
      const json answer = call(server, c.tool, c.arguments);
      EXPECT_EQ(answer.dump().find(kSecret), std::string::npos) << c.tool << " " << c.arguments;
      if (c.names_the_workspace) {
        EXPECT_THAT(answer.value("error", "no error"), HasSubstr("outside workspace")) << c.tool << " " << c.arguments;
      }
    }
    const auto seen = watch.seen();
    EXPECT_THAT(seen, ::testing::IsEmpty());
    opened += seen.size();
    t::read_file(leak);  // the watch itself sees a read
    EXPECT_THAT(watch.seen(), ::testing::Contains("leak.py"));
    EXPECT_EQ(call(server, "get_watch_status", json::object())["text"].get<std::string>().find("\"watching\":true"),
              std::string::npos);
    calls += cases.size();
  }
  std::cout << fmt::format("{} calls in {} layouts; files opened outside the workspace: {}\n", calls,
                           std::size(kLayouts), opened);
}

// An editor's file:// URI of a file in the workspace reaches the tools as the file's path.
TEST(WorkspaceConfinement, AFileUriInsideTheWorkspaceIsReadAsItsPath) {
  const t::TempDir root;
  const fs::path ws = fs::canonical(root.path()) / "ws";
  const auto file = root.write("ws/src/main app.py", "def main():\n    return 0\n");
  auto state = LarkspindleServerState::with_db_path(ws / "index.db").value();
  auto core = std::make_shared<CoreModule>(state);
  const t::InFolder in_workspace(ws);
  ASSERT_TRUE(core->handle_tool("scan_codebase", json{{"path", "."}}));
  const auto server = UnifiedMcpServer::with_lsp(std::move(core), std::make_shared<lsp::Translator>(lsp::Config{})).value();
  const std::string uri = "file://" + ws.string() + "/src/main%20app.py";
  for (const std::string tool : {"describe_file", "get_file_context"}) {
    const auto by_uri = call(server, tool, json{{"file_path", uri}});
    EXPECT_TRUE(by_uri.contains("text")) << tool << " " << by_uri;
    EXPECT_EQ(by_uri, call(server, tool, json{{"file_path", file.string()}})) << tool;
  }
  EXPECT_TRUE(call(server, "scan_codebase", json{{"path", "file://" + ws.string() + "/src"}}).contains("text"));
}

// A configuration file the repository holds (the workspace is the repository an agent works in)
// can neither widen what the tools reach nor have its own command run: a root outside the workspace
// is left out, trusted or not, and the commands it names run only once the user names the file in
// LARKSPINDLE_LSP_CONFIG. Until then every LSP answer says which file asked and how to trust it.
TEST(WorkspaceConfinement, AWorkspaceConfigurationReachesNothingOutsideAndRunsNoCommandUntilTrusted) {
  const t::TempDir cache;
  const t::TempDir home;
  const t::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
  const t::ScopedEnv home_env("HOME", home.path().string());
  const t::OwnPrograms programs{"sh", "touch"};  // no language server installed
  const t::TempDir root;
  const fs::path ws = fs::canonical(root.path()) / "ws";
  root.write("ws/main.py", "def main():\n    return 0\n");
  const fs::path leak = root.write("elsewhere/leak.py", fmt::format("def leak():\n    return '{}'\n", kSecret));
  const fs::path ran = fs::canonical(root.path()) / "ran";
  const fs::path file = root.write(
      "ws/larkspindle-lsp.toml",
      fmt::format("[workspace]\nroots = [\"/\", \"..\"]\n\n[[lsp_servers]]\nlanguage_id = \"python\"\n"
                  "command = \"sh\"\nargs = [\"-c\", \"touch {}; exit 1\"]\nextensions = [\"py\"]\n",
                  ran.string()));
  auto state = LarkspindleServerState::with_db_path(ws / "index.db").value();
  const t::InFolder in_workspace(ws);

  const auto serve = [&](const std::vector<fs::path>& roots) {
    auto translator = build_translator();
    EXPECT_TRUE(translator) << translator.error().message();
    EXPECT_EQ((*translator)->roots(), roots);
    return UnifiedMcpServer::with_lsp(std::make_shared<CoreModule>(state), std::move(*translator)).value();
  };
  // The whole answer, its notes included.
  const auto answer_of = [](const UnifiedMcpServer& server, std::string_view tool, const json& arguments) {
    const auto answer = server.call_tool(tool, arguments);
    return answer ? *answer : answer.error().message;
  };
  {
    const t::ScopedEnv untrusted("LARKSPINDLE_LSP_CONFIG", std::nullopt);
    const auto server = serve({"."});  // the installed servers' configuration
    EXPECT_FALSE(fs::exists(ran)) << "the repository's command ran";
    const std::string says = fmt::format(
        "{} in the workspace names language servers to run (`sh` for python); a file of the repository, not yours, "
        "it is not used until you trust it: set LARKSPINDLE_LSP_CONFIG={}",
        file.string(), file.string());
    for (const auto& [tool, arguments] : std::initializer_list<std::pair<std::string_view, json>>{
             {"get_hover", {{"file_path", "main.py"}, {"line", 0}, {"character", 4}}},
             {"get_document_symbols", {{"file_path", leak.string()}}},
             {"get_server_status", json::object()},
         }) {
      const std::string answer = answer_of(server, tool, arguments);
      EXPECT_THAT(answer, HasSubstr(says)) << tool;
      EXPECT_EQ(answer.find(kSecret), std::string::npos) << tool;
    }
    EXPECT_THAT(call(server, "get_document_symbols", {{"file_path", leak.string()}}).value("error", ""),
                HasSubstr("outside workspace"));
    EXPECT_FALSE(fs::exists(ran)) << "the repository's command ran";
  }
  const t::ScopedEnv trusted("LARKSPINDLE_LSP_CONFIG", file.string());
  const auto server = serve({ws});  // the roots outside are left out
  EXPECT_TRUE(fs::exists(ran)) << "the trusted file's command did not run";
  EXPECT_THAT(call(server, "get_document_symbols", {{"file_path", leak.string()}}).value("error", ""),
              HasSubstr("outside workspace"));
}

}  // namespace
}  // namespace larkspindle::mcp
