// The tools that change files and servers, against clangd 14 on small real C projects.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/edits/edit_requests.hpp"
#include "mcp/lsp_tools/bodies.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace fs = std::filesystem;
namespace t = larkspindle::testing;
using nlohmann::json;

// Runs the tool bodies against a real clangd on temporary C projects and judges them by what they
// leave behind: file contents, modes, timestamps, error texts and child processes. A test writes a
// CProject, builds a Translator rooted in it, and passes a body with its arguments either to
// run(), which expects success and parses the answer, or straight to block_on() when the error
// itself is wanted. Tests that depend on the server skip themselves when its binary is absent;
// those about refusals made before a server is needed, identifiers and project files run without
// it.
bool have_clangd() { return fs::exists("/usr/bin/clangd"); }

// A C project of four files around one function, with its compilation database.
struct CProject {
  CProject() {
    dir.write("include/calc.h", "#pragma once\nint compute_total(int a, int b);\n");
    dir.write("src/calc.c", "#include \"calc.h\"\n\nint compute_total(int a, int b) { return a + b; }\n");
    dir.write("src/main.c", "#include \"calc.h\"\n\nint main(void) { return compute_total(1, 2) - 3; }\n");
    // This file calls the function twice, so a rename has to apply more than one edit to the same
    // file, and the second call has another call nested in its arguments.
    dir.write("src/twice.c",
              "#include \"calc.h\"\n\nint twice(int a) { return compute_total(a, a); }\n"
              "int thrice(int a) { return compute_total(twice(a), a); }\n");
    auto commands = json::array();
    for (const auto* file : {"src/calc.c", "src/main.c", "src/twice.c"}) {
      // The include path and the file argument are relative, and the compiler resolves them
      // against "directory". Without this entry clangd would not find calc.h, which does not lie
      // beside the sources.
      commands.push_back({{"directory", dir.path().string()},
                          {"file", (dir.path() / file).string()},
                          {"arguments", {"cc", "-Iinclude", "-c", file}}});
    }
    dir.write("compile_commands.json", commands.dump());
  }
  fs::path file(std::string_view name) const { return dir.path() / name; }
  // The four files that mention compute_total. The rename test compiles them one by one, so a file
  // added to the project needs adding here to be checked as well.
  std::vector<fs::path> sources() const {
    return {file("include/calc.h"), file("src/calc.c"), file("src/main.c"), file("src/twice.c")};
  }
  t::TempDir dir;
};

// The command is the same path that have_clangd() looks for, so a test that passes its guard can
// also start the server.
lsp::LspServerConfig clangd_config() {
  lsp::LspServerConfig config;
  config.language_id = "c";
  config.command = "/usr/bin/clangd";
  // The background index lets clangd find references in files that nobody has opened. Without it a
  // rename asked in calc.c could not be expected to reach main.c and twice.c.
  config.args = {"--background-index", "--log=error"};
  config.extensions = {"c", "h"};
  config.heuristics = lsp::ServerHeuristics{{"compile_commands.json"}, 3};
  return config;
}

// The root alone decides what counts as inside the workspace. A test may pass a subdirectory of
// the project to put the rest of it outside.
std::shared_ptr<lsp::Translator> translator_for(const fs::path& root) {
  lsp::Config config;
  config.workspace.roots = {root};
  config.lsp_servers = {clangd_config()};
  return std::make_shared<lsp::Translator>(std::move(config));
}

// The body's answer as JSON; fails the test on an error.
nlohmann::ordered_json run(const std::shared_ptr<lsp::Translator>& translator, LspToolBody body, json arguments) {
  // EXPECT is used because ASSERT returns without a value and so does not compile in a function
  // that has a result. A failure is therefore recorded and the caller carries on with a null JSON
  // value.
  auto outcome = translator->block_on(body(translator, Arguments(std::move(arguments)), nullptr));
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message);
  // The ordered JSON type keeps members in the order the tool wrote them, which is what lets
  // callers compare dump() with a literal text.
  return outcome ? nlohmann::ordered_json::parse(*outcome) : nlohmann::ordered_json();
}

