// Tier 1 of server installation: the maker's mirror, which publishes a ready archive of every
// catalogue server per platform beside a manifest naming each archive and its SHA-256 digest.
//
// Layout under the mirror base (mirror_base()): "{base}/{platform}/manifest-{platform}.json" and
// "{base}/{platform}/{filename}", with this build's platform name, "linux-x86_64".
//
// Two refusals keep an untrusted mirror from installing what it likes: a manifest made for another
// platform is not used (it would install binaries that cannot run here), and a plain-HTTP address
// is refused unless it is a loopback one (the digest comes from the mirror itself, and the archive
// it guards is then run).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "lsp/installation/http.hpp"
#include "lsp/installation/install_error.hpp"
#include "lsp/manager/registry.hpp"

namespace larkspindle::lsp::installation {

struct ManifestEntry {
  std::string filename;  // under the platform folder, e.g. "pyright-1.1.350.tar.gz"; its ending picks the unpacker
  std::string sha256;    // hexadecimal digest of the archive
  std::string version;   // read, not used; empty when absent
  std::uint64_t size_bytes = 0;  // read, not used
};

struct PlatformManifest {
  std::string platform;                          // e.g. "linux-x86_64"; empty means any
  std::map<std::string, ManifestEntry> servers;  // by catalogue id; of a repeated id the last wins
  std::string generated;                         // free text shown in the load line; empty when absent
};

// A manifest document; errors such as "missing field `sha256`" or "invalid type: sequence,
// expected struct PlatformManifest".
std::expected<PlatformManifest, std::string> parse_platform_manifest(std::string_view text);

// The loaded manifest, shared by every installation of the process: filled by the first good fetch,
// replaced by a later one, never emptied. The lock is held only to look or to store, never across
// network or file work.
class ManifestCache {
 public:
  std::shared_ptr<const PlatformManifest> get() const;
  void store(std::shared_ptr<const PlatformManifest> manifest);

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const PlatformManifest> manifest_;
};
ManifestCache& manifest_cache();  // the process's one cache

// "{mirror_base()}/linux-x86_64", the environment read afresh on every call.
std::string mirror_platform_url();

// The cached manifest, else one fetched now (10 s limit) and stored. Every failure is logged and
// gives nothing.
std::shared_ptr<const PlatformManifest> fetch_platform_manifest(ManifestCache& cache = manifest_cache());

// Installs the server from its mirror archive into `server_dir`: manifest look-up, HEAD probe,
// download (300 s limit for both), digest check, unpacking (".zip" as ZIP, anything else as
// tar.gz), archive removed. Returns `server_dir`.
InstallResult<std::filesystem::path> download_from_mirror(const registry::ServerInfo& server,
                                                          const std::filesystem::path& server_dir,
                                                          DownloadProgress* progress,
                                                          ManifestCache& cache = manifest_cache());

}  // namespace larkspindle::lsp::installation
