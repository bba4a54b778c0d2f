/*
 * Checks the GitHub install path from its pure steps up to whole downloads. The first tests give
 * literal input to the repository check, the release validation, the JSON reader and the pattern
 * filler. The later ones use FakeGitHub: release() writes the JSON answer and the asset files
 * under one served folder, an environment variable points the lookup there, and
 * download_github_release then looks up, picks, fetches, verifies and unpacks. Where a table test
 * compares the files left in the install folder, each row gets its own FakeGitHub, so leftovers of
 * one cannot satisfy the next.
 */
#include "lsp/installation/github.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lsp/installation/installation_support.hpp"

namespace larkspindle::lsp::installation {
namespace {

using namespace testing;
using larkspindle::testing::ScopedEnv;
using nlohmann::json;

TEST(GitHubRepositoryTest, OnlyTwoPartsOfLettersDigitsHyphensAndUnderscoresPass) {
  const std::string expected = "Invalid repository format: expected 'owner/repo'";
  struct Case {
    std::optional<std::string> repo;
    std::string error;  // empty: passes
  };
  // The length limit holds per component: 39 characters pass and 40 fail. The line break row has
  // no slash either, yet gets the short message, so control characters are looked for before the
  // split at the slash. The explicit length 4 keeps the NUL, since a plain literal would end at
  // a/b. In the last row both halves are wrong, and the owner's dot is reported rather than the
  // 40-letter name.
  const std::vector<Case> cases = {
      {"owner/my_repo-2", ""},
      {std::string(39, 'o') + "/r", ""},
      {"\xc3\xa9l\xc3\xa8ve/d\xc3\xa9p\xc3\xb4t", ""},  // letters with accents
      {std::nullopt, "GitHub release source missing repo"},
      {"", expected},
      {"owner", expected},
      {"/owner/repo", expected},
      {"owner/", expected},
      {"a//b", expected},
      {"owner/repo/extra", expected},
      {"own\ner", "Invalid repository format"},
      {std::string("a/b\0", 4), "Invalid repository format"},
      {std::string(40, 'o') + "/r", "Invalid repository component length"},
      {"owner/my.repo", "Invalid repository component characters"},
      {"my.owner/" + std::string(40, 'r'), "Invalid repository component characters"},
  };
  for (const auto& c : cases) {
    const auto result = check_repository(c.repo);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << *c.repo << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << c.repo.value_or("(none)");
      EXPECT_EQ(result.error().message(), c.error) << c.repo.value_or("(none)");
    }
  }
}

TEST(GitHubReleaseTest, ValidationTakesTheFirstBrokenRuleAtItsBoundaries) {
  const GitHubAsset good{"tool.zip", "https://github.com/o/r/releases/download/v1/tool.zip", 10};
  const auto with = [&](std::string tag, std::vector<GitHubAsset> assets) {
    return GitHubRelease{std::move(tag), std::move(assets)};
  };
  const auto asset = [&](std::string name, std::string url, std::uint64_t size) {
    return GitHubAsset{std::move(name), std::move(url), size};
  };
  struct Case {
    GitHubRelease release;
    std::string error;
  };
  const std::vector<Case> cases = {
      {with("1.2.3-rc_1", {good}), ""},
      {with(std::string(100, 't'), {}), ""},
      {with("v1", std::vector<GitHubAsset>(100, good)), ""},
      {with("v1", {asset(std::string(256, 'n'), good.browser_download_url, MAX_DOWNLOAD_BYTES)}), ""},
      {with("v1", {asset("n", "https://" + std::string(2040, 'u'), 0)}), ""},
      {with("", {}), "Invalid release: empty tag name"},
      {with(std::string(101, 't'), {}), "Invalid release: tag name too long"},
      {with("release/1.0", {}), "Invalid release: tag name contains invalid characters"},
      {with("1.0+build", {}), "Invalid release: tag name contains invalid characters"},
      {with("v1", std::vector<GitHubAsset>(101, good)), "Invalid release: too many assets (101)"},
      {with("v1", {good, asset("", good.browser_download_url, 0)}), "Invalid asset: empty name"},
      {with("v1", {asset(std::string(257, 'n'), good.browser_download_url, 0)}), "Invalid asset: name too long"},
      {with("v1", {asset("tool..x.zip", good.browser_download_url, 0)}), "Invalid asset: name contains path traversal"},
      {with("v1", {asset("a\\b", good.browser_download_url, 0)}), "Invalid asset: name contains path traversal"},
      {with("v1", {asset("n", "", 0)}), "Invalid asset: empty download URL"},
      {with("v1", {asset("n", "https://" + std::string(2041, 'u'), 0)}), "Invalid asset: download URL too long"},
      {with("v1", {asset("n", "HTTPS://x/y", 0)}), "Invalid asset: download URL must use HTTPS"},
      {with("v1", {asset("n", "http://x/y", 0)}), "Invalid asset: download URL must use HTTPS"},
      {with("v1", {asset("n", good.browser_download_url, MAX_DOWNLOAD_BYTES + 1)}), "Invalid asset: size exceeds 1GB"},
  };
  for (const auto& c : cases) {
    const auto result = validate_github_release(c.release);
    const auto label = c.release.tag_name.substr(0, 20) + " / " + std::to_string(c.release.assets.size());
    if (c.error.empty()) {
      EXPECT_TRUE(result) << label << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(result.error().message(), c.error) << label;
    }
  }
}

TEST(GitHubReleaseTest, TheAnswerIsReadAsRecordsAndThePatternFillsThreePlaceholders) {
  // The unknown keys id and label are skipped, and the missing size becomes 0 instead of an error.
  const auto release = parse_github_release(
      R"({"tag_name":"v1","id":5,"assets":[{"name":"a","browser_download_url":"https://x/a","label":null}]})");
  ASSERT_TRUE(release) << release.error();
  ASSERT_EQ(release->assets.size(), 1u);
  EXPECT_EQ(release->assets[0].size, 0u);
  EXPECT_TRUE(parse_github_release(R"({"tag_name":"v1"})")->assets.empty());
  EXPECT_EQ(parse_github_release(R"({"message":"Not Found"})").error(), "missing field `tag_name`");
  EXPECT_EQ(parse_github_release(R"({"tag_name":"a","tag_name":"b"})").error(), "duplicate field `tag_name`");
  EXPECT_EQ(parse_github_release(R"({"tag_name":"a","assets":[1]})").error(),
            "invalid type: integer, expected struct GitHubAsset");
  // A number beyond a double was an exception that escaped the reader.
  const auto huge = parse_github_release(R"({"tag_name":"a","id":1e400})");
  // The reader has no use for id, yet its value must still parse.
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("number overflow"), std::string::npos) << huge.error();

  // {arch} gives x86_64, {os} gives unknown-linux-gnu and {platform} gives linux, so these
  // expectations hold for x86-64 Linux. {version} is left as it stands, and such a pattern then
  // matches only a name with those literal characters.
  EXPECT_EQ(fill_asset_pattern("rust-analyzer-{arch}-{os}.gz"), "rust-analyzer-x86_64-unknown-linux-gnu.gz");
  EXPECT_EQ(fill_asset_pattern("clangd-{platform}-{version}.zip"), "clangd-linux-{version}.zip");
}

// A GitHub API and its release downloads on one loopback HTTPS server.
struct FakeGitHub {
  FakeGitHub() : server(root.path(), /*tls=*/true), api("LARKSPINDLE_GITHUB_API_URL", server.url("/api")) {}