unsigned mode_of(const fs::path& path) {
  // Zeroed first, so a failed stat() gives mode 0, which matches none of the expected modes.
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type and keeps the permission and special bits: a regular file with
  // st_mode 0100640 gives 0640.
  return info.st_mode & 07777;
}

// The files clangd knows to reference the symbol, asked until its background index has all of them.
std::set<std::string> referencing_files(lsp::Translator& translator, const fs::path& file, std::uint32_t line,
                                        std::uint32_t character, std::size_t expected) {
  std::set<std::string> files;
  // Sleeps for at most 100 times 200 ms, about 20 seconds, and stops as soon as enough files are
  // known. When time runs out the last, shorter set is returned, so the caller must check its
  // size.
  for (int attempt = 0; attempt < 100 && files.size() < expected; ++attempt) {
    auto client = translator.block_on(translator.get_client_for_file(file));
    if (!client) return {};
    // The declaration is asked for as well because calc.h holds nothing but a declaration, and it
    // is one of the four files the caller waits for.
    const json params = {{"textDocument", {{"uri", *lsp::path_to_uri(file)}}},
                         {"position", {{"line", line}, {"character", character}}},
                         {"context", {{"includeDeclaration", true}}}};
    auto answer = translator.block_on(lsp::request_json(*client, "textDocument/references", params));
    // Each round starts afresh, so the result is one answer of the server and not a mixture of
    // several. The set folds the repeated references within one file into a single path.
    files.clear();
    if (answer && answer->is_array())
      for (const auto& location : *answer) files.insert(lsp::uri_to_path(location["uri"].get<std::string>()));
    if (files.size() < expected) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return files;
}

TEST(RenameToolTest, RenamesAFunctionInEveryFileAndKeepsModes) {
  if (!have_clangd()) GTEST_SKIP() << "clangd is not installed";
  CProject project;
  ::chmod(project.file("src/twice.c").c_str(), 0640);
  auto translator = translator_for(project.dir.path());
  // The index is built in the background, so a rename sent too early could miss files that clangd
  // has not read yet. The set is also the yardstick for the files the tool reports below.
  const auto known = referencing_files(*translator, project.file("src/calc.c"), 2, 4, 4);
  ASSERT_EQ(known.size(), 4u) << "clangd's index did not cover the project";

  const auto result =
      run(translator, rename_symbol_impl,
          {{"file_path", project.file("src/calc.c").string()}, {"line", 2}, {"character", 4}, {"new_name", "sum_of"}});
  std::set<std::string> changed;
  for (const auto& change : result["changes"]) changed.insert(change["file_path"].get<std::string>());
  EXPECT_EQ(changed, known);
  // A syntax check per file shows that the edits landed in the right places and left valid C. It
  // may let an old name in a call pass, since gcc versions differ on whether an undeclared
  // function is an error; the word search below covers that.
  for (const auto& source : project.sources()) {
    const auto check =
        t::run_process({"gcc", "-fsyntax-only", "-I", project.file("include").string(), source.string()});
    EXPECT_EQ(check.status, 0) << source << check.err;
  }
  // Options -l and -w print the names of files that still hold the old name as a whole word, so
  // empty output means none is left in the project directory.
  EXPECT_EQ(t::run_process({"grep", "-rlw", "compute_total", project.dir.path().string()}).out, "");
  // twice.c was given 0640 before the rename. A tool that replaces a file with a newly created one
  // has to carry the mode over, or this would fall back to the default.
  EXPECT_EQ(mode_of(project.file("src/twice.c")), 0640u);
  EXPECT_EQ(mode_of(project.file("src/main.c")), 0644u);
}

TEST(RenameToolTest, ATargetOutsideTheWorkspaceChangesNothing) {
  if (!have_clangd()) GTEST_SKIP() << "clangd is not installed";
  CProject project;
  t::TempDir elsewhere;
  // The shared header takes over the declaration, so renaming the function needs an edit in a
  // directory that has nothing to do with the project.
  const auto shared = elsewhere.write("shared.h", "int compute_total(int a, int b);\n");
  project.dir.write("include/calc.h", "#pragma once\n#include \"" + shared.string() + "\"\n");
  // With src as the root, calc.c is inside while the shared header is outside: one rename has both
  // a permitted and a forbidden target.
  auto translator = translator_for(project.dir.path() / "src");
  const auto before = t::read_file(project.file("src/calc.c"));
  auto outcome = translator->block_on(rename_symbol_impl(
      translator,
      Arguments(json{
          {"file_path", project.file("src/calc.c").string()}, {"line", 2}, {"character", 4}, {"new_name", "sum_of"}}),
      nullptr));
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message.starts_with("Error: Path outside workspace: ")) << outcome.error().message;
  // The permitted file must be untouched too, which means that the targets are checked before the
  // first of them is written.
  EXPECT_EQ(t::read_file(project.file("src/calc.c")), before);
  EXPECT_EQ(t::read_file(shared), "int compute_total(int a, int b);\n");
}

