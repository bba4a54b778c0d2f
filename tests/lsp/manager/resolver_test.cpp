/*
 * Checks how a catalogued server id is turned into a binary and a start configuration. Temporary
 * folders stand in for the managed, bundle and extension folders, and PATH, HOME and GOPATH are
 * swapped where a test must not see the machine's own servers. LspResolver looks through its tiers
 * for a binary, records where it came from as an LspSource, and build_config derives arguments,
 * environment, options and time limits from that source. Several tests then start the real server
 * with the result, since a wrong argument or path only shows once the server runs.
 */
#include "lsp/manager/resolver.hpp"

#include <gtest/gtest.h>

#include "lsp/client/server.hpp"
#include "lsp/manager/detection.hpp"
#include "lsp/manager/discovery_support.hpp"
#include "lsp/manager/prerequisites.hpp"
#include "lsp/manager/server_tables.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;
using larkspindle::testing::LogCapture;
using larkspindle::testing::run_process;
using larkspindle::testing::run_shell;
using larkspindle::testing::source_dir;
using larkspindle::testing::TempDir;
using testing::ScopedEnv;
using testing::write_script;

// The tests that start the TypeScript server and pyright take the packages from here and skip when
// they are absent.
const fs::path kTestModules = source_dir() / "third_party/test/node_modules";

// A resolver on a temporary managed folder with no bundle folder.
struct Fixture {
  // Members are initialised in declaration order, so both folders must stay above the resolver
  // that is built from their paths. They are also removed only after it is destroyed.
  TempDir managed;
  TempDir exe;
  LspResolver resolver{managed.path(), exe.path()};
};

// Building a std::string from a null pointer is undefined, so an unset PATH becomes empty text.
std::string original_path() { return std::getenv("PATH") ? std::getenv("PATH") : ""; }

TEST(Resolver, ClangdOnThisMachineIsSystemWideWithoutAResourceDir) {
  // The shell's own lookup gives an independent answer to compare the resolver's path with.
  const auto which = run_shell("command -v clangd");
  if (which.status != 0) GTEST_SKIP() << "clangd is not installed";
  Fixture f;
  const auto result = f.resolver.resolve("clangd");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->source.kind, LspSource::Kind::SystemWide);
  // The shell's output ends in a newline, so one is added to the path before comparing.
  EXPECT_EQ(result->source.path.string() + "\n", which.out);
  // A system-wide clangd gets no --resource-dir, unlike the bundled and installed ones in the tier
  // test below. The check further down shows that it does find its headers this way.
  EXPECT_TRUE(result->config.args.empty()) << ::testing::PrintToString(result->config.args);
  EXPECT_EQ(result->config.language_id, "cpp");
  EXPECT_EQ(result->config.extensions.size(), 7U);
  ASSERT_TRUE(result->config.heuristics);
  EXPECT_EQ(result->config.heuristics->markers, (std::vector<std::string>{"compile_commands.json", "CMakeLists.txt"}));
  EXPECT_EQ(result->config.settings.timeout_seconds, 30U);
  EXPECT_EQ(result->config.settings.rate_limit_per_minute, 120U);

  // The builtin headers are found with the configuration's arguments.
  TempDir dir;
  // stddef.h and stdarg.h come with the compiler, not with the C library, so this file fails to
  // parse when clangd is pointed at a wrong resource folder.
  const auto file = dir.write("main.c",
                              "#include <stddef.h>\n#include <stdarg.h>\nsize_t f(int n, ...) { va_list a; "
                              "va_start(a, n); va_end(a); return (size_t)n; }\n");
  std::vector<std::string> argv{result->config.command, "--check=" + file.string()};
  argv.insert(argv.end(), result->config.args.begin(), result->config.args.end());
  const auto check = run_process(argv);
  // Both streams are searched, so the test does not depend on which of them clangd reports to.
  EXPECT_NE((check.out + check.err).find("All checks completed, 0 errors"), std::string::npos) << check.err;
}

