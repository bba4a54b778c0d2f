#include "lsp/installation/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "lsp/client/async.hpp"
#include "lsp/client/server.hpp"
#include "lsp/installation/installation_support.hpp"
#include "lsp/manager/prerequisites.hpp"
#include "lsp/manager/resolver.hpp"

namespace larkspindle::lsp::installation {
namespace {

using namespace testing;
using larkspindle::testing::LogCapture;
using larkspindle::testing::ScopedEnv;
using registry::SourceType;

struct Completions : DownloadProgress {
  void on_complete() override { ++completed; }
  int completed = 0;
};

registry::ServerInfo entry(SourceType type, std::optional<std::string> package, std::optional<std::string> version) {
  registry::ServerInfo info;
  info.id = "some-server";
  info.name = "Some Server";
  info.source.type = type;
  info.source.package = std::move(package);
  info.source.version = std::move(version);
  return info;
}

// Package managers replaced by scripts that record their arguments, working folder, standard input
// and environment, then exit with $FAKE_STATUS after writing $FAKE_STDERR to standard error.
struct FakeManagers {
  explicit FakeManagers(std::vector<std::string> programs = {"npm", "pip3", "pip", "go", "dotnet", "gem", "cs"}) {
    for (const auto& program : programs) {
      const auto path =
          bin.write(program,
                    "#!/bin/sh\n"
                    "{ echo \"cwd=$(pwd)\"; echo \"stdin=$(/usr/bin/readlink /proc/self/fd/0)\";\n"
                    "  for v in GOPATH GOBIN GEM_HOME INHERITED; do eval \"echo $v=\\${$v-unset}\"; done;\n"
                    "  for a in \"$@\"; do echo \"arg=$a\"; done; } > \"$RECORD_DIR/$(/usr/bin/basename $0)\"\n"
                    "printf '%s' \"$FAKE_STDERR\" >&2\n"
                    "exit ${FAKE_STATUS:-0}\n");
      ::chmod(path.c_str(), 0755);
    }
  }
  // The record of `program`'s run, or empty when it did not run.
  std::vector<std::string> record(const std::string& program) const {
    std::vector<std::string> lines;
    std::ifstream in(records.path() / program);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  t::TempDir bin;
  t::TempDir records;
  ScopedEnv path{"PATH", bin.path().string()};
  ScopedEnv record_dir{"RECORD_DIR", records.path().string()};
  ScopedEnv inherited{"INHERITED", "yes"};
  ScopedEnv mirror{"LARKSPINDLE_LSP_MIRROR_URL", "http://127.0.0.1:9"};
};

std::vector<std::string> expected_record(const fs::path& cwd, std::vector<std::string> env,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> lines = {"cwd=" + cwd.string(), "stdin=/dev/null"};
  lines.insert(lines.end(), env.begin(), env.end());
  for (const auto& arg : args) lines.push_back("arg=" + arg);
  return lines;
}

TEST(PackageManagerTest, EachRunsWithItsExactArgumentsEnvironmentAndFolder) {
  const auto here = fs::current_path();
  const std::vector<std::string> plain_env = {"GOPATH=unset", "GOBIN=unset", "GEM_HOME=unset", "INHERITED=yes"};
  struct Case {
    SourceType type;
    std::optional<std::string> package;
    std::optional<std::string> version;
    std::string program;
    std::function<std::vector<std::string>(const fs::path& dir)> record;
  };
  const std::vector<Case> cases = {
      {SourceType::Npm, "pyright", "1.1.350", "npm",
       [&](const fs::path& d) {
         return expected_record(d, plain_env, {"install", "--production", "--no-package-lock"});
       }},
      {SourceType::Pip, "python-lsp-server", std::nullopt, "pip3",
       [&](const fs::path& d) {
         return expected_record(here, plain_env, {"install", "--target", d.string(), "python-lsp-server==latest"});
       }},
      {SourceType::GoInstall, "golang.org/x/tools/gopls@v0.15.0", "0.15.0", "go",
       [&](const fs::path& d) {
         return expected_record(
             here, {"GOPATH=" + (d / "go").string(), "GOBIN=" + d.string(), "GEM_HOME=unset", "INHERITED=yes"},
             {"install", "golang.org/x/tools/gopls@v0.15.0"});
       }},
      {SourceType::DotnetTool, "csharp-ls", "0.11.0", "dotnet",
       [&](const fs::path& d) {
         return expected_record(
             here, plain_env,
             {"tool", "install", "--tool-path", (d / "tools").string(), "--version", "0.11.0", "csharp-ls"});
       }},
      {SourceType::Gem, "ruby-lsp", std::nullopt, "gem",
       [&](const fs::path& d) {
         return expected_record(here,
                                {"GOPATH=unset", "GOBIN=unset", "GEM_HOME=" + (d / "gems").string(), "INHERITED=yes"},
                                {"install", "--install-dir", (d / "gems").string(), "--bindir", d.string(), "--version",
                                 "latest", "--no-document", "ruby-lsp"});
       }},
      {SourceType::Coursier, "org.scalameta:metals_2.13:1.2.0", std::nullopt, "cs",
       [&](const fs::path& d) {
         return expected_record(here, plain_env,
                                {"install", "--install-dir", d.string(), "org.scalameta:metals_2.13:1.2.0:latest"});
       }},
  };
  for (const auto& c : cases) {
    FakeManagers fakes;
    t::TempDir dir;
    Completions progress;
    ManifestCache cache;
    const auto result = download_server(entry(c.type, c.package, c.version), dir.path(), &progress, cache);
    ASSERT_TRUE(result) << c.program << ": " << result.error().chain();
    EXPECT_EQ(*result, dir.path());
    EXPECT_EQ(fakes.record(c.program), c.record(dir.path())) << c.program;
    EXPECT_EQ(progress.completed, 1) << c.program;
    if (c.type == SourceType::DotnetTool) {
      EXPECT_TRUE(fs::is_directory(dir.path() / "tools"));
    }
    if (c.type == SourceType::Gem) {
      EXPECT_TRUE(fs::is_directory(dir.path() / "gems"));
    }
  }
}

TEST(PackageManagerTest, TheNpmPackageFileIsOneCompactLine) {
  FakeManagers fakes;
  t::TempDir dir;
  ManifestCache cache;
  ASSERT_TRUE(download_server(entry(SourceType::Npm, "pyright", "1.1.350"), dir.path(), nullptr, cache));
  EXPECT_EQ(t::read_file(dir.path() / "package.json"),
            R"({"name":"lsp-install","version":"1.0.0","dependencies":{"pyright":"1.1.350"}})");
  ASSERT_TRUE(download_server(entry(SourceType::Npm, "pyright", std::nullopt), dir.path(), nullptr, cache));
  EXPECT_EQ(t::read_file(dir.path() / "package.json"),
            R"({"name":"lsp-install","version":"1.0.0","dependencies":{"pyright":"latest"}})");
}

TEST(PackageManagerTest, PipFallsBackToPipAndEveryMissingPieceHasItsMessage) {
  {
    FakeManagers fakes({"pip"});
    t::TempDir dir;
    ManifestCache cache;
    ASSERT_TRUE(download_server(entry(SourceType::Pip, "pkg", "1"), dir.path(), nullptr, cache));
    EXPECT_FALSE(fakes.record("pip").empty());
  }
  struct Case {
    SourceType type;
    std::optional<std::string> package;
    std::vector<std::string> programs;  // on PATH
    std::string message;
  };
  const std::vector<Case> cases = {
      {SourceType::Pip, "pkg", {"npm"}, "pip not found"},
      {SourceType::Coursier,
       "pkg",
       {"npm"},
       "Coursier (cs) not found. Please install it from https://get-coursier.io/docs/cli-installation"},
      {SourceType::Npm, std::nullopt, {"npm"}, "NPM source missing package name"},
      {SourceType::Pip, std::nullopt, {"pip3"}, "Pip source missing package name"},
      {SourceType::GoInstall, std::nullopt, {"go"}, "Go source missing package name"},
      {SourceType::DotnetTool, std::nullopt, {"dotnet"}, ".NET source missing package name"},
      {SourceType::Gem, std::nullopt, {"gem"}, "Gem source missing package name"},
      {SourceType::Coursier, std::nullopt, {"cs"}, "Coursier source missing package name"},
      {SourceType::Npm, "pkg", {}, "Failed to run npm install"},
      {SourceType::GoInstall, "pkg", {}, "Failed to run go install"},
      {SourceType::DotnetTool, "pkg", {}, "Failed to run dotnet tool install"},
      {SourceType::Gem, "pkg", {}, "Failed to run gem install"},
  };
  for (const auto& c : cases) {
    FakeManagers fakes(c.programs);
    t::TempDir dir;
    ManifestCache cache;
    const auto result = download_server(entry(c.type, c.package, "1"), dir.path(), nullptr, cache);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
    for (const auto& program : c.programs) EXPECT_TRUE(fakes.record(program).empty()) << c.message;
  }
}

TEST(PackageManagerTest, AnUnsuccessfulExitCarriesStandardErrorUnchanged) {
  struct Case {
    SourceType type;
    std::string status;
    std::string err;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{SourceType::Npm, "1", "", "npm install failed: "},
                                         {SourceType::Pip, "2", " broken {x}\n", "pip install failed:  broken {x}\n"},
                                         {SourceType::GoInstall, "1", "no go", "go install failed: no go"},
                                         {SourceType::DotnetTool, "3", "e", "dotnet tool install failed: e"},
                                         {SourceType::Gem, "1", "e", "gem install failed: e"},
                                         {SourceType::Coursier, "1", "e", "Coursier install failed: e"}}) {
    FakeManagers fakes;
    ScopedEnv status("FAKE_STATUS", c.status);
    ScopedEnv err("FAKE_STDERR", c.err);
    t::TempDir dir;
    Completions progress;
    ManifestCache cache;
    const auto result = download_server(entry(c.type, "pkg", "1"), dir.path(), &progress, cache);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(progress.completed, 0);
  }
}

TEST(InstallTiersTest, AMirrorSuccessEndsTheInstallAndASystemSourceInstallsNothing) {
  t::TempDir mirror_root;
  const auto archive = mirror_root.path() / "linux-x86_64/p.tar.gz";
  fs::create_directories(archive.parent_path());
  make_archive("gz", archive);  // any content: the mirror only checks the digest before unpacking
  FakeManagers fakes;
  t::TempDir dir;
  ManifestCache cache;
  {
    t::TempDir files;
    const auto tgz = files.path() / "layout.tar.gz";
    make_archive("tar-layout", tgz);
    fs::copy_file(tgz, archive, fs::copy_options::overwrite_existing);
    mirror_root.write("linux-x86_64/manifest-linux-x86_64.json",
                      R"({"platform":"linux-x86_64","servers":{"some-server":{"filename":"p.tar.gz","sha256":")" +
                          sha256_of(archive) + R"("}}})");
    TestServer server(mirror_root.path());
    ScopedEnv at("LARKSPINDLE_LSP_MIRROR_URL", server.url());
    Completions progress;
    const auto result = download_server(entry(SourceType::Npm, "pyright", "1"), dir.path(), &progress, cache);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(progress.completed, 1);
    EXPECT_TRUE(fakes.record("npm").empty());
    EXPECT_TRUE(fs::exists(dir.path() / "lib/tool"));
  }
  ManifestCache empty;
  LogCapture logs;
  Completions progress;
  t::TempDir other;
  ASSERT_TRUE(download_server(entry(SourceType::System, std::nullopt, std::nullopt), other.path(), &progress, empty));
  EXPECT_EQ(progress.completed, 0);
  EXPECT_TRUE(
      logs.contains("Mirror download failed for Some Server: Server 'some-server' not found in mirror manifest "
                    "(platform: linux-x86_64). Falling back to original source."));
  EXPECT_TRUE(fs::is_empty(other.path()));
  // The GitHub source is tier 2's for its type.
  EXPECT_EQ(download_server(entry(SourceType::GithubRelease, std::nullopt, std::nullopt), other.path(), nullptr, empty)
                .error()
                .message(),
            "GitHub release source missing repo");
}