// Refused before any server is asked: a missing new name would otherwise rename to the empty text.
TEST(RenameToolTest, ANewNameThatIsNoIdentifierIsRefused) {
  CProject project;
  auto translator = translator_for(project.dir.path());
  const auto file = project.file("src/calc.c");
  const auto before = t::read_file(file);
  // The null entry stands for leaving the argument out, and a number is treated the same way as a
  // missing name. An empty string does count as given, and so gets the message about identifiers
  // instead.
  const std::pair<json, std::string> cases[] = {
      {json(), "Error: rename_symbol needs `new_name`, the symbol's new name"},
      {json(7), "Error: rename_symbol needs `new_name`, the symbol's new name"},
      {json(""), "Error: `new_name` must be a single identifier, not \"\""},
      {json("sum of"), "Error: `new_name` must be a single identifier, not \"sum of\""},
      {json("2nd"), "Error: `new_name` must be a single identifier, not \"2nd\""},
      {json("calc.sum"), "Error: `new_name` must be a single identifier, not \"calc.sum\""},
      {json("sum-of"), "Error: `new_name` must be a single identifier, not \"sum-of\""},
  };
  for (const auto& [new_name, message] : cases) {
    json arguments = {{"file_path", file.string()}, {"line", 2}, {"character", 4}};
    if (!new_name.is_null()) arguments["new_name"] = new_name;
    auto outcome = translator->block_on(rename_symbol_impl(translator, Arguments(arguments), nullptr));
    ASSERT_FALSE(outcome) << new_name;
    EXPECT_EQ(outcome.error().message, message);
  }
  EXPECT_EQ(t::read_file(file), before);
  // No language is registered, so no server was started for these calls. That is why the test
  // needs no clangd guard.
  EXPECT_TRUE(translator->client_registry().languages().empty());
}

TEST(RenameToolTest, IdentifiersByLanguage) {
  // The rules depend on the language: a hyphen is fine in css but not in c. Letters outside ASCII
  // are accepted as UTF-8, while a lone 0xff byte, which is not valid UTF-8, is refused.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"sum_of", "c", true}, {"_private", "python", true},  {"$store", "typescript", true}, {"größe", "python", true},
      {"x2", "c", true},     {"--main-color", "css", true}, {"sum-of", "c", false},         {"", "css", false},
      {"a b", "css", false}, {"1st", "python", false},      {"a\tb", "c", false},           {"\xff", "c", false},
  };
  for (const auto& [name, language, expected] : cases) EXPECT_EQ(lsp::is_identifier(name, language), expected) << name;
}

// A file outside the workspace roots is refused before its server is started or asked.
TEST(EditToolsTest, AFileOutsideTheWorkspaceIsRefused) {
  CProject project;
  t::TempDir elsewhere;
  const auto outside = elsewhere.write("loose.c", "int  loose (void){return 1;}\n");
  auto translator = translator_for(project.dir.path());
  // The entries leave out file_path, which the loop adds. The other arguments are well formed, so
  // the location of the file is the only ground for refusal.
  const std::pair<LspToolBody, json> cases[] = {
      {format_document_impl, json::object()},
      {get_range_format_impl, {{"start_line", 0}, {"start_character", 0}, {"end_line", 1}, {"end_character", 0}}},
      {rename_symbol_impl, {{"line", 0}, {"character", 5}, {"new_name", "tight"}}},
  };
  for (const auto& [body, extra] : cases) {
    json arguments = {{"file_path", outside.string()}};
    arguments.update(extra);
    auto outcome = translator->block_on(body(translator, Arguments(arguments), nullptr));
    ASSERT_FALSE(outcome);
    // The message repeats the file as it was given but shows the workspace in canonical form, so
    // the expected root has to be resolved through symbolic links as well.
    EXPECT_EQ(outcome.error().message, "Error: Path outside workspace: " + outside.string() + " (the workspace is " +
                                           std::filesystem::canonical(project.dir.path()).string() + ")");
  }
  EXPECT_EQ(t::read_file(outside), "int  loose (void){return 1;}\n");
  EXPECT_TRUE(translator->client_registry().languages().empty());
}