TEST(Resolver, RefusesIdsOutsideTheCatalogue) {
  Fixture f;
  // The file sits in one of the accepted layouts, bin/<id>, so "typescript" is refused for not
  // being in the catalogue and not for lack of a binary.
  f.managed.write("typescript/bin/typescript", "");
  // The ids cover a plausible name that is not catalogued, a step out of the managed folder, a
  // catalogued name in the wrong case, and empty text.
  for (const auto* id : {"typescript", "../gopls", "Clangd", ""}) {
    // A new capture for each id keeps the message for an earlier id from satisfying the search.
    LogCapture log;
    EXPECT_FALSE(f.resolver.resolve(id));
    EXPECT_NE(log.text().find(fmt::format("Rejected unknown server_id '{}' \u2014 not in whitelist", id)),
              std::string::npos)
        << log.text();
    // The static lookup refuses the id by itself, so callers that skip resolve() get the same
    // check.
    EXPECT_FALSE(LspResolver::find_server_binary(f.managed.path(), id));
  }
}

TEST(Resolver, FindServerBinaryTriesTheCatalogueLayoutThenTheFixedOnes) {
  // The files and the expected path are relative to the server's own folder. An empty expected
  // means that nothing may be found.
  struct Case {
    std::string server_id;
    std::vector<std::string> files;
    std::optional<std::string> expected;
  };
  // Each case but the last two holds two candidates, so the result shows which is tried first. For
  // pyright this gives node_modules/.bin/pyright-langserver before bin/pyright, bin/pyright before
  // the bare name, and server/pyright before pyright-language-server.
  const std::vector<Case> cases{
      {"kotlin-language-server",
       {"bin/kotlin-language-server", "server/bin/kotlin-language-server"},
       "server/bin/kotlin-language-server"},
      {"pyright", {"pyright", "bin/pyright"}, "bin/pyright"},
      {"pyright", {"server/pyright", "pyright-language-server"}, "server/pyright"},
      {"pyright", {"pyright-language-server"}, "pyright-language-server"},
      {"pyright", {"node_modules/.bin/pyright-langserver", "bin/pyright"}, "node_modules/.bin/pyright-langserver"},
      {"gopls", {"README"}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir base;
    // The files have no content: a layout is recognised by the file's presence, and nothing is
    // run.
    for (const auto& file : c.files) base.write(c.server_id + "/" + file, "");
    const auto found = LspResolver::find_server_binary(base.path(), c.server_id);
    if (c.expected)
      EXPECT_EQ(found, base.path() / c.server_id / *c.expected) << c.server_id;
    else
      EXPECT_FALSE(found) << c.server_id;
  }
}

TEST(Resolver, TiersInOrderAndTheConfigurationOfEach) {
  Fixture f;
  TempDir bin;
  write_script(bin, "bin/gopls", "true");
  write_script(bin, "bin/typescript-language-server", "true");
  // PATH holds this folder alone, so a server installed on the machine cannot be found through it.
  ScopedEnv path("PATH", (bin.path() / "bin").string());
  // A GOPATH set in the developer's environment must not influence where gopls is found.
  ScopedEnv gopath("GOPATH", std::nullopt);

  auto system = f.resolver.resolve("gopls");
  ASSERT_TRUE(system);
  EXPECT_EQ(system->source, (LspSource{LspSource::Kind::SystemWide, bin.path() / "bin/gopls", {}}));
  f.managed.write("gopls/notes.txt", "");  // a folder without any layout: the next tiers are tried
  EXPECT_EQ(f.resolver.resolve("gopls")->source.kind, LspSource::Kind::SystemWide);
  f.managed.write("gopls/bin/gopls", "");
  // The same resolver now gives another answer, so each call looks at the disk again. It also
  // shows that the managed folder comes before PATH, where gopls is still present.
  auto managed = f.resolver.resolve("gopls");
  EXPECT_EQ(managed->source, (LspSource{LspSource::Kind::Installed, f.managed.path() / "gopls/bin/gopls", {}}));
  EXPECT_EQ(managed->config.settings.timeout_seconds, 30U);

  // The placeholder is filled only for the catalogue's own layout.
  const auto ts_system = f.resolver.resolve("typescript-language-server");
  ASSERT_TRUE(ts_system);
  EXPECT_EQ(ts_system->source.kind, LspSource::Kind::SystemWide);
  EXPECT_EQ(ts_system->config.args, std::vector<std::string>{"--stdio"});
  EXPECT_FALSE(ts_system->config.initialization_options);
  // This is the catalogue's layout, from which the server's folder can be worked out. The
  // tsserver.js expected below is never created, so its path is put together without checking that
  // the file exists.
  f.managed.write("typescript-language-server/node_modules/.bin/typescript-language-server", "");
  const auto ts = f.resolver.resolve("typescript-language-server");
  ASSERT_TRUE(ts->config.initialization_options);
  EXPECT_EQ(ts->config.initialization_options->at("tsserver").at("path"),
            (f.managed.path() / "typescript-language-server/node_modules/typescript/lib/tsserver.js").string());

  // The launcher's name differs from the server id, so it is found through the catalogue's layout
  // and not through one built from the id.
  f.managed.write("ruby-lsp/bin/ruby-lsp-launcher", "");
  const auto ruby = f.resolver.resolve("ruby-lsp");
  ASSERT_TRUE(ruby);
  // Both gem variables name the server's folder, two levels above the launcher:
  // ruby-lsp/bin/ruby-lsp-launcher gives ruby-lsp.
  const auto ruby_dir = (f.managed.path() / "ruby-lsp").string();
  EXPECT_EQ(ruby->config.env, (std::map<std::string, std::string>{{"GEM_HOME", ruby_dir}, {"GEM_PATH", ruby_dir}}));
  EXPECT_EQ(ruby->config.settings.timeout_seconds, 90U);

  // build_config works on the path's text, so these binaries need not exist. Going up two levels
  // from /opt/s/bin/clangd gives /opt/s, to which resource-dir is added.
  const auto clangd = LspResolver::build_config("clangd", {LspSource::Kind::Bundled, "/opt/s/bin/clangd", {}});
  EXPECT_EQ(clangd.args, std::vector<std::string>{"--resource-dir=/opt/s/resource-dir"});
  // A bin_path deeper than the executable's ancestors: the folder is empty text.
  EXPECT_EQ(LspResolver::build_config("clangd", {LspSource::Kind::Installed, "/clangd", {}}).args,
            std::vector<std::string>{"--resource-dir=/resource-dir"});
  // The Kotlin layout, server/bin/<name>, is deeper than "/k" has folders. The configuration is
  // still built, with its own time limit.
  const auto shallow = LspResolver::build_config("kotlin-language-server", {LspSource::Kind::Installed, "/k", {}});
  EXPECT_EQ(shallow.settings.timeout_seconds, 120U);
  // Arguments from the user's configuration replace the catalogue's, so no --resource-dir is added
  // to them.
  const auto user = LspResolver::build_config("clangd", {LspSource::Kind::UserConfig, "/c", {"--log=verbose"}});
  EXPECT_EQ(user.args, std::vector<std::string>{"--log=verbose"});
  EXPECT_EQ(
      LspResolver::build_config("jdtls", {LspSource::Kind::SystemWide, "/usr/bin/jdtls", {}}).settings.timeout_seconds,
      120U);
}

// Starts the configuration through a wrapper that copies the server's output to a file, initialises,
// shuts down and returns what the server wrote.
std::string server_output(LspServerConfig config, const fs::path& root) {
  TempDir dir;
  const auto log = dir.path() / "out.log";
  std::string quoted;
  // Each argument is wrapped in single quotes so that the shell passes it on whole. An argument
  // must therefore not contain a single quote itself.
  for (const auto& arg : config.args) quoted += " '" + arg + "'";
  // With the argument --stdio the script runs '<command>' '--stdio' | tee '<log>'. tee also passes
  // the output on, so the client still gets its answers while the log keeps a copy.
  const auto wrapper =
      write_script(dir, "wrapper", fmt::format("'{}'{} | tee '{}'", config.command, quoted, log.string()));
  // config is a copy, so the caller's configuration keeps its command and arguments.
  config.command = wrapper.string();
  config.args.clear();
  async::Runtime runtime;
  auto server = runtime.block_on(LspServer::spawn(config, root));
  EXPECT_TRUE(server.has_value()) << server.error().message();
  // The function returns a value, so ASSERT cannot be used here. A failed start has already failed
  // the test above and gives empty text.
  if (!server) return {};
  // The warning looked for is not an answer to a request, so the server gets time to write it
  // before it is shut down.
  runtime.block_on(async::sleep_for(std::chrono::milliseconds(500)));
  EXPECT_TRUE(runtime.block_on(LspServer::shutdown(std::move(*server))));
  return larkspindle::testing::read_file(log);
}

// A global npm install: a bin folder first on PATH with a link to the package's executable.
TEST(Resolver, TypescriptServerFromPathStartsWithoutAnInvalidTsserverPath) {
  const auto real = kTestModules / ".bin/typescript-language-server";
  if (!fs::exists(real) || !find_on_path("node")) GTEST_SKIP() << "test packages or node missing";
  TempDir bin;
  fs::create_directories(bin.path() / "bin");
  fs::create_symlink(real, bin.path() / "bin/typescript-language-server");
  // The old PATH stays behind the new folder because the server needs node and the wrapper needs
  // tee. Being first makes the link win over an installed copy.
  ScopedEnv path("PATH", (bin.path() / "bin").string() + ":" + original_path());
  Fixture f;
  auto result = f.resolver.resolve("typescript-language-server");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->source,
            (LspSource{LspSource::Kind::SystemWide, bin.path() / "bin/typescript-language-server", {}}));
  EXPECT_FALSE(result->config.initialization_options);
  TempDir project;
  project.write("main.ts", "export const x = 1;\n");
  const std::string warning = "Typescript specified through user setting ignored due to invalid path";
  // Empty text from a failed start would pass this search, but server_output has then already
  // failed the test.
  EXPECT_EQ(server_output(result->config, project.path()).find(warning), std::string::npos);

  // The unmended substitution: the folder three levels up from the link, which is not the server's.
  auto unmended = result->config;
  // From <tmp>/bin/typescript-language-server the three steps give <tmp>/bin, <tmp> and then the
  // folder that holds <tmp>, where no TypeScript package is expected.
  const auto wrong_dir = (bin.path() / "bin/typescript-language-server").parent_path().parent_path().parent_path();
  unmended.initialization_options = substitute_server_dir(
      *LspResolver::registry_info("typescript-language-server")->initialization_options, wrong_dir.string());
  // This is the counterpart of the search above: it proves that the server does write this warning
  // and that the log catches it.
  EXPECT_NE(server_output(unmended, project.path()).find(warning), std::string::npos);
}

