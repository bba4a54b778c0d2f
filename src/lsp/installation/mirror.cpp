/*
 * Installs a language server from a ready-made archive, found through a per-platform manifest kept
 * in a process-wide cache. A request takes the cached manifest, or fetches, checks and stores one,
 * then copies the server's entry out of it. With that entry it probes, downloads, verifies and
 * unpacks the archive into the server's folder. The digest is compared before unpacking, so an
 * archive that does not match its entry never reaches an extractor. Manifest failures are only
 * logged and end as a null pointer, which the installer reports as a server not found; failures of
 * the later steps go back to the caller as errors.
 */
#include "lsp/installation/mirror.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "core/log.hpp"
#include "core/utils/url_display.hpp"
#include "lsp/installation/archive.hpp"
#include "lsp/installation/strict_json.hpp"
#include "lsp/manager/server_tables.hpp"

namespace larkspindle::lsp::installation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr HttpClient kManifestClient{std::chrono::seconds(10)};
constexpr HttpClient kTransferClient{std::chrono::seconds(300)};

const log::Logger logger{"larkspindle_lsp::installation::mirror"};

std::string manifest_url() { return fmt::format("{}/manifest-{}.json", mirror_platform_url(), kPlatform.name); }

// Shared by both refusals: the manifest fetch logs this text, while the archive download returns
// it as its error.
std::string plain_http_refusal(std::string_view url) {
  return fmt::format("Refusing plain-HTTP mirror address {}: use HTTPS or a loopback address",
                     utils::address_for_display(url));
}

// Reads one server's entry and stops at the first member that is missing or of the wrong type. The
// object check comes first because a look-up in a non-object finds nothing, which would be
// reported as a missing field instead of a wrong type.
std::expected<ManifestEntry, std::string> read_entry(const json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct ManifestEntry"));
  ManifestEntry entry;
  auto filename = string_field(value, "filename", true);
  if (!filename) return std::unexpected(filename.error());
  auto sha256 = string_field(value, "sha256", true);
  if (!sha256) return std::unexpected(sha256.error());
  auto version = string_field(value, "version", false);
  if (!version) return std::unexpected(version.error());
  auto size = unsigned_field(value, "size_bytes");
  if (!size) return std::unexpected(size.error());
  // Two dereferences: the outer one passes the error check done above, the inner one the optional.
  // A required field that came back without an error holds a value, so the inner one needs no
  // test.
  entry.filename = std::move(**filename);
  entry.sha256 = std::move(**sha256);
  entry.version = version->value_or("");
  // An absent size becomes 0 and can no longer be told from a size given as 0.
  entry.size_bytes = size->value_or(0);
  return entry;
}

}  // namespace

// All or nothing: one malformed server entry rejects the whole manifest, even when the wanted
// server's entry is good. Members not asked for here are ignored, so a manifest may carry
// additional ones.
std::expected<PlatformManifest, std::string> parse_platform_manifest(std::string_view text) {
  // Records are the top object (empty path) and each server's entry, such as path {"servers",
  // "pyright"}. The "servers" object itself has a path of length 1 and is no record, so a repeated
  // id there is not an error.
  const auto document = parse_records(
      text, [](const JsonPath& path) { return path.empty() || (path.size() == 2 && path[0] == "servers"); });
  if (!document) return std::unexpected(document.error());
  if (!document->is_object()) return std::unexpected(invalid_type(*document, "struct PlatformManifest"));
  PlatformManifest manifest;
  auto platform = string_field(*document, "platform", true);
  if (!platform) return std::unexpected(platform.error());
  auto generated = string_field(*document, "generated", false);
  if (!generated) return std::unexpected(generated.error());
  const auto servers = document->find("servers");
  if (servers == document->end()) return std::unexpected(std::string("missing field `servers`"));
  if (!servers->is_object()) return std::unexpected(invalid_type(*servers, "a map"));
  for (const auto& [id, value] : servers->items()) {
    auto entry = read_entry(value);
    if (!entry) return std::unexpected(entry.error());
    manifest.servers[id] = std::move(*entry);
  }
  manifest.platform = std::move(**platform);
  manifest.generated = generated->value_or("");
  return manifest;
}

// Hands out a counted reference, so a manifest in use stays alive and unchanged when another
// thread stores a new one. Null until the first store.
std::shared_ptr<const PlatformManifest> ManifestCache::get() const {
  std::shared_lock lock(mutex_);
  return manifest_;
}

// Takes the lock exclusively, since replacing the pointer while another thread copies it would be
// a data race. Holders of the earlier manifest keep it until they let it go.
void ManifestCache::store(std::shared_ptr<const PlatformManifest> manifest) {
  std::unique_lock lock(mutex_);
  manifest_ = std::move(manifest);
}

// Built on the first call; the language makes that initialisation happen once even when several
// threads arrive together.
ManifestCache& manifest_cache() {
  static ManifestCache cache;
  return cache;
}

std::string mirror_platform_url() { return fmt::format("{}/{}", mirror_base(), kPlatform.name); }