TEST(DirectDownloadTest, FillsTheUrlRequiresADigestAndUnpacksOnlyArchives) {
  t::TempDir files;
  const auto tgz = files.path() / "tool-1.2-linux-x86_64-unknown-linux-gnu.tar.gz";
  make_archive("tar-layout", tgz);
  fs::copy_file(tgz, files.path() / "tool.tgz");
  files.write("tool{timestamp}", "plain\n");
  TestServer server(files.path());
  const auto source = [&](std::string url, std::optional<std::string> sha256) {
    auto info = entry(SourceType::Download, std::nullopt, "1.2");
    info.source.url = std::move(url);
    info.source.expected_sha256 = std::move(sha256);
    return info;
  };
  {
    t::TempDir dir;
    ASSERT_TRUE(download_direct(source(server.url("/tool-{version}-{platform}-{arch}-{os}.tar.gz"), sha256_of(tgz)),
                                dir.path(), nullptr));
    EXPECT_TRUE(fs::exists(dir.path() / "lib/tool"));
    EXPECT_FALSE(fs::exists(dir.path() / tgz.filename()));
  }
  {
    t::TempDir dir;
    ASSERT_TRUE(download_direct(source(server.url("/tool.tgz"), sha256_of(tgz)), dir.path(), nullptr));
    EXPECT_EQ(sha256_of(dir.path() / "tool.tgz"), sha256_of(tgz));
    EXPECT_FALSE(fs::exists(dir.path() / "lib"));
  }
  {
    t::TempDir dir;
    const auto result = download_direct(source(server.url("/tool{timestamp}"), std::nullopt), dir.path(), nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Tier-2 download aborted for 'Some Server': no expected_sha256 configured. This binary would be executed "
              "without integrity verification. Add an expected_sha256 to registry.json for this server.");
    EXPECT_EQ(t::read_file(dir.path() / "tool{timestamp}"), "plain\n");
    EXPECT_EQ(server.requests().back(), "GET /tool{timestamp} larkspindle-lsp-manager");
  }
  t::TempDir dir;
  EXPECT_EQ(
      download_direct(entry(SourceType::Download, std::nullopt, std::nullopt), dir.path(), nullptr).error().message(),
      "Direct download source missing URL");
  EXPECT_FALSE(download_direct(source(server.url("/"), std::string(64, '0')), dir.path(), nullptr));
}

