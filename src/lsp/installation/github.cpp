/*
 * Installs a server from the latest GitHub release of its catalogue repository.
 * download_github_release drives the steps in a fixed order: the repository name is checked, the
 * release answer is fetched, parsed and validated, one asset is picked by pattern, and that asset
 * is downloaded, checked and unpacked. Each step relies on the one before it: the repository goes
 * into the request address unescaped, and the asset's name becomes a file name under the server
 * folder. Parsing judges only the shape of the JSON, while the limits on lengths, characters and
 * sizes are applied by validate_github_release. The first failure ends the install and is returned
 * to the caller.
 */
#include "lsp/installation/github.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>

#include "core/utils/utf8.hpp"
#include "lsp/installation/archive.hpp"
#include "lsp/installation/pinned_download.hpp"
#include "lsp/installation/strict_json.hpp"
#include "lsp/manager/server_tables.hpp"

namespace larkspindle::lsp::installation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The lookup is left without a limit elsewhere; a minute keeps a stalled API from holding an install.
constexpr HttpClient kReleaseClient{std::chrono::seconds(60)};
// These limits count UTF-8 bytes, not characters, so a two-byte letter such as "é" uses two of
// them. A length equal to the limit still passes.
constexpr std::size_t kMaxComponentBytes = 39;
constexpr std::size_t kMaxTagBytes = 100;
constexpr std::size_t kMaxAssets = 100;
constexpr std::size_t kMaxAssetNameBytes = 256;
constexpr std::size_t kMaxUrlBytes = 2048;

// Letters and digits of any script, and the listed marks; the text is valid UTF-8.
bool only_alphanumeric_or(std::string_view text, std::string_view marks) {
  // The length is narrowed to 32 bits for U8_NEXT, so callers bound the text first: a tag to 100
  // bytes, a repository part to 39. Empty text passes here, which is why callers also refuse it
  // themselves.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT reports an ill-formed sequence as a negative value; it must be turned away before
    // the property lookups.
    if (c < 0) return false;
    const bool alphanumeric = u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
    // The test against 0x7F comes before the cast, which would keep only the low byte: U+202D, a
    // direction mark, would become 0x2D and pass as "-".
    if (!alphanumeric && (c > 0x7F || marks.find(static_cast<char>(c)) == std::string_view::npos)) return false;
  }
  return true;
}

// Fields are read in a fixed order, so with several bad ones the error names the first of name,
// link and size. The double dereferences count on string_field, when passed true, never succeeding
// with an empty optional.
std::expected<GitHubAsset, std::string> read_asset(const json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct GitHubAsset"));
  auto name = string_field(value, "name", true);
  if (!name) return std::unexpected(name.error());
  auto url = string_field(value, "browser_download_url", true);
  if (!url) return std::unexpected(url.error());
  auto size = unsigned_field(value, "size");
  if (!size) return std::unexpected(size.error());
  // An asset without a size gets 0, which passes the size rule in validate_asset.
  return GitHubAsset{std::move(**name), std::move(**url), size->value_or(0)};
}

InstallResult<void> validate_asset(const GitHubAsset& asset) {
  if (asset.name.empty()) return fail("Invalid asset: empty name");
  if (asset.name.size() > kMaxAssetNameBytes) return fail("Invalid asset: name too long");
  // The name is later joined to the server folder, so it must stay a single path step. The test
  // for ".." is a plain substring match: "tool..zip" is refused as well as "../tool.zip".
  if (asset.name.find("..") != std::string::npos || asset.name.find_first_of("/\\") != std::string::npos)
    return fail("Invalid asset: name contains path traversal");
  if (asset.browser_download_url.empty()) return fail("Invalid asset: empty download URL");
  if (asset.browser_download_url.size() > kMaxUrlBytes) return fail("Invalid asset: download URL too long");
  if (!asset.browser_download_url.starts_with("https://")) return fail("Invalid asset: download URL must use HTTPS");
  if (asset.size > MAX_DOWNLOAD_BYTES) return fail("Invalid asset: size exceeds 1GB");
  return {};
}

InstallResult<std::string> fetch_release_text(const std::string& repo) {
  const auto url = fmt::format("{}/repos/{}/releases/latest", github_api_base(), repo);
  auto answer = get_body(kReleaseClient, url, {.user_agent = true, .limit = MAX_RELEASE_INFO_BYTES});
  if (!answer) {
    const auto& failure = answer.error();
    // Each case returns, so past this block the answer holds a body.
    switch (failure.stage) {
      case BodyFailure::Stage::Request:
        return std::unexpected(InstallError("Failed to fetch release info", {failure.what}));
      case BodyFailure::Stage::TooLarge:
        return fail(fmt::format("GitHub API response too large: {} bytes", failure.announced));
      case BodyFailure::Stage::Read:
        return std::unexpected(InstallError("Failed to get release text", {failure.what}));
      case BodyFailure::Stage::Exceeded:
        return fail("GitHub API response exceeded maximum size");
    }
  }
  // get_body held the raw bytes to the limit; the converted text is measured again because
  // conversion can change its length.
  auto text = utils::to_valid_utf8(answer->body);
  if (text.size() > MAX_RELEASE_INFO_BYTES) return fail("GitHub API response exceeded maximum size");
  return text;
}

}  // namespace