  // Publishes files (name, content path) as the latest release of o/r, in that order.
  void release(const std::vector<std::pair<std::string, fs::path>>& assets) const {
    // Starts as an array so that a release without assets is written as [] and not as null.
    json list = json::array();
    for (const auto& [name, file] : assets) {
      root.write("files/" + name, t::read_file(file));
      list.push_back({{"name", name},
                      {"browser_download_url", server.url("/files/" + name)},
                      {"size", fs::file_size(file)},
                      {"content_type", "application/octet-stream"},
                      {"uploader", {{"login", "someone"}}}});
    }
    // The path is the /api base plus what the installer asks for. The surplus keys are ones the
    // reader must skip.
    root.write("api/repos/o/r/releases/latest",
               json{{"tag_name", "2026-12-01"}, {"name", "Release"}, {"draft", false}, {"assets", list}}.dump(2));
  }
  registry::ServerInfo server_with(std::string pattern, std::optional<std::string> sha256) const {
    registry::ServerInfo info;
    info.id = "tool";
    info.name = "Tool Server";
    info.source.type = registry::SourceType::GithubRelease;
    info.source.repo = "o/r";
    info.source.asset_pattern = std::move(pattern);
    info.source.expected_sha256 = std::move(sha256);
    return info;
  }

  // Members are built in this order whatever the constructor lists: the server needs root's path,
  // and api needs the server's port for its URL. trust lets the installer accept the server's test
  // certificate. dir is the install target and lies apart from the served tree.
  t::TempDir root;
  TestServer server;
  TrustTestCa trust;
  ScopedEnv api;
  t::TempDir dir;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GitHubTierTest, InstallsTheChosenAssetByItsEnding) {
  t::TempDir files;
  const auto gz = files.path() / "tool-x86_64-unknown-linux-gnu.gz";
  make_archive("gz", gz);
  const auto plain = files.write("tool-plain", "#!/bin/sh\n");
  struct Case {
    std::string asset;
    fs::path content;
    std::vector<std::string> names;
  };
  // Each ending has its own result: zip and tar.gz leave the folder they hold, a gz leaves one
  // file named without .gz, and the plain file stays under its own name. The exact listing also
  // proves that the archive itself is gone.
  const std::vector<Case> cases = {
      {"pyright.zip", pyright_archives().zip, {"pyright"}},
      {"pyright.tar.gz", pyright_archives().tar_gz, {"pyright"}},
      {"tool-x86_64-unknown-linux-gnu.gz", gz, {"tool-x86_64-unknown-linux-gnu"}},
      {"tool-plain", plain, {"tool-plain"}},
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    // notes.txt comes first, so taking the first asset regardless of the pattern would fail.
    github.release({{"notes.txt", plain}, {c.asset, c.content}});
    const auto result =
        download_github_release(github.server_with(c.asset, sha256_of(c.content)), github.dir.path(), nullptr);
    ASSERT_TRUE(result) << c.asset << ": " << result.error().chain();
    EXPECT_EQ(*result, github.dir.path());
    EXPECT_EQ(names_in(github.dir.path()), c.names) << c.asset;
    EXPECT_EQ(github.server.requests().front(), "GET /api/repos/o/r/releases/latest larkspindle-lsp-manager");
  }
  FakeGitHub github;
  github.release({{"tool-x86_64-unknown-linux-gnu.gz", gz}, {"tool-plain", plain}});
  ASSERT_TRUE(
      download_github_release(github.server_with("tool-{arch}-{os}.gz", sha256_of(gz)), github.dir.path(), nullptr));
  EXPECT_EQ(mode_of(github.dir.path() / "tool-x86_64-unknown-linux-gnu"), 0755u);
  ASSERT_TRUE(download_github_release(github.server_with("tool-plain", sha256_of(plain)), github.dir.path(), nullptr));
  EXPECT_EQ(mode_of(github.dir.path() / "tool-plain") & 0111, 0u);  // not made executable
}

TEST(GitHubTierTest, FailuresKeepTheDownloadedAssetAndNameTheStep) {
  t::TempDir files;
  const auto asset = files.write("server.zip", "not really a zip");
  // One digest serves both assets, as they are released with the same bytes.
  const auto digest = sha256_of(asset);
  const std::string refusal =
      "Tier-2 GitHub release download aborted for 'Tool Server': no expected_sha256 configured. This binary would be "
      "executed without integrity verification. Add an expected_sha256 to registry.json for this server.";
  struct Case {
    std::string pattern;
    std::optional<std::string> sha256;
    std::string message;
    std::vector<std::string> left;
  };
  // The first two rows pick server.zip.sha256, since it contains server.zip and is listed first;
  // the file left shows that a missing digest is refused only after the download. The last row
  // fails at the choice and leaves nothing; its message keeps {version} unfilled.
  const std::vector<Case> cases = {
      {"server.zip", std::nullopt, refusal, {"server.zip.sha256"}},  // the first asset whose name contains it
      {"server.zip",
       std::string(64, '0'),
       "checksum mismatch: expected " + std::string(64, '0') + ", got " + digest,
       {"server.zip.sha256"}},
      {"other-{version}.zip", digest, "No matching asset found for pattern: other-{version}.zip", {}},
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    github.release({{"server.zip.sha256", asset}, {"server.zip", asset}});
    const auto result = download_github_release(github.server_with(c.pattern, c.sha256), github.dir.path(), nullptr);
    ASSERT_FALSE(result) << c.pattern;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(names_in(github.dir.path()), c.left);
  }
  FakeGitHub github;
  // With server.zip alone and a correct digest, the second call below gets past choice and
  // checksum and fails in the unpacker.
  github.release({{"server.zip", asset}});
  auto no_pattern = github.server_with("", digest);
  no_pattern.source.asset_pattern.reset();
  EXPECT_EQ(download_github_release(no_pattern, github.dir.path(), nullptr).error().message(),
            "GitHub release source missing asset pattern");
  // A zip that is not one: the unpacker's error, and the asset goes.
  const auto bad = download_github_release(github.server_with("server.zip", digest), github.dir.path(), nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Failed to read zip archive " + (github.dir.path() / "server.zip").string());
  EXPECT_TRUE(names_in(github.dir.path()).empty());
}

TEST(GitHubTierTest, TheLookupAnswerIsHeldToTenMebibytesAndMustBeARelease) {
  FakeGitHub github;
  github.root.write("api/repos/o/r/releases/latest", R"({"message":"Not Found","documentation_url":"https://x"})");
  const auto server = github.server_with("x", std::nullopt);
  auto result = download_github_release(server, github.dir.path(), nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to parse release info");
  EXPECT_EQ(result.error().causes(), std::vector<std::string>{"missing field `tag_name`"});
  struct Case {
    std::string base;
    std::string message;
  };
  // 10 MiB is 10485760 bytes. One byte more is refused, either from the announced length or, when
  // none is announced, while reading. At exactly the limit the streamed body is accepted and fails
  // as JSON, while the announced one passes by its length and fails because its body never
  // arrives.
  for (const auto& c : std::vector<Case>{
           {"/announce/10485761", "GitHub API response too large: 10485761 bytes"},
           {"/stream/10485761", "GitHub API response exceeded maximum size"},
           {"/stream/10485760", "Failed to parse release info"},
           {"/announce/10485760", "Failed to get release text"},
       }) {
    ScopedEnv api("LARKSPINDLE_GITHUB_API_URL", github.server.url(c.base));
    result = download_github_release(server, github.dir.path(), nullptr);
    ASSERT_FALSE(result) << c.base;
    EXPECT_EQ(result.error().message(), c.message) << c.base;
  }
  // Port 9 is taken to be closed, so the request itself fails; the cause is counted but its text
  // is not compared.
  ScopedEnv api("LARKSPINDLE_GITHUB_API_URL", "http://127.0.0.1:9");
  result = download_github_release(server, github.dir.path(), nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to fetch release info");
  EXPECT_EQ(result.error().causes().size(), 1u);
}

}  // namespace
}  // namespace larkspindle::lsp::installation
