// The transfer primitives of server installation: the installer's settings (mirror and GitHub API
// addresses, a CA file), HTTP clients with a total time limit, a HEAD probe, a capped read of a
// whole answer, the capped streaming download of one URL into one file, and the SHA-256 check of a
// file against an expected digest.
//
// Every function is synchronous and safe to call from several threads at once; each request uses a
// transfer handle of its own. Nothing here examines an answer's status unless it says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lsp/installation/install_error.hpp"

namespace larkspindle::lsp::installation {

// The observer of an installation. Held as an optional borrowed reference and never kept.
class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  // After each written chunk: the body bytes written so far, and the length the answer announced
  // (0 when it announced none).
  virtual void on_progress(std::uint64_t /*written*/, std::uint64_t /*announced*/) {}
  // Once an installation through the mirror or a package manager has succeeded.
  virtual void on_complete() {}
  // Nothing calls it yet.
  virtual void on_error(std::string_view /*message*/) {}
};
// The observer that does nothing.
DownloadProgress& no_progress();

// ---- settings ----------------------------------------------------------------------------------

// The maker's mirror and the GitHub REST API, used when their variables are unset.
inline constexpr std::string_view kDefaultMirrorBase = "https://mirror.larkspindle.dev/lsp-servers";
inline constexpr std::string_view kDefaultGithubApiBase = "https://api.github.com";
// LARKSPINDLE_LSP_MIRROR_URL verbatim when set and valid UTF-8 (even empty), else the default.
std::string mirror_base();
// LARKSPINDLE_GITHUB_API_URL verbatim when set and not empty, else the default.
std::string github_api_base();
// LARKSPINDLE_LSP_CA_FILE when set and not empty: a PEM bundle trusted in place of the system's.
std::optional<std::string> ca_file();

// Whether the address is plain HTTP to anything but a loopback host (127.0.0.0/8, ::1, localhost).
bool is_remote_plain_http(std::string_view url);

// ---- requests ----------------------------------------------------------------------------------

inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 1073741824;
inline constexpr std::string_view kUserAgent = "larkspindle-lsp-manager";

// A client is its settings: a total time limit per request (connecting, the head and the whole
// body), redirects followed up to 10, certificates checked (against ca_file() when set), never from
// HTTPS down to plain HTTP.
struct HttpClient {
  std::chrono::seconds timeout;
};
// The downloader's shared client (60 s), used by download_file.
const HttpClient& lsp_http_client();

struct HttpStatus {
  long code = 0;
  std::string reason;  // as the status line gave it, e.g. "Not Found"; may be empty
  bool success() const { return code >= 200 && code <= 299; }
  std::string text() const;  // "404 Not Found"
};

// A HEAD request without headers of its own; the error is the client's text.
std::expected<HttpStatus, std::string> head(const HttpClient& client, const std::string& url);

// A GET read whole into memory.
struct BodyAnswer {
  HttpStatus status;
  std::string body;
};
struct BodyFailure {
  enum class Stage : std::uint8_t {
    Request,   // not sent, or no answer head
    TooLarge,  // the announced length is above the limit; nothing read
    Read,      // the body broke off
    Exceeded,  // more than the limit arrived without an announced length
  };
  Stage stage;
  std::string what;             // the client's text for Request and Read
  std::uint64_t announced = 0;  // for TooLarge
};
struct BodyRequest {
  bool user_agent = false;             // send kUserAgent
  std::optional<std::uint64_t> limit;  // most body bytes accepted
};
std::expected<BodyAnswer, BodyFailure> get_body(const HttpClient& client, const std::string& url,
                                                const BodyRequest& request);

// Streams the body of a GET (with kUserAgent) into `target`, created or truncated with mode 0666
// before the umask once the answer's head has arrived. The status is not examined. Errors:
// "Failed to download from {url as shown}" (cause: the client's text) when no answer head came;
// "download too large: {n} bytes (max 1073741824)" for a larger announced length, no file made;
// "download exceeded 1073741824 bytes mid-stream" when the running total passes the cap, the file
// removed; the client's or the system's text for a broken body, a create or write failure (the
// partial file stays).
InstallResult<void> download_file_with_client(const HttpClient& client, const std::string& url,
                                              const std::filesystem::path& target, DownloadProgress* progress);
InstallResult<void> download_file(const std::string& url, const std::filesystem::path& target,
                                  DownloadProgress* progress);

// The file's SHA-256, read in 64 KiB blocks, against `expected` compared without regard to ASCII
// case and otherwise exactly. "Failed to open {path} for checksum" (cause: the system's text), or
// "checksum mismatch: expected {expected}, got {digest}".
InstallResult<void> verify_checksum(const std::filesystem::path& file, std::string_view expected);

}  // namespace larkspindle::lsp::installation