std::expected<GitHubRelease, std::string> parse_github_release(std::string_view text) {
  // The predicate picks the document itself and paths of two steps under "assets", such as the
  // first asset; a field inside an asset lies three steps deep and is not picked.
  const auto document = parse_records(
      text, [](const JsonPath& path) { return path.empty() || (path.size() == 2 && path[0] == "assets"); });
  if (!document) return std::unexpected(document.error());
  if (!document->is_object()) return std::unexpected(invalid_type(*document, "struct GitHubRelease"));
  auto tag = string_field(*document, "tag_name", true);
  if (!tag) return std::unexpected(tag.error());
  GitHubRelease release{std::move(**tag), {}};
  // A missing list is accepted and leaves the release without assets, which the install later
  // reports as no match. A list that is present must be an array, and one malformed asset fails
  // the whole answer.
  if (const auto assets = document->find("assets"); assets != document->end()) {
    if (!assets->is_array()) return std::unexpected(invalid_type(*assets, "a sequence"));
    for (const auto& value : *assets) {
      auto asset = read_asset(value);
      if (!asset) return std::unexpected(asset.error());
      release.assets.push_back(std::move(*asset));
    }
  }
  return release;
}

InstallResult<void> validate_github_release(const GitHubRelease& release) {
  if (release.tag_name.empty()) return fail("Invalid release: empty tag name");
  // The length is settled before the character scan, which needs a bounded text.
  if (release.tag_name.size() > kMaxTagBytes) return fail("Invalid release: tag name too long");
  if (!only_alphanumeric_or(release.tag_name, ".-_"))
    return fail("Invalid release: tag name contains invalid characters");
  if (release.assets.size() > kMaxAssets)
    return fail(fmt::format("Invalid release: too many assets ({})", release.assets.size()));
  // Every asset is checked, not just the one the pattern will choose, so a single bad entry
  // refuses the whole release.
  for (const auto& asset : release.assets) {
    if (auto valid = validate_asset(asset); !valid) return valid;
  }
  return {};
}

InstallResult<void> check_repository(const std::optional<std::string>& repo) {
  constexpr std::string_view kExpected = "Invalid repository format: expected 'owner/repo'";
  if (!repo) return fail("GitHub release source missing repo");
  const std::string_view text = *repo;
  if (text.empty()) return fail(std::string(kExpected));
  // The length 3 is spelled out because the literal begins with a NUL; without it the view would
  // be empty and the search would match nothing.
  if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return fail("Invalid repository format");
  // Exactly one slash, with text on both sides: for "a/b/c" the first slash is at 1 and the search
  // from 2 finds another at 3, so it is refused.
  const auto slash = text.find('/');
  if (slash == std::string_view::npos || text.front() == '/' || text.back() == '/' ||
      text.find('/', slash + 1) != std::string_view::npos)
    return fail(std::string(kExpected));
  for (const auto part : {text.substr(0, slash), text.substr(slash + 1)}) {
    if (part.empty() || part.size() > kMaxComponentBytes) return fail("Invalid repository component length");
    if (!only_alphanumeric_or(part, "-_")) return fail("Invalid repository component characters");
  }
  return {};
}

// Works on a copy, one placeholder after another over the whole text, so a value filled in early
// is itself searched for the later placeholders. The result is used as a plain substring, without
// wildcards.
std::string fill_asset_pattern(std::string_view pattern) {
  std::string filled(pattern);
  replace_all(filled, "{arch}", kPlatform.arch);
  replace_all(filled, "{os}", kPlatform.os);
  replace_all(filled, "{platform}", kPlatform.platform);
  return filled;
}

InstallResult<fs::path> download_github_release(const registry::ServerInfo& server, const fs::path& server_dir,
                                                DownloadProgress* progress) {
  const auto& source = server.source;
  // This must come first: it also proves that the repository is present, which the dereference in
  // the next step needs.
  if (auto valid = check_repository(source.repo); !valid) return std::unexpected(valid.error());
  auto text = fetch_release_text(*source.repo);
  if (!text) return std::unexpected(std::move(text).error());
  auto release = parse_github_release(*text);
  if (!release) return std::unexpected(InstallError("Failed to parse release info", {release.error()}));
  if (auto valid = validate_github_release(*release); !valid) return std::unexpected(valid.error());
  if (!source.asset_pattern) return fail("GitHub release source missing asset pattern");
  const auto pattern = fill_asset_pattern(*source.asset_pattern);
  const GitHubAsset* chosen = nullptr;
  // The first match in the answer's order wins. With the pattern "linux-x64",
  // "tool-linux-x64-musl.zip" is taken if it is listed before "tool-linux-x64.zip". The pointer
  // refers into the release's own vector, which must not change while it is in use.
  for (const auto& asset : release->assets) {
    if (asset.name.find(pattern) != std::string::npos) {
      chosen = &asset;
      break;
    }
  }
  if (chosen == nullptr) return fail(fmt::format("No matching asset found for pattern: {}", pattern));
  // Joining is sound only after validation: a name starting with "/" would replace the server
  // folder instead of extending it.
  const auto target = server_dir / chosen->name;
  // The digest check belongs to this step, so unpacking starts only once it has succeeded.
  if (auto pinned = download_pinned(chosen->browser_download_url, target, progress, source.expected_sha256,
                                    "GitHub release download", server.name);
      !pinned)
    return std::unexpected(std::move(pinned).error());
  if (auto unpacked = unpack_by_name(target, server_dir, /*single_gzip=*/true); !unpacked)
    return std::unexpected(std::move(unpacked).error());
  // The folder is returned rather than the downloaded file, since unpacking removes an archive.
  return server_dir;
}

}  // namespace larkspindle::lsp::installation
