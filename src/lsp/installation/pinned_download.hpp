// What the tier-2 sources that fetch a file themselves (a GitHub release asset, a direct download)
// share: placeholders filled in a text, and a download held to the catalogue's pinned digest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lsp/installation/http.hpp"
#include "lsp/installation/install_error.hpp"

namespace larkspindle::lsp::installation {

// Every occurrence of `from` in `text` replaced by `to`, left to right.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// Downloads `url` into `target`, then checks it against `expected_sha256`. Without a digest the
// file stays and the call fails with "Tier-2 {what} aborted for '{server_name}': no expected_sha256
// configured. ...": a server binary is never run unverified.
InstallResult<void> download_pinned(const std::string& url, const std::filesystem::path& target,
                                    DownloadProgress* progress, const std::optional<std::string>& expected_sha256,
                                    std::string_view what, std::string_view server_name);

}  // namespace larkspindle::lsp::installation
