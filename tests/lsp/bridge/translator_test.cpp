// The Translator's look-ups (file to language, language when none is given, workspace root), its
// client registry and the capability rule.
#include "lsp/bridge/translator.hpp"

#include <gtest/gtest.h>

#include "lsp/bridge/spawn.hpp"
#include "lsp/lsp_test_support.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;
using larkspindle::testing::TempDir;

// Unlike a helper that derives one from the other, this keeps language id and extensions
// independent, so tests can overlap extensions, use an empty one or give none.
LspServerConfig server(std::string language, std::vector<std::string> extensions,
                       std::optional<std::vector<std::string>> markers = std::nullopt) {
  LspServerConfig config = testing::fake_server(nlohmann::json::object());
  config.language_id = std::move(language);
  config.extensions = std::move(extensions);
  if (markers) config.heuristics = ServerHeuristics{*markers, 3};
  return config;
}

// The default root is the working folder, which suits tests that only look things up and start
// nothing.
Config config_of(std::vector<LspServerConfig> servers, std::vector<fs::path> roots = {"."}) {
  Config config;
  config.workspace.roots = std::move(roots);
  config.lsp_servers = std::move(servers);
  return config;
}

TEST(TranslatorLookups, LanguageOfAFile) {
  // "ts" is claimed twice and "js" once, so the overlap moves only "ts" to the later server. The
  // extensions ".rs" and "" are deliberate oddities.
  Translator translator(config_of({server("typescript", {"ts", "js"}), server("deno", {"ts"}),
                                   server("rust", {".rs", "gz"}), server("c", {"c", ""})}));
  EXPECT_EQ(translator.extension_map().at("ts"), "deno");  // the later server wins
  // The look-up key is the text after the last dot, without the dot and with its case kept. So
  // archive.tar.gz is looked up as "gz", main.rs as "rs", which differs from the stored ".rs", and
  // MAIN.JS as "JS", which no server has.
  const std::pair<const char*, const char*> cases[] = {
      {"src/app.ts", "deno"},     {"lib.js", "typescript"}, {"main.rs", "plaintext"},  // ".rs" never matches
      {"Makefile", "plaintext"},  {".bashrc", "plaintext"}, {"MAIN.JS", "plaintext"},
      {"archive.tar.gz", "rust"}, {"notes.", "c"},  // the empty extension
      {"dir/..", "plaintext"},    {"", "plaintext"},
  };
  for (const auto& [path, language] : cases) EXPECT_EQ(translator.get_language_id(path), language) << path;
}

TEST(TranslatorLookups, FileExtension) {
  EXPECT_EQ(file_extension("a/b/main.rs"), "rs");
  EXPECT_EQ(file_extension("archive.tar.gz"), "gz");
  // An empty extension and no extension are different results: a trailing dot gives "", which a
  // server can claim, while a name without a dot, or with only a leading one, gives nullopt.
  EXPECT_EQ(file_extension("notes."), "");
  EXPECT_EQ(file_extension("Makefile"), std::nullopt);
  EXPECT_EQ(file_extension(".bashrc"), std::nullopt);
  EXPECT_EQ(file_extension("dir/."), std::nullopt);
  EXPECT_EQ(file_extension("/"), std::nullopt);
  // The byte 0xff is never valid in UTF-8, so this name is treated as having no extension.
  EXPECT_EQ(file_extension("bad.\xff"), std::nullopt);
}

TEST(TranslatorLookups, LookupFailuresBeforeAnyStart) {
  Translator translator(config_of({server("python", {"py"})}));
  struct Case {
    const char* path;
    LspError::Kind kind;
    const char* message;
  };
  // Two kinds of failure are kept apart. A path without an extension is an invalid path; one with
  // an unclaimed extension has no server. The second message puts a dot before the extension, so
  // the empty one of "notes." reads as a lone dot.
  const Case cases[] = {
      {"Makefile", LspError::Kind::InvalidPath, "Invalid path: Cannot determine file extension: Makefile"},
      {"x/.bashrc", LspError::Kind::InvalidPath, "Invalid path: Cannot determine file extension: x/.bashrc"},
      {"notes.", LspError::Kind::NoServerForFile, "No LSP server available for file: No LSP server for extension: ."},
      {"MAIN.PY", LspError::Kind::NoServerForFile,
       "No LSP server available for file: No LSP server for extension: .PY"},
  };
  for (const auto& c : cases) {
    auto client = translator.block_on(translator.get_client_for_file(c.path));
    ASSERT_FALSE(client.has_value()) << c.path;
    EXPECT_EQ(client.error().kind(), c.kind) << c.path;
    EXPECT_EQ(client.error().message(), c.message);
  }
  // A failed look-up must not leave a client behind.
  EXPECT_TRUE(translator.client_registry().languages().empty());
}

