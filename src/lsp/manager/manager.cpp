/*
 * Opens the install folder together with a loaded catalogue, then answers from the disk and from
 * PATH whether a server is installed and whether a named tool is present, keeping no cached
 * answers.
 */
#include "lsp/manager/manager.hpp"

#include "core/log.hpp"
#include "lsp/manager/prerequisites.hpp"

namespace larkspindle::lsp {
namespace {

const log::Logger logger{"larkspindle_lsp::manager"};

// A server id names one folder directly below the install folder, never a path elsewhere.
bool is_plain_component(std::string_view id) {
  // An empty id or "." would mean the install folder itself, and ".." its parent.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

}  // namespace

LspResult<LspManager> LspManager::with_install_dir(std::filesystem::path install_dir) {
  std::error_code ec;
  // A folder that already exists is no error. It is created before the catalogue is read, so a
  // catalogue failure leaves it in place.
  std::filesystem::create_directories(install_dir, ec);
  if (ec)
    return std::unexpected(
        LspError::io(fmt::format("Failed to create install directory: {}: {}", install_dir.string(), ec.message())));
  auto registry = registry::ServerRegistry::load();
  if (!registry) return std::unexpected(registry.error());
  return LspManager(std::move(install_dir), std::move(*registry));
}

bool LspManager::is_installed(std::string_view server_id) const {
  if (!is_plain_component(server_id)) return false;
  std::error_code ec;
  const auto folder = install_dir_ / server_id;
  // A failed lookup answers false, the same as an absent folder.
  if (!std::filesystem::exists(folder, ec)) return false;
  return std::filesystem::exists(folder / ".installed", ec);
}

LspResult<bool> LspManager::check_prerequisite(std::string_view name) const {
  const auto& checks = prereq_checks();
  const auto it = checks.find(name);
  if (it == checks.end()) {
    logger()->warn("Unknown prerequisite: {}", name);
    return false;
  }
  // Runs the check now, so a changed PATH shows at once.
  return it->second();
}

}  // namespace larkspindle::lsp
