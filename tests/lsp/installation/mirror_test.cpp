#include "lsp/installation/mirror.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "lsp/installation/installation_support.hpp"

namespace larkspindle::lsp::installation {
namespace {

using namespace testing;
using larkspindle::testing::LogCapture;
using larkspindle::testing::ScopedEnv;

registry::ServerInfo server_named(std::string id) {
  registry::ServerInfo server;
  server.id = std::move(id);
  server.name = "Pyright";
  return server;
}

// A mirror folder: the platform folder with a manifest and its archives.
struct MirrorLayout {
  fs::path platform_dir() const { return root.path() / "linux-x86_64"; }
  fs::path add(const fs::path& archive, const std::string& name) const {
    const auto target = platform_dir() / name;
    fs::create_directories(target.parent_path());
    fs::copy_file(archive, target, fs::copy_options::overwrite_existing);
    return target;
  }
  void manifest(const std::string& text) const { root.write("linux-x86_64/manifest-linux-x86_64.json", text); }
  // A manifest listing one server.
  void manifest_for(const std::string& id, const std::string& filename, const std::string& sha256,
                    const std::string& platform = "linux-x86_64") const {
    manifest(R"({"platform":")" + platform + R"(","generated":"2026-12-01","servers":{")" + id + R"(":{"filename":")" +
             filename + R"(","sha256":")" + sha256 + R"(","version":"1.1.350"}}})");
  }
  t::TempDir root;
};

struct MirrorAt {
  explicit MirrorAt(std::string base) : env("LARKSPINDLE_LSP_MIRROR_URL", std::move(base)) {}
  ScopedEnv env;
};

