// The server resolver: where a catalogue server's executable is on this machine (managed install,
// bundle beside the program, system-wide, editor extension; the first hit wins) and the
// configuration it is started with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsp/config/config.hpp"
#include "lsp/manager/registry.hpp"

namespace larkspindle::lsp {

struct LspSource {
  // Declaration order is the order of the wire values: "user_config", "installed", "bundled", ...
  enum class Kind : std::uint8_t { UserConfig, Installed, Bundled, SystemWide, VsCodeExtension };
  Kind kind = Kind::SystemWide;
  std::filesystem::path path;
  std::vector<std::string> args;  // UserConfig only

  bool operator==(const LspSource&) const = default;
};

std::string_view source_kind_name(LspSource::Kind kind);  // "installed", "system_wide", ...

struct ResolutionResult {
  LspSource source;
  LspServerConfig config;
};

class LspResolver {
 public:
  // Managed folder install_root(); the bundle folder is looked for beside the running executable.
  LspResolver();
  LspResolver(std::filesystem::path managed_dir, const std::filesystem::path& executable_dir);

  std::optional<ResolutionResult> resolve(std::string_view server_id) const;

  static LspServerConfig build_config(std::string_view server_id, const LspSource& source);
  // The catalogue entry, from one copy loaded on first use; none without a catalogue.
  static const registry::ServerInfo* registry_info(std::string_view server_id);
  static std::optional<std::filesystem::path> find_server_binary(const std::filesystem::path& base,
                                                                 std::string_view server_id);
  // The first existing "bundle/lsp-servers" beside, one or two levels above the executable's folder,
  // then below the working directory; else "./bundle/lsp-servers".
  static std::filesystem::path default_bundled_dir(const std::filesystem::path& executable_dir);

  const std::filesystem::path& managed_dir() const { return managed_dir_; }
  const std::filesystem::path& bundled_dir() const { return bundled_dir_; }

 private:
  std::filesystem::path managed_dir_;
  std::filesystem::path bundled_dir_;
};

// Whether a located server runs at all (a toolchain shim stands where the server is missing, say):
// asked for its version, it answers. None when it does or has no version option to ask with;
// else the first line it printed, or why it printed nothing. Blocks up to kVersionProbeTimeout.
std::optional<std::string> version_probe_failure(std::string_view server_id, const std::filesystem::path& executable);
// version_probe_failure of each located server (id, executable), in that order. The probes run at
// once, so a list takes as long as its slowest probe, not the sum of them.
std::vector<std::optional<std::string>> version_probe_failures(
    std::span<const std::pair<std::string_view, std::filesystem::path>> servers);

// Where a server was found and whether it runs there: the one answer every check gives, the
// command line's and the tools' alike.
struct ServerCheck {
  std::string server_id;
  std::optional<LspSource> source;     // none: not found
  std::optional<std::string> failure;  // found but it does not run: what its version probe printed
  bool available() const { return source && !failure; }
};
// Each id resolved by one resolver, in order, and every found server probed, all at once.
std::vector<ServerCheck> check_servers(std::span<const std::string_view> server_ids, const LspResolver& resolver = {});

// One warning line naming the servers of `checks` that were not found, when there are any; the
// resolver itself says of each only at debug level.
void warn_not_found(std::span<const ServerCheck> checks);

}  // namespace larkspindle::lsp