TEST(FormatToolTest, FormatsAsClangFormatDoesAndASecondCallWritesNothing) {
  if (!have_clangd() || !fs::exists("/usr/bin/clang-format-14")) GTEST_SKIP() << "clangd or clang-format-14 missing";
  CProject project;
  const std::string messy =
      "#include \"calc.h\"\nint   scaled( int a,int b ){\nif(a>b)  return a*2;   \n  else { return b; }\n}\n\n\n";
  const auto file = project.dir.write("src/messy.c", messy);
  auto translator = translator_for(project.dir.path());
  const auto first = run(translator, format_document_impl, {{"file_path", file.string()}});
  EXPECT_FALSE(first["edits"].empty());
  project.dir.write("src/expected.c", messy);
  const auto oracle =
      t::run_process({"clang-format-14", "--style=LLVM", (project.dir.path() / "src/expected.c").string()});
  EXPECT_EQ(t::read_file(file), oracle.out);

  // Equal contents would not reveal a rewrite with the same text, but the timestamp does: a second
  // call on a formatted file must not write at all.
  const auto written = fs::last_write_time(file);
  run(translator, format_document_impl, {{"file_path", file.string()}});
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_EQ(t::read_file(file), oracle.out);
}

// A C file of a few thousand lines that clangd lays out anew nearly everywhere; every function
// calls the static `helper` of its first line.
std::string crowded_source(int functions) {
  // The three spaces put `helper` at character 13: "static " takes 7 characters, "int" 3 and the
  // gap 3. The race test renames at that position, so the spacing matters beyond giving the
  // formatter work.
  std::string text = "static int   helper( int a,int b ){return a+b;}\n";
  for (int i = 0; i < functions; ++i) text += fmt::format("int   f{}( int a ){{ return helper(a,{}) ;}}\n", i, i);
  return text;
}

std::string clang_formatted(const t::TempDir& dir, const std::string& text) {
  // The copy goes to a directory of its own, so computing the expected text does not disturb the
  // file the tools are working on.
  const auto copy = dir.write("oracle/crowded.c", text);
  return t::run_process({"clang-format-14", "--style=LLVM", copy.string()}).out;
}

