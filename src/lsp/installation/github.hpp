// Tier 2 for servers released on GitHub: the latest release of the catalogue's repository, looked
// up through the REST API (github_api_base()), one asset chosen by the catalogue's pattern,
// downloaded, held to the catalogue's SHA-256 digest (required) and laid out by its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/installation/http.hpp"
#include "lsp/installation/install_error.hpp"
#include "lsp/manager/registry.hpp"

namespace larkspindle::lsp::installation {

inline constexpr std::uint64_t MAX_RELEASE_INFO_BYTES = 10485760;

struct GitHubAsset {
  std::string name;                  // e.g. "clangd-linux-18.1.3.zip"
  std::string browser_download_url;  // https://github.com/.../releases/download/...
  std::uint64_t size = 0;            // bytes; 0 when the answer gives none
};

struct GitHubRelease {
  std::string tag_name;             // e.g. "2024-01-29"
  std::vector<GitHubAsset> assets;  // in the answer's order
};

// The latest-release answer; errors such as "missing field `tag_name`".
std::expected<GitHubRelease, std::string> parse_github_release(std::string_view text);

// The first broken rule among the tag, the asset count and each asset's name, link and size.
InstallResult<void> validate_github_release(const GitHubRelease& release);

// "owner/name", each part 1 to 39 bytes of Unicode letters, digits, "-" and "_".
InstallResult<void> check_repository(const std::optional<std::string>& repo);

// The pattern with {arch}, {os} and {platform} filled in this order; other braces stay.
std::string fill_asset_pattern(std::string_view pattern);

// Installs the release asset into `server_dir` and returns it.
InstallResult<std::filesystem::path> download_github_release(const registry::ServerInfo& server,
                                                             const std::filesystem::path& server_dir,
                                                             DownloadProgress* progress);

}  // namespace larkspindle::lsp::installation