TEST(TranslatorLookups, ResolveLanguage) {
  TempDir dir;
  // Neither server has markers, so these files are what makes initialize() start both.
  dir.write("main.rs", "");
  dir.write("main.py", "");
  Translator translator(config_of({server("rust", {"rs"}), server("python", {"py"})}, {dir.path()}));
  // A language given by the caller is returned as it stands, without checking that it is
  // configured: there is no "go" server here.
  EXPECT_EQ(*translator.resolve_language("go"), "go");
  // The empty string means that no language was given. The answer then depends on how many servers
  // are running: none and several are errors, exactly one is chosen.
  auto none = translator.resolve_language("");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "No LSP server configured for language: no language server is running; call an LSP tool on a file "
            "first, or pass `language_id`");

  ASSERT_TRUE(translator.block_on(translator.initialize()));
  EXPECT_EQ(translator.client_registry().languages().size(), 2U);
  auto several = translator.resolve_language("");
  // The message lists python before rust although rust was configured first.
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message(),
            "No LSP server configured for language: several servers are running (python, rust); pass `language_id` "
            "to choose one");

  // Removal hands the server over to the caller, who then moves it into shutdown(). Its client is
  // already out of the registry by then.
  auto removed = translator.block_on(translator.remove_server("rust"));
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(translator.block_on(LspServer::shutdown(std::move(*removed))));
  // With rust gone a single server is left, so the choice is no longer ambiguous.
  EXPECT_EQ(*translator.resolve_language(""), "python");
  // Removing a language twice is harmless and yields an empty result.
  EXPECT_FALSE(translator.block_on(translator.remove_server("rust")).has_value());
}

TEST(ClientRegistry, MapOperations) {
  TempDir dir;
  async::Runtime runtime;
  // These servers have no extensions and the folder is empty, yet both start: the spawn step does
  // not ask for a file of the language, unlike Translator start-up.
  auto spawned = runtime.block_on(spawn_servers({server("a", {}), server("b", {})}, {dir.path()}, 3));
  ASSERT_EQ(spawned.started.size(), 2U);
  // These are references into spawned.started, so spawned has to stay in place for the rest of the
  // test.
  const auto& a = spawned.started.at("a").client();
  const auto& b = spawned.started.at("b").client();
  ClientRegistry registry;
  EXPECT_TRUE(registry.languages().empty());
  EXPECT_FALSE(registry.remove("x").has_value());
  registry.insert("a", a);
  const ClientRegistry copy = registry;  // copies share the table
  EXPECT_TRUE(copy.contains("a"));
  registry.insert("a", b);
  // Two clients are told apart by the address of their progress object. Equality with b shows that
  // the second insert replaced a under the same key.
  EXPECT_EQ(&registry.get("a")->progress(), &b.progress());
  EXPECT_EQ(copy.languages(), std::vector<std::string>{"a"});
  // Works on a const copy because only the shared table changes, not the registry object itself.
  // The next line sees the removal through the other copy.
  EXPECT_TRUE(copy.remove("a").has_value());
  EXPECT_FALSE(registry.contains("a"));
}

TEST(CapabilityRule, Table) {
  // A capability counts as supported when its key is present with a value other than false or
  // null, so even 0, "x" and an empty array pass. A missing key, a key in different case, or
  // capabilities that are not an object mean unsupported.
  const std::pair<nlohmann::json, bool> cases[] = {
      {{{"documentSymbolProvider", true}}, true},
      {{{"documentSymbolProvider", {{"workDoneProgress", true}}}}, true},
      {{{"documentSymbolProvider", 0}}, true},
      {{{"documentSymbolProvider", "x"}}, true},
      {{{"documentSymbolProvider", nlohmann::json::array()}}, true},
      {{{"documentSymbolProvider", false}}, false},
      {{{"documentSymbolProvider", nullptr}}, false},
      {nlohmann::json::object(), false},
      {{{"DocumentSymbolProvider", true}}, false},
      {nlohmann::json::array({"documentSymbolProvider"}), false},
      {nullptr, false},
  };
  for (const auto& [capabilities, expected] : cases) {
    EXPECT_EQ(capability_supported(capabilities, "documentSymbolProvider"), expected) << capabilities.dump();
  }
}