// A managed install laid out as the installer leaves it, from the pinned pyright.
TEST(Resolver, ManagedPyrightIsInstalledAndInitialises) {
  const auto package = kTestModules / "pyright";
  if (!fs::exists(package) || !find_on_path("node")) GTEST_SKIP() << "test packages or node missing";
  Fixture f;
  const auto folder = f.managed.path() / "pyright";
  fs::create_directories(folder / "node_modules/.bin");
  fs::create_directory_symlink(package, folder / "node_modules/pyright");
  // A relative link is resolved from the folder it lies in, so this one leads to
  // node_modules/pyright/langserver.index.js, through the folder link made above.
  fs::create_symlink("../pyright/langserver.index.js", folder / "node_modules/.bin/pyright-langserver");
  fs::create_symlink("../pyright/index.js", folder / "node_modules/.bin/pyright");
  f.managed.write("pyright/.installed", "");
  const auto result = f.resolver.resolve("pyright");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->source.kind, LspSource::Kind::Installed);
  // The command is the link itself, not the file it leads to.
  EXPECT_EQ(result->config.command, (folder / "node_modules/.bin/pyright-langserver").string());
  EXPECT_EQ(result->config.args, std::vector<std::string>{"--stdio"});
  EXPECT_EQ(result->config.language_id, "python");
  TempDir project;
  project.write("main.py", "x = 1\n");
  async::Runtime runtime;
  auto server = runtime.block_on(LspServer::spawn(result->config, project.path()));
  ASSERT_TRUE(server.has_value()) << server.error().message();
  EXPECT_TRUE(server->capabilities().contains("textDocumentSync"));
  EXPECT_TRUE(runtime.block_on(LspServer::shutdown(std::move(*server))));
}