// Each tool runs while the file is saved at one moment of the call, from its start to past its end
// (as a fraction of how long a call took); afterwards the file must hold the save: as saved (the
// tool refused, or wrote before the save), or as the tool makes it from the saved text (the save
// came before the server read the file). Anything else is a save the tool overwrote or mixed with
// edits meant for the older text.
TEST(EditRaceTest, ASaveWhileTheEditIsPreparedIsNeverLost) {
  if (!have_clangd() || !fs::exists("/usr/bin/clang-format-14")) GTEST_SKIP() << "clangd or clang-format-14 missing";
  CProject project;
  const auto original = crowded_source(2500);
  const auto file = project.dir.write("src/crowded.c", original);
  auto translator = translator_for(project.dir.path());
  const auto renamed = [](const std::string& text) {
    // The underscore is a word character, so \b does not match inside helper_renamed, and a text
    // that is already renamed stays as it is.
    return std::regex_replace(text, std::regex("\\bhelper\\b"), "helper_renamed");
  };
  const struct {
    const char* name;
    LspToolBody body;
    json arguments;
    std::function<std::string(const std::string&)> edit;  // what the tool makes of a text
  } tools[] = {
      {"format_document", format_document_impl, json::object(),
       [&](const std::string& text) { return clang_formatted(project.dir, text); }},
      {"rename_symbol", rename_symbol_impl, {{"line", 0}, {"character", 13}, {"new_name", "helper_renamed"}},
       renamed},
  };
  const double moments[] = {0, 0.1, 0.2, 0.35, 0.5, 0.65, 0.8, 0.9, 0.95, 1.0, 1.05, 1.2};
  for (const auto& tool : tools) {
    json arguments = tool.arguments;
    arguments["file_path"] = file.string();
    const auto call = [&] { return translator->block_on(tool.body(translator, Arguments(arguments), nullptr)); };
    project.dir.write(file, original);
    // One undisturbed call sets the time scale. If it takes 400 ms, moment 0.5 saves after 200 ms
    // and moment 1.2 after 480 ms, normally past the end of the call.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(call()) << tool.name;
    const auto took = std::chrono::steady_clock::now() - began;
    int lost = 0;
    int refused = 0;
    int tries = 0;
    for (const double moment : moments) {
      const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(took * moment);
      SCOPED_TRACE(fmt::format("{} with a save {} ms in", tool.name, delay.count()));
      // Each try starts from the unformatted original again, whatever the previous one left, so
      // the tool has edits to make every time.
      project.dir.write(file, original);
      // The save adds a first line, so edits meant for the older text no longer fit; every other
      // save replaces the file as editors do, the others write it in place.
      const std::string saved = fmt::format("/* saved {} ms in */\n", delay.count()) + original;
      // The thread borrows delay, saved and tries by reference. That works because it is joined
      // before they go out of scope and before tries is incremented.
      std::thread saver([&] {
        std::this_thread::sleep_for(delay);
        if (tries % 2 == 0) {
          project.dir.write(file, saved);
        } else {
          // A rename swaps the file in one step, so a reader sees the old text or the new one and
          // no part-written state. The temporary file lies in the same directory, as a rename
          // cannot cross file systems.
          fs::rename(project.dir.write("src/.crowded.c.swp", saved), file);
        }
      });
      auto outcome = call();
      // Joining comes before the file is read: for the late moments the call may return before the
      // save has happened, and reading earlier would judge the wrong text.
      saver.join();
      ++tries;
      const auto now = t::read_file(file);
      if (!outcome) {
        ++refused;
        if (now != saved) ++lost;
        EXPECT_EQ(now, saved) << "refused with " << outcome.error().message << ", yet the file was written";
      } else if (now != saved && now != tool.edit(saved)) {
        ++lost;
        ADD_FAILURE() << "the tool answered success over the save";
      }
    }
    std::cout << fmt::format("{} on {} lines, {} ms a call: {} saves lost of {} tries, {} refused\n", tool.name,
                             std::ranges::count(original, '\n'),
                             std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), lost, tries,
                             refused);
  }
}

TEST(RangeFormatToolTest, SendsTheRangeAndWritesItsEdits) {
  if (!have_clangd()) GTEST_SKIP() << "clangd is not installed";
  CProject project;
  // The second line is 24 characters long, so the range from (1, 0) to (1, 24) covers it whole.
  // Both lines are equally badly spaced, and only the range can explain why one of them changes.
  const auto file = project.dir.write("src/two.c", "int  a (void){return 1;}\nint  b (void){return 2;}\n");
  auto translator = translator_for(project.dir.path());
  run(translator, get_range_format_impl,
      {{"file_path", file.string()},
       {"start_line", 1},
       {"start_character", 0},
       {"end_line", 1},
       {"end_character", 24}});
  const auto text = t::read_file(file);
  EXPECT_TRUE(text.starts_with("int  a (void){return 1;}\n")) << text;  // outside the range
  EXPECT_EQ(text.find("int  b"), std::string::npos) << text;
}

std::set<int> server_children() {
  std::set<int> pids;
  // Lists the direct children of this test process; the equals signs suppress the headings. The
  // shell that runs ps may show up as a child too, which is one reason for filtering by name
  // below.
  const auto listing = t::run_shell(fmt::format("ps --ppid {} -o pid=,comm=", ::getpid())).out;
  std::istringstream lines(listing);
  int pid = 0;
  std::string name;
  while (lines >> pid >> name)
    if (name.starts_with("clangd")) pids.insert(pid);  // clangd-14 behind the link
  return pids;
}