TEST(ManifestTest, ReadsRecordsStrictlyAndMapsLeniently) {
  auto parsed = parse_platform_manifest(
      R"({"platform":"linux-x86_64","servers":{"a":{"filename":"x.zip","sha256":"00","extra":1},)"
      R"("a":{"filename":"y.zip","sha256":"11","size_bytes":5}},"other":[1]})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->generated, "");
  ASSERT_EQ(parsed->servers.size(), 1u);
  EXPECT_EQ(parsed->servers.at("a").filename, "y.zip");  // a repeated id: the later entry
  EXPECT_EQ(parsed->servers.at("a").size_bytes, 5u);
  struct Case {
    std::string text;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"servers":{}})", "missing field `platform`"},
           {R"({"platform":""})", "missing field `servers`"},
           {R"({"platform":"","servers":{"a":{"sha256":"00"}}})", "missing field `filename`"},
           {R"({"platform":"","servers":{"a":{"filename":"x"}}})", "missing field `sha256`"},
           {R"({"platform":"","platform":"","servers":{}})", "duplicate field `platform`"},
           {R"({"platform":"","servers":{"a":{"filename":"x","filename":"y","sha256":"0"}}})",
            "duplicate field `filename`"},
           {R"([1])", "invalid type: sequence, expected struct PlatformManifest"},
           {R"({"platform":"","servers":{"a":[]}})", "invalid type: sequence, expected struct ManifestEntry"},
           {R"({"platform":7,"servers":{}})", "invalid type: integer, expected a string"},
       }) {
    const auto result = parse_platform_manifest(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
  EXPECT_FALSE(parse_platform_manifest(R"({"platform":"","servers":{}} x)"));
}

TEST(MirrorTest, InstallsThePinnedTreeFromATarGzOverHttpsAndFetchesTheManifestOnce) {
  MirrorLayout mirror;
  const auto archive = mirror.add(pyright_archives().tar_gz, "pyright-1.1.350.tar.gz");
  mirror.manifest_for("pyright", "pyright-1.1.350.tar.gz", sha256_of(archive));
  TestServer server(mirror.root.path(), /*tls=*/true);
  TrustTestCa trust;
  MirrorAt at(server.url());
  ManifestCache cache;
  LogCapture logs;
  t::TempDir dir;
  const auto result = download_from_mirror(server_named("pyright"), dir.path(), nullptr, cache);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(*result, dir.path());
  EXPECT_TRUE(same_tree(pinned_pyright(), dir.path() / "pyright"));
  EXPECT_FALSE(fs::exists(dir.path() / "pyright-1.1.350.tar.gz"));
  EXPECT_TRUE(logs.contains("LSP manifest loaded: 1 servers for linux-x86_64 (generated: 2026-12-01)"));
  EXPECT_TRUE(logs.contains("Successfully downloaded pyright from mirror"));

  // The cached manifest serves the next install; the mirror's newer manifest is not seen.
  mirror.manifest("{}");
  t::TempDir again;
  ASSERT_TRUE(download_from_mirror(server_named("pyright"), again.path(), nullptr, cache));
  const std::vector<std::string> expected = {
      "GET /linux-x86_64/manifest-linux-x86_64.json -",
      "HEAD /linux-x86_64/pyright-1.1.350.tar.gz -",
      "GET /linux-x86_64/pyright-1.1.350.tar.gz larkspindle-lsp-manager",
      "HEAD /linux-x86_64/pyright-1.1.350.tar.gz -",
      "GET /linux-x86_64/pyright-1.1.350.tar.gz larkspindle-lsp-manager",
  };
  EXPECT_EQ(server.requests(), expected);
}

TEST(MirrorTest, AZipArchiveKeepsItsExecutablesExecutable) {
  MirrorLayout mirror;
  const auto archive = mirror.add(pyright_archives().zip, "sub/pyright.zip");
  mirror.manifest_for("pyright", "sub/pyright.zip", sha256_of(archive));
  TestServer server(mirror.root.path());
  MirrorAt at(server.url());
  ManifestCache cache;
  t::TempDir dir;
  const auto result = download_from_mirror(server_named("pyright"), dir.path(), nullptr, cache);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_TRUE(same_tree(pinned_pyright(), dir.path() / "pyright"));
  EXPECT_EQ(mode_of(dir.path() / "pyright/langserver.index.js"), 0755u);
  EXPECT_EQ(mode_of(dir.path() / "pyright/package.json"), 0644u);
  EXPECT_FALSE(fs::exists(dir.path() / "pyright.zip"));
}

TEST(MirrorTest, FailuresGiveTheTiersMessagesAndLeaveNoArchive) {
  const auto tgz = pyright_archives().tar_gz;
  struct Case {
    std::string name;
    std::function<void(const MirrorLayout&)> layout;
    std::string message;
    std::string log;                // a line that must have been logged
    std::vector<std::string> left;  // names left in the server's folder
  };
  const std::string not_found = "Server 'pyright' not found in mirror manifest (platform: linux-x86_64)";
  const std::vector<Case> cases = {
      {"no manifest", [](const MirrorLayout&) {}, not_found, "LSP manifest HTTP 404 Not Found: ", {}},
      {"another platform",
       [&](const MirrorLayout& m) {
         m.manifest_for("pyright", "p.tar.gz", sha256_of(m.add(tgz, "p.tar.gz")), "macos-x86_64");
       },
       not_found,
       "LSP manifest platform mismatch: manifest declares 'macos-x86_64', expected 'linux-x86_64'",
       {}},
      {"entry without sha256",
       [](const MirrorLayout& m) { m.manifest(R"({"platform":"","servers":{"pyright":{"filename":"p.tar.gz"}}})"); },
       not_found,
       "Failed to parse LSP manifest from ",
       {}},
      {"server not listed", [](const MirrorLayout& m) { m.manifest_for("clangd", "c.zip", "00"); }, not_found, "", {}},
      {"archive missing",
       [](const MirrorLayout& m) { m.manifest_for("pyright", "gone.tar.gz", "00"); },
       "Package not found on mirror",
       "Mirror returned 404 Not Found for pyright",
       {}},
      {"wrong digest",
       [&](const MirrorLayout& m) {
         m.add(tgz, "p.tar.gz");
         m.manifest_for("pyright", "p.tar.gz", std::string(64, 'a'));
       },
       "Checksum verification failed: checksum mismatch: expected " + std::string(64, 'a') + ", got " + sha256_of(tgz),
       "",
       {}},
      {"not a tar.gz",  // the unpacker fails: neither the archive nor anything unpacked stays
       [&](const MirrorLayout& m) {
         const auto zip = m.add(pyright_archives().zip, "p.tar.xz");
         m.manifest_for("pyright", "p.tar.xz", sha256_of(zip));
       },
       "",
       "",
       {}},
  };
  for (const auto& c : cases) {
    MirrorLayout mirror;
    c.layout(mirror);
    TestServer server(mirror.root.path());
    MirrorAt at(server.url());
    ManifestCache cache;
    LogCapture logs;
    t::TempDir dir;
    const auto result = download_from_mirror(server_named("pyright"), dir.path(), nullptr, cache);
    ASSERT_FALSE(result) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message(), c.message) << c.name;
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.contains(c.log)) << c.name << "\n" << logs.text();
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, c.left) << c.name;
    if (c.name == "another platform") {
      EXPECT_EQ(cache.get(), nullptr);
    }
  }
}