TEST(Resolver, EditorExtensionsAndTheFullScan) {
  TempDir home;
  TempDir bin;
  write_script(home, ".vscode/extensions/golang.go-0.41.0/bin/gopls", "true");
  write_script(home, ".vscode/extensions/rust-lang.rust-analyzer-0.3.1-linux-x64/rust-analyzer", "true");
  home.write(".vscode/extensions/redhat.java-1.0.0/README.md", "");           // matches, holds no server
  home.write(".cursor/extensions/shopify.ruby-lsp-1.0/server/ruby-lsp", "");  // a second editor: not searched
  write_script(bin, "bin/bash-language-server", "true");
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv path("PATH", (bin.path() / "bin").string());
  ScopedEnv gopath("GOPATH", std::nullopt);
  // An empty folder takes the place of the system folders, so the expected list does not depend on
  // what the machine has installed.
  TempDir no_system_folders;
  ScopedEnv system_root("LARKSPINDLE_TEST_SYSTEM_ROOT", no_system_folders.path().string());
  Fixture f;
  const auto gopls = f.resolver.resolve("gopls");
  ASSERT_TRUE(gopls);
  EXPECT_EQ(
      gopls->source,
      (LspSource{LspSource::Kind::VsCodeExtension, home.path() / ".vscode/extensions/golang.go-0.41.0/bin/gopls", {}}));
  EXPECT_FALSE(detect_lsp_server("pyright"));
  EXPECT_FALSE(detect_lsp_server("ruby-lsp"));

  std::vector<std::pair<std::string, LspSource::Kind>> scanned;
  // Only servers with a source are kept. jdtls drops out although its extension folder matches,
  // since that folder holds no binary.
  for (const auto& check : check_servers(kCatalogueServerIds, f.resolver)) {
    if (check.source) scanned.emplace_back(check.server_id, check.source->kind);
  }
  const std::vector<std::pair<std::string, LspSource::Kind>> expected{
      {"rust-analyzer", LspSource::Kind::VsCodeExtension},
      {"gopls", LspSource::Kind::VsCodeExtension},
      {"bash-language-server", LspSource::Kind::SystemWide}};
  // The vectors compare in order, so the scan must follow the catalogue's order and not that of
  // the tiers.
  EXPECT_EQ(scanned, expected);
}