// The condition is tried before the first sleep, so one that already holds costs no waiting. It
// gives up after 100 tries, about 10 seconds.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 100; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(ServerToolsTest, StopStartAndRestartAreSeenInPsAndFilesStillAnswerAfterARestart) {
  if (!have_clangd()) GTEST_SKIP() << "clangd is not installed";
  CProject project;
  auto translator = translator_for(project.dir.path());
  const auto stopped = run(translator, get_server_status_impl, json::object());
  // A configured server is listed before it has ever run, with null for the values that only a
  // process has.
  EXPECT_EQ(stopped.dump(),
            R"({"servers":[{"language_id":"c","state":"stopped","pid":null,"uptime":null,"last_error":null}]})");
  EXPECT_EQ(run(translator, start_server_impl, {{"language_id", "c"}}).dump(),
            R"({"success":true,"message":"Server for c started successfully"})");
  // This counts every clangd child of the test process, so a server still alive from an earlier
  // test would upset it just as a missing one would.
  ASSERT_TRUE(eventually([] { return server_children().size() == 1; }))
      << t::run_shell(fmt::format("ps --ppid {} -o pid=,comm=", ::getpid())).out;
  const auto first = server_children();
  EXPECT_EQ(run(translator, get_server_status_impl, {{"language_id", "c"}})["servers"][0]["state"], "running");
  EXPECT_EQ(run(translator, get_server_projects_impl, json::object()).dump(),
            fmt::format(R"({{"projects":["{}"]}})", project.dir.path().string()));
  EXPECT_TRUE(run(translator, get_server_capabilities_impl, json::object())["capabilities"].contains("renameProvider"));

  // A file the server has seen, asked again after the restart: the new server is sent it anew.
  const auto file = project.file("src/main.c");
  // main.c defines one function, so a working server gives 1. A missing client or a failed request
  // gives 0, which keeps a failure apart from the expected answer.
  const auto symbols = [&] {
    auto client = translator->block_on(translator->get_client_for_file(file));
    if (!client) return std::size_t{0};
    const json params = {{"textDocument", {{"uri", *lsp::path_to_uri(file)}}}};
    auto answer = translator->block_on(lsp::request_json(*client, "textDocument/documentSymbol", params));
    return answer && answer->is_array() ? answer->size() : std::size_t{0};
  };
  EXPECT_EQ(symbols(), 1u);
  EXPECT_EQ(run(translator, restart_server_impl, {{"language_id", "c"}})["message"],
            "Server for c restarted successfully");
  // One child with a different process id shows that the old server has gone and a new one has
  // taken its place. Checking the count alone would also pass if nothing had restarted.
  ASSERT_TRUE(eventually([&] {
    const auto now = server_children();
    return now.size() == 1 && now != first;
  }));
  EXPECT_EQ(symbols(), 1u);

  EXPECT_EQ(run(translator, stop_server_impl, {{"language_id", "c"}})["message"], "Server for c stopped successfully");
  EXPECT_TRUE(eventually([] { return server_children().empty(); }));
  // Stopping a server that is not running is an ordinary answer with success set to false, not an
  // error, so run() can still read it.
  EXPECT_EQ(run(translator, stop_server_impl, {{"language_id", "c"}}).dump(),
            R"({"success":false,"message":"No running server found for language: c"})");
  auto missing = translator->block_on(get_server_capabilities_impl(translator, Arguments(json{{"language_id", "c"}}), nullptr));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Error: No LSP server configured for language: c");
}

TEST(ServerToolsTest, ProjectFilesUseTheCataloguesKey) {
  CProject project;
  auto translator = translator_for(project.dir.path());
  // The key here is the include directory, not the configured root, and it yields just the header
  // in it. One file under a limit of 10 leaves has_more false.
  const auto page = run(translator, get_project_files_impl,
                        {{"project_name", (project.dir.path() / "include").string()}, {"limit", 10}});
  EXPECT_EQ(page.dump(), fmt::format(R"({{"files":["{}"],"pagination":{{"total":1,"offset":0,"has_more":false}}}})",
                                     (project.dir.path() / "include/calc.h").string()));
  // The same tool given a directory under `project` answers with an empty list instead of an
  // error.
  EXPECT_TRUE(run(translator, get_project_files_impl, {{"project", project.dir.path().string()}})["files"].empty());
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
