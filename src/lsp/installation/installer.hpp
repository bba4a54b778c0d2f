// Installing one catalogue server into its own folder: the mirror first (tier 1), then, whatever
// the mirror's failure, the entry's own source (tier 2): its GitHub release, a direct download, one
// of six package managers run as a child process, or nothing for a server that comes with the system.
#pragma once

#include <filesystem>
#include <string_view>

#include "lsp/installation/http.hpp"
#include "lsp/installation/install_error.hpp"
#include "lsp/installation/mirror.hpp"
#include "lsp/manager/manager.hpp"
#include "lsp/manager/registry.hpp"

namespace larkspindle::lsp::installation {

inline constexpr std::string_view kCoursierInstallPage = "https://get-coursier.io/docs/cli-installation";

// Installs `server` into `server_dir` (an existing folder) and returns that folder. The mirror gets
// the do-nothing observer; `progress` sees tier 2's download and on_complete after a mirror or
// package-manager success. Nothing is rolled back on failure.
//
// Package managers run without a shell and without a time limit, with every value one argument of
// its own, the process's environment plus the step's variables, standard input the null device and
// both output streams captured (standard error becomes the failure's text).
InstallResult<std::filesystem::path> download_server(const registry::ServerInfo& server,
                                                     const std::filesystem::path& server_dir,
                                                     DownloadProgress* progress,
                                                     ManifestCache& cache = manifest_cache());

// The direct-download source: {version}, {platform}, {arch} and {os} filled in the URL, the file
// downloaded into `server_dir` under its last URL component, its digest required and checked, and a
// ".tar.gz" or ".zip" unpacked and removed.
InstallResult<std::filesystem::path> download_direct(const registry::ServerInfo& server,
                                                     const std::filesystem::path& server_dir,
                                                     DownloadProgress* progress);

// What both callers do around download_server: the folder install_dir/id created with its parents,
// the server installed there, then ".installed" (empty) and, when the entry has a version,
// ".version" holding it. An id outside the catalogue fails with "Unknown server: {id}".
InstallResult<std::filesystem::path> install_server(const LspManager& manager, std::string_view server_id,
                                                    DownloadProgress* progress = nullptr);

}  // namespace larkspindle::lsp::installation