TEST(MirrorTest, PlainHttpIsRefusedUnlessLoopbackAndAnUnreachableMirrorIsNotFound) {
  ManifestCache cache;
  t::TempDir dir;
  {
    MirrorAt at("http://192.0.2.1/lsp-servers");
    LogCapture logs;
    const auto result = download_from_mirror(server_named("pyright"), dir.path(), nullptr, cache);
    ASSERT_FALSE(result);
    EXPECT_TRUE(
        logs.contains("Refusing plain-HTTP mirror address http://192.0.2.1/lsp-servers/linux-x86_64/"
                      "manifest-linux-x86_64.json: use HTTPS or a loopback address"));
  }
  {
    MirrorAt at("http://127.0.0.1:9");
    LogCapture logs;
    const auto result = download_from_mirror(server_named("pyright"), dir.path(), nullptr, cache);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Server 'pyright' not found in mirror manifest (platform: linux-x86_64)");
    EXPECT_TRUE(
        logs.contains("Failed to fetch LSP manifest from http://127.0.0.1:9/linux-x86_64/manifest-linux-x86_64.json"));
  }
  // A manifest already cached from a good mirror does not let a later plain-HTTP base through.
  auto manifest = std::make_shared<PlatformManifest>();
  manifest->servers["pyright"] = {"p.tar.gz", "00", "", 0};
  cache.store(manifest);
  MirrorAt at("http://192.0.2.1/lsp-servers");
  const auto result = download_from_mirror(server_named("pyright"), dir.path(), nullptr, cache);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Refusing plain-HTTP mirror address http://192.0.2.1/lsp-servers/linux-x86_64/"
            "p.tar.gz: use HTTPS or a loopback address");
}

// The address with "user:SECRET@" after its scheme.
std::string with_credentials(const std::string& url) {
  const auto authority = url.find("://") + 3;
  return url.substr(0, authority) + "user:SECRET@" + url.substr(authority);
}

TEST(MirrorTest, NoLogLineOrMessageShowsTheMirrorsCredentials) {
  const auto tgz = pyright_archives().tar_gz;
  const struct {
    std::string name;
    std::function<void(const MirrorLayout&)> layout;
    std::string logged;  // a line that names the address, as shown
  } cases[] = {
      {"installed", [&](const MirrorLayout& m) { m.manifest_for("pyright", "p.tar.gz", sha256_of(m.add(tgz, "p.tar.gz"))); },
       "Mirror URL for pyright: {}/linux-x86_64/p.tar.gz"},
      {"unreadable manifest", [](const MirrorLayout& m) { m.manifest("{"); },
       "[warning] larkspindle_lsp::installation::mirror: Failed to parse LSP manifest from "
       "{}/linux-x86_64/manifest-linux-x86_64.json"},
      {"no manifest", [](const MirrorLayout&) {}, "LSP manifest HTTP 404 Not Found: {}/linux-x86_64/"},
      {"archive missing", [](const MirrorLayout& m) { m.manifest_for("pyright", "gone.tar.gz", "00"); },
       "Mirror URL for pyright: {}/linux-x86_64/gone.tar.gz"},
  };
  for (const auto& c : cases) {
    MirrorLayout mirror;
    c.layout(mirror);
    TestServer server(mirror.root.path());
    MirrorAt at(with_credentials(server.url()));
    ManifestCache cache;
    LogCapture logs;
    t::TempDir dir;
    const auto result = download_from_mirror(server_named("pyright"), dir.path(), nullptr, cache);
    const std::string shown = logs.text() + (result ? std::string() : result.error().chain());
    EXPECT_EQ(shown.find("SECRET"), std::string::npos) << c.name << "\n" << shown;
    EXPECT_TRUE(logs.contains(fmt::format(fmt::runtime(c.logged), server.url()))) << c.name << "\n" << shown;
  }
  // Queries and fragments go too, in the plain-HTTP refusal and the download's own error.
  {
    MirrorAt at("http://user:SECRET@192.0.2.1/lsp-servers?token=SECRET#SECRET");
    ManifestCache cache;
    LogCapture logs;
    t::TempDir dir;
    const auto result = download_from_mirror(server_named("pyright"), dir.path(), nullptr, cache);
    ASSERT_FALSE(result);
    EXPECT_EQ(logs.text().find("SECRET"), std::string::npos) << logs.text();
    EXPECT_TRUE(logs.contains("Refusing plain-HTTP mirror address http://192.0.2.1/lsp-servers: use HTTPS"))
        << logs.text();
  }
  t::TempDir dir;
  const auto failed = download_file("http://user:SECRET@127.0.0.1:9/a.tar.gz?token=SECRET", dir.path() / "a", nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Failed to download from http://127.0.0.1:9/a.tar.gz");
  EXPECT_EQ(failed.error().chain().find("SECRET"), std::string::npos) << failed.error().chain();
}

TEST(MirrorTest, TheBaseIsUsedVerbatim) {
  MirrorAt at("https://mirror.example/lsp-servers/");
  EXPECT_EQ(mirror_platform_url(), "https://mirror.example/lsp-servers//linux-x86_64");
  ScopedEnv unset("LARKSPINDLE_LSP_MIRROR_URL", std::nullopt);
  EXPECT_EQ(mirror_platform_url(), std::string(kDefaultMirrorBase) + "/linux-x86_64");
}

}  // namespace
}  // namespace larkspindle::lsp::installation