TEST(Resolver, BundleFolderBesideOrAboveTheExecutable) {
  TempDir dir;
  fs::create_directories(dir.path() / "a/b/c");
  // With no bundle folder near the executable the answer is a path relative to the working
  // directory.
  EXPECT_EQ(LspResolver::default_bundled_dir(dir.path() / "a/b/c"), fs::path("./bundle/lsp-servers"));
  fs::create_directories(dir.path() / "a/bundle/lsp-servers");
  // Paths compare element by element, so the ".." parts must stay as they are. a/b/c/../../bundle
  // is a/bundle, two levels above the executable's folder.
  EXPECT_EQ(LspResolver::default_bundled_dir(dir.path() / "a/b/c"), dir.path() / "a/b/c/../../bundle/lsp-servers");
  fs::create_directories(dir.path() / "a/b/c/bundle/lsp-servers");
  // The folder further up still exists, so this shows that the nearer one wins.
  EXPECT_EQ(LspResolver::default_bundled_dir(dir.path() / "a/b/c"), dir.path() / "a/b/c/bundle/lsp-servers");
  write_script(dir, "a/b/c/bundle/lsp-servers/gopls/bin/gopls", "true");
  // The managed folder is never created. The resolver has to pass over it and go on to the bundle.
  const LspResolver resolver(dir.path() / "managed", dir.path() / "a/b/c");
  EXPECT_EQ(resolver.resolve("gopls")->source.kind, LspSource::Kind::Bundled);
}

}  // namespace
}  // namespace larkspindle::lsp
