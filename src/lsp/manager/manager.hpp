// The install manager: the folder under which catalogue servers are installed, one folder per
// server id, and its own copy of the catalogue.
#pragma once

#include <filesystem>
#include <string_view>

#include "lsp/error.hpp"
#include "lsp/manager/registry.hpp"

namespace larkspindle::lsp {

class LspManager {
 public:
  // Creates the folder with its missing parents, then reads the catalogue.
  static LspResult<LspManager> with_install_dir(std::filesystem::path install_dir);

  // The server's folder holds ".installed" (written once an install has succeeded).
  bool is_installed(std::string_view server_id) const;
  // A named tool check; an unknown name is logged and answers false. Never an error.
  LspResult<bool> check_prerequisite(std::string_view name) const;

  const std::filesystem::path& install_dir() const { return install_dir_; }
  const registry::ServerRegistry& registry() const { return registry_; }

 private:
  LspManager(std::filesystem::path dir, registry::ServerRegistry registry)
      : install_dir_(std::move(dir)), registry_(std::move(registry)) {}
  std::filesystem::path install_dir_;
  registry::ServerRegistry registry_;
};

}  // namespace larkspindle::lsp