// Failures are not remembered, so the next call tries again, whereas a stored manifest is returned
// from then on without any expiry. Two threads that both find the cache empty may both fetch; each
// gets a usable manifest and the later store stays in the cache.
std::shared_ptr<const PlatformManifest> fetch_platform_manifest(ManifestCache& cache) {
  if (auto cached = cache.get()) return cached;
  const auto url = manifest_url();
  const auto shown_url = utils::address_for_display(url);
  // Decided before any request is sent, so nothing is fetched from a refused address.
  if (is_remote_plain_http(url)) {
    logger()->warn("{}", plain_http_refusal(url));
    return nullptr;
  }
  auto answer = get_body(kManifestClient, url, {});
  if (!answer) {
    if (answer.error().stage == BodyFailure::Stage::Request) {
      logger()->debug("Failed to fetch LSP manifest from {}: {}", shown_url, answer.error().what);
    } else {
      logger()->debug("Failed to read LSP manifest body from {}: {}", shown_url, answer.error().what);
    }
    return nullptr;
  }
  if (!answer->status.success()) {
    logger()->debug("LSP manifest HTTP {}: {}", answer->status.text(), shown_url);
    return nullptr;
  }
  auto manifest = parse_platform_manifest(answer->body);
  if (!manifest) {
    logger()->warn("Failed to parse LSP manifest from {}: {}", shown_url, manifest.error());
    return nullptr;
  }
  // The field must be present, but an empty text passes as "no platform declared". For a build
  // named "linux-x86_64", a manifest declaring any other non-empty name is turned away before it
  // can reach the cache.
  if (!manifest->platform.empty() && manifest->platform != kPlatform.name) {
    // Its archives were built for another machine: installing them would report success for
    // servers that cannot run here.
    logger()->warn("LSP manifest platform mismatch: manifest declares '{}', expected '{}'", manifest->platform,
                   kPlatform.name);
    return nullptr;
  }
  // Made const before it is shared, because from here on several threads may read the same object
  // without a lock. The cache and the caller hold the same manifest, not two copies.
  auto shared = std::make_shared<const PlatformManifest>(std::move(*manifest));
  cache.store(shared);
  logger()->info("LSP manifest loaded: {} servers for {} (generated: {})", shared->servers.size(), kPlatform.name,
                 shared->generated.empty() ? "unknown" : shared->generated);
  return shared;
}

InstallResult<fs::path> download_from_mirror(const registry::ServerInfo& server, const fs::path& server_dir,
                                             DownloadProgress* progress, ManifestCache& cache) {
  ManifestEntry entry;
  {
    // The shared manifest is let go once the entry is copied.
    const auto manifest = fetch_platform_manifest(cache);
    // The default-made iterator only gives both branches one type. The next test looks at the
    // manifest pointer first, so that iterator is never compared or dereferenced.
    const auto found =
        manifest ? manifest->servers.find(server.id) : std::map<std::string, ManifestEntry>::const_iterator();
    if (!manifest || found == manifest->servers.end())
      return fail(fmt::format("Server '{}' not found in mirror manifest (platform: {})", server.id, kPlatform.name));
    // Copied, not referenced: the iterator points into the manifest, which may be destroyed once
    // this block gives up its reference.
    entry = found->second;
  }
  const auto url = fmt::format("{}/{}", mirror_platform_url(), entry.filename);
  logger()->debug("Mirror URL for {}: {}", server.id, utils::address_for_display(url));
  // Needed although the manifest fetch has the same check: a cached manifest skips that one, and
  // the mirror base is read anew for this address.
  if (is_remote_plain_http(url)) return fail(plain_http_refusal(url));
  // Only the part after the last slash names the local file: an entry "a/tool.tar.gz" is requested
  // with its folder but saved as "tool.tar.gz" directly in the server's folder. A slash is always
  // found, since the format above puts one before the filename.
  const auto target = server_dir / url.substr(url.rfind('/') + 1);

  // The probe separates an unreachable mirror from a missing package before anything is written to
  // disk. Every unsuccessful status ends in the same "not found" error; the actual status appears
  // only in the debug log.
  auto probe = head(kTransferClient, url);
  if (!probe) {
    logger()->debug("Mirror HEAD request failed for {}: {}", server.id, probe.error());
    return fail(fmt::format("Mirror unavailable: {}", probe.error()));
  }
  if (!probe->success()) {
    logger()->debug("Mirror returned {} for {}", probe->text(), server.id);
    return fail("Package not found on mirror");
  }
  // Takes the outcome of the clean-up removals, so that a failed removal neither throws nor hides
  // the error that led to it.
  std::error_code ignored;
  // A transfer that breaks off may leave part of the file behind, so the target is removed before
  // the download's own error is passed on unchanged.
  if (auto downloaded = download_file_with_client(kTransferClient, url, target, progress); !downloaded) {
    logger()->debug("Mirror download failed for {}: {}", server.id, downloaded.error().chain());
    fs::remove(target, ignored);
    return std::unexpected(std::move(downloaded).error());
  }
  logger()->info("Successfully downloaded {} from mirror", server.id);
  // Must stay between download and unpacking. A mismatch deletes the archive and leaves nothing
  // for a later step to pick up.
  if (auto verified = verify_checksum(target, entry.sha256); !verified) {
    fs::remove(target, ignored);
    return fail(fmt::format("Checksum verification failed: {}", verified.error().message()));
  }
  // The ending is compared case by case: "tool.zip" is unpacked as ZIP, while "tool.tar.gz",
  // "tool.tgz" and even "tool.ZIP" go to the tar.gz reader.
  const auto unpacked = target.filename().string().ends_with(".zip") ? extract_zip(target, server_dir)
                                                                     : extract_tar_gz(target, server_dir);
  fs::remove(target, ignored);  // unpacked or not: a failed archive is not kept either
  if (!unpacked) return std::unexpected(unpacked.error());
  return server_dir;
}

}  // namespace larkspindle::lsp::installation