TEST(CapabilityChecks, OnRunningServers) {
  TempDir dir;
  dir.write("main.rs", "");
  dir.write("main.py", "");
  auto rust = server("rust", {"rs"});
  // The fake server's last argument is its script as JSON. Replacing it makes the server announce
  // documentSymbolProvider as false and hoverProvider as true.
  rust.args.back() =
      nlohmann::json{{"capabilities", {{"documentSymbolProvider", false}, {"hoverProvider", true}}}}.dump();
  Translator translator(config_of({rust, server("python", {"py"})}, {dir.path()}));
  EXPECT_FALSE(translator.block_on(translator.server_supports("rust", "hoverProvider")));  // configured, not running
  // With no rust server running there is nothing to judge by, so the check lets the request
  // through. The same call is refused after initialize().
  EXPECT_TRUE(
      translator.block_on(translator.ensure_capability("main.rs", "documentSymbolProvider", "document symbols")));
  ASSERT_TRUE(translator.block_on(translator.initialize()));
  EXPECT_TRUE(translator.block_on(translator.server_supports("rust", "hoverProvider")));
  // Capability names compare with case, as in the table above.
  EXPECT_FALSE(translator.block_on(translator.server_supports("rust", "HoverProvider")));
  auto refused =
      translator.block_on(translator.ensure_capability("main.rs", "documentSymbolProvider", "document symbols"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LspError::Kind::Unsupported);
  EXPECT_EQ(refused.error().message(), "the rust language server does not support document symbols");
  // Unknown extensions and servers without capabilities object members are not refused up front.
  EXPECT_TRUE(translator.block_on(translator.ensure_capability("notes.txt", "documentSymbolProvider", "x")));
  EXPECT_FALSE(translator.block_on(translator.ensure_capability("a.py", "documentSymbolProvider", "document symbols")));
}

// ---- workspace roots -------------------------------------------------------------------------

std::string git_top(const fs::path& folder) {
  auto r = larkspindle::testing::run_process({"git", "-C", folder.string(), "rev-parse", "--show-toplevel"});
  // This check does not end the function, so after a failing git call the code goes on with
  // whatever output there is, possibly none.
  EXPECT_EQ(r.status, 0) << r.err;
  // git ends its answer with a newline, which would spoil the path comparison. The emptiness test
  // comes first because back() on an empty string is undefined.
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

TEST(WorkspaceRoot, NestedRepositoriesAgreeWithGit) {
  TempDir dir;
  const auto outer = dir.path() / "outer";
  const auto inner = outer / "vendor" / "inner";
  dir.write("Cargo.toml", "");  // above every repository: never looked at
  dir.write("outer/Cargo.toml", "");
  dir.write("outer/crates/member/Cargo.toml", "");
  dir.write("outer/crates/member/src/lib.rs", "");
  dir.write("outer/vendor/inner/src/deep/mod.rs", "");
  dir.write("outer/vendor/inner/Cargo.toml", "");
  dir.write("outer/vendor/inner/src/Cargo.toml", "");
  for (const auto& repo : {outer, inner}) {
    ASSERT_EQ(larkspindle::testing::run_process({"git", "init", "-q", repo.string()}).status, 0);
  }
  const auto rust = server("rust", {"rs"}, std::vector<std::string>{"Cargo.toml"});
  // The outermost marker below the repository top wins, and the top is the one git reports.
  const auto member_file = outer / "crates/member/src/lib.rs";
  // Walking up from crates/member/src, the marker in crates/member is met first, but outer has one
  // too and is the repository top, so outer wins.
  EXPECT_EQ(Translator::workspace_root_for(rust, member_file), fs::path(git_top(member_file.parent_path())));
  const auto inner_file = inner / "src/deep/mod.rs";
  // Both inner/src and inner carry a marker, and inner wins as the outer of the two. The walk
  // stops at that repository's top, so the marker in outer plays no part.
  EXPECT_EQ(Translator::workspace_root_for(rust, inner_file), fs::path(git_top(inner_file.parent_path())));
  EXPECT_EQ(Translator::workspace_root_for(rust, inner / "src"), inner);  // a folder is its own start
}

// A relative path is taken from the working folder: the walk goes above it as for an absolute path.
TEST(WorkspaceRoot, RelativePathsWalkFromTheWorkingFolder) {
  TempDir dir;
  dir.write(".git/HEAD", "");
  dir.write("project.toml", "");
  dir.write("app/sub/main.py", "");
  // The working folder belongs to the whole process, so it is saved here and put back before the
  // result is compared.
  const auto saved = fs::current_path();
  fs::current_path(dir.path() / "app");
  const auto python = server("python", {"py"}, std::vector<std::string>{"*.toml"});
  // The walk goes through app/sub and app without a match and finds project.toml one level above
  // the working folder. The marker is a glob, so this also shows that patterns work during the
  // walk.
  const auto root = Translator::workspace_root_for(python, "sub/main.py");
  fs::current_path(saved);
  EXPECT_EQ(root, dir.path());
}

TEST(WorkspaceRoot, FallbacksAndLimits) {
  TempDir dir;
  dir.write("repo/.git", "gitdir: elsewhere\n");  // a file named .git counts too
  dir.write("repo/Cargo.toml", "");
  dir.write("repo/app/main.py", "");
  dir.write("plain/main.rs", "");
  const auto rust = server("rust", {"rs"}, std::vector<std::string>{"Cargo.toml"});
  const auto python = server("python", {"py"}, std::vector<std::string>{"pyproject.toml"});
  const auto scala = server("scala", {"scala"}, std::vector<std::string>{"build.sbt"});
  const auto unmarked = server("c", {"c"});
  EXPECT_EQ(Translator::workspace_root_for(rust, dir.path() / "repo/app/main.py"), dir.path() / "repo");
  // No pyproject.toml exists from app up to the repository top, and the answer here is the file's
  // own folder.
  EXPECT_EQ(Translator::workspace_root_for(python, dir.path() / "repo/app/main.py"), dir.path() / "repo/app");
  // Here there is neither a marker nor a repository on the way up, and no root is given at all.
  // The scala case below gets the same answer for a file that does not exist.
  EXPECT_EQ(Translator::workspace_root_for(rust, dir.path() / "plain/main.rs"), std::nullopt);
  EXPECT_EQ(Translator::workspace_root_for(scala, dir.path() / "plain/x.scala"), std::nullopt);
  // Without markers there is nothing to search for, so the file's own folder is the root.
  EXPECT_EQ(Translator::workspace_root_for(unmarked, dir.path() / "plain/main.rs"), dir.path() / "plain");
  EXPECT_EQ(Translator::workspace_root_for(unmarked, "/"), std::nullopt);

  // 100 levels without a repository: the file's folder and its next 63 ancestors are candidates.
  fs::path deep = dir.path() / "deep";
  std::vector<fs::path> levels;
  // The append changes deep in place and a copy is stored, so levels[i] lies i + 1 folders below
  // "deep" and levels[99] is the innermost.
  for (int i = 0; i < 100; ++i) levels.push_back(deep /= "d");
  // The path is made relative to the temporary folder, as in the other write calls, and the full
  // path is kept for the look-ups.
  const auto file = dir.write(fs::relative(levels.back() / "f.rs", dir.path()), "");
  dir.write(fs::relative(levels[36] / "Cargo.toml", dir.path()), "");  // the 64th candidate
  // The file's folder, levels[99], is candidate 1, so candidate n is levels[100 - n]. The 64th is
  // therefore levels[36] and the 65th is levels[35].
  EXPECT_EQ(Translator::workspace_root_for(rust, file), levels[36]);
  // The reachable marker has to go first; otherwise it would hide whether the one further up is
  // ignored.
  fs::remove(levels[36] / "Cargo.toml");
  dir.write(fs::relative(levels[35] / "Cargo.toml", dir.path()), "");  // the 65th: out of reach
  EXPECT_EQ(Translator::workspace_root_for(rust, file), std::nullopt);
}

}  // namespace
}  // namespace larkspindle::lsp
