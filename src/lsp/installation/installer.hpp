// Installing one catalogue server into its own folder: the mirror first (tier 1), then, whatever
// the mirror's failure, the entry's own source (tier 2): its GitHub release, a direct download, one
// of six package managers run as a child process, or nothing for a server that comes with the system.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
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

// How an install that did not fail ended.
enum class InstallOutcome : std::uint8_t { installed, already_installed };

// A failed install; names the prerequisite when a required tool was missing.
struct InstallFailure : InstallError {
  explicit InstallFailure(InstallError error, std::optional<std::string> missing = std::nullopt)
      : InstallError(std::move(error)), missing_prerequisite(std::move(missing)) {}
  std::optional<std::string> missing_prerequisite;
};

// The one install of a catalogue server, shared by the `lsp` command and the set-up tool:
// "Unknown server: {id}" outside the catalogue; nothing done when it is installed already (its
// ".installed" marker and its catalogue executable both present: a marker alone, left by an install
// whose files were removed since, is installed again); "Missing prerequisite: {name}" for the first
// required tool that is not here; then the folder install_dir/id with its parents, the server
// installed there, ".installed" (empty) and, when the entry has a version, ".version" holding it.
// Nothing written before a failure is removed.
std::expected<InstallOutcome, InstallFailure> install_server(const LspManager& manager, std::string_view server_id,
                                                             DownloadProgress* progress = nullptr);

}  // namespace larkspindle::lsp::installation