// The real npm against a loopback registry serving the pinned packages.
TEST(NpmInstallTest, PinnedServersInstallFromALoopbackRegistryAndPyrightInitialises) {
  const auto modules = pinned_pyright().parent_path();
  if (!find_on_path("npm") || !find_on_path("node") || !fs::exists(modules / "typescript-language-server"))
    GTEST_SKIP() << "npm, node or the test packages missing";
  t::TempDir registry;
  TestServer server(registry.path());
  const auto made =
      t::run_process({"/usr/bin/python3", helper("make_registry.py").string(), registry.path().string(), server.url(),
                      pinned_pyright().string(), (modules / "typescript-language-server").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  t::TempDir cache_dir;
  t::TempDir root;
  ScopedEnv npm_registry("npm_config_registry", server.url() + "/");
  ScopedEnv npm_cache("npm_config_cache", cache_dir.path().string());
  ScopedEnv notifier("npm_config_update_notifier", "false");
  ScopedEnv audit("npm_config_audit", "false");
  ScopedEnv fund("npm_config_fund", "false");
  ScopedEnv mirror("LARKSPINDLE_LSP_MIRROR_URL", "http://127.0.0.1:9");
  auto manager = LspManager::with_install_dir(root.path());
  ASSERT_TRUE(manager);
  for (const auto* id : {"pyright", "typescript-language-server"}) {
    const auto installed = install_server(*manager, id);
    ASSERT_TRUE(installed) << id << ": " << installed.error().chain();
    EXPECT_TRUE(manager->is_installed(id));
  }
  EXPECT_EQ(t::read_file(root.path() / "pyright/.version"), "1.1.350");
  EXPECT_TRUE(same_tree(pinned_pyright(), root.path() / "pyright/node_modules/pyright"));

  const auto failed = install_server(*manager, "bash-language-server");
  ASSERT_FALSE(failed);
  // npm's own standard error, warnings and all.
  const auto& text = failed.error().message();
  EXPECT_TRUE(text.starts_with("npm install failed: ")) << text;
  EXPECT_NE(text.find("npm error code E404"), std::string::npos) << text;
  EXPECT_NE(text.find("bash-language-server@5.3.0"), std::string::npos) << text;
  EXPECT_FALSE(manager->is_installed("bash-language-server"));
  EXPECT_EQ(install_server(*manager, "nope").error().message(), "Unknown server: nope");

  const LspResolver resolver(root.path(), root.path() / "no-bundle");
  for (const auto* id : {"pyright", "typescript-language-server"})
    EXPECT_EQ(resolver.resolve(id)->source.kind, LspSource::Kind::Installed) << id;
  const auto pyright = resolver.resolve("pyright");
  t::TempDir project;
  project.write("main.py", "x = 1\n");
  async::Runtime runtime;
  auto started = runtime.block_on(LspServer::spawn(pyright->config, project.path()));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_TRUE(started->capabilities().contains("textDocumentSync"));
  EXPECT_TRUE(runtime.block_on(LspServer::shutdown(std::move(*started))));
}

}  // namespace
}  // namespace larkspindle::lsp::installation
