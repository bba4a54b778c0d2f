/*
 * Carries out the HTTP requests of the installer through libcurl, and checks downloaded files
 * against a SHA-256 digest. Every request goes through perform, which sets up a fresh curl handle
 * and passes the answer's head and body pieces to the callbacks of an Exchange. head, get_body and
 * download_file_with_client differ in those callbacks: one needs only the status, one gathers the
 * body in memory, one writes it to a file. A callback that returns an error stops the transfer,
 * and perform keeps that error apart from curl's own failures. Environment variables can replace
 * the base addresses and the certificate file, and are read again on each call.
 */
#include "lsp/installation/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/utils/url_display.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::lsp::installation {
namespace {

// Bytes read per round by verify_checksum, so memory use does not grow with the file.
constexpr std::size_t kHashBlock = 65536;

// curl_global_init must run before any handle is made; call_once lets several threads start their
// first request together.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns a copy, because the text getenv points to may change with a later change of the
// environment. A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// What one request does with its answer. on_head sees the final answer's head (not an interim or
// followed redirect); on_chunk each piece of its body. Either may stop the transfer with an error.
struct Exchange {
  bool head_only = false;
  bool user_agent = false;
  std::function<std::optional<InstallError>(const HttpStatus&, std::optional<std::uint64_t> announced)> on_head;
  std::function<std::optional<InstallError>(std::string_view chunk)> on_chunk;
};

// At most one of stopped and transport is set; with both empty the transfer succeeded. An HTTP
// error status is not a failure here: it only shows in status.
struct Outcome {
  bool head_received = false;
  HttpStatus status;
  std::optional<InstallError> stopped;   // set by a callback
  std::optional<std::string> transport;  // the client's text of any other failure
};

// Handed to curl as the user pointer of both callbacks. It points at locals of perform, so it is
// valid only while that call runs.
struct Transfer {
  CURL* curl;
  Exchange* exchange;
  Outcome* outcome;
  HttpStatus current;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // A status line opens a new head, so what was kept from an earlier one is dropped. "HTTP/1.1
    // 404 Not Found" leaves the reason "Not Found"; an HTTP/2 line has no reason and leaves it
    // empty.
    if (line.starts_with("HTTP/")) {
      self.current = {};
      const auto code_at = line.find(' ');
      if (code_at != std::string_view::npos) {
        auto rest = line.substr(code_at + 1);
        const auto reason_at = rest.find(' ');
        if (reason_at != std::string_view::npos) {
          auto reason = rest.substr(reason_at + 1);
          while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
          self.current.reason = std::string(reason);
        }
      }
    } else if (line == "\r\n" || line == "\n") {
      // The blank line ends a head, so curl has its code and length ready by now.
      long code = 0;
      curl_easy_getinfo(self.curl, CURLINFO_RESPONSE_CODE, &code);
      char* redirect = nullptr;
      curl_easy_getinfo(self.curl, CURLINFO_REDIRECT_URL, &redirect);
      // An interim head, such as 100 before a 200, is passed over. Once head_received is set,
      // later heads and the blank line after trailers change nothing, so on_head runs at most once
      // per request.
      const bool interim = code >= 100 && code <= 199;
      const bool followed = code >= 300 && code <= 399 && redirect != nullptr;
      if (!interim && !followed && !self.outcome->head_received) {
        self.current.code = code;
        self.outcome->head_received = true;
        self.outcome->status = self.current;
        curl_off_t length = -1;
        curl_easy_getinfo(self.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        // curl gives -1 when the length is unknown, for example with a chunked body; that stays
        // nullopt rather than becoming a huge unsigned number.
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        if (self.exchange->on_head) {
          if (auto error = self.exchange->on_head(self.outcome->status, announced)) {
            self.outcome->stopped = std::move(error);
            // Returning a count other than the line's length makes curl abort the transfer. The
            // error is stored first, so perform can tell this stop from a network failure.
            return 0;
          }
        }
      }
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    // Without a callback the body is read and dropped, and the transfer still succeeds.
    if (self.exchange->on_chunk) {
      if (auto error = self.exchange->on_chunk(std::string_view(data, size * count))) {
        self.outcome->stopped = std::move(error);
        return CURL_WRITEFUNC_ERROR;
      }
    }
    return size * count;
  }
};

Outcome perform(const HttpClient& client, const std::string& url, Exchange& exchange) {
  init_curl_once();
  Outcome outcome;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    outcome.transport = "the HTTP client could not be created";
    return outcome;
  }
  Transfer transfer{curl.get(), &exchange, &outcome, {}};
  std::array<char, CURL_ERROR_SIZE> error_text{};
  const auto ca = ca_file();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Never follow a redirect from HTTPS down to plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // This bounds the whole transfer, body included, not just the connection; curl takes 0 as no
  // limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(client.timeout.count()));
  // Keeps curl from using signals for timeouts, which would affect the whole process when several
  // threads are running.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text.data());
  if (ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str());
  // libcurl copies string options, so the temporary string may end with this statement.
  if (exchange.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  if (exchange.head_only) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(c);
  // A stop by a callback also surfaces as a curl error code, so it is left out here; otherwise it
  // would be reported a second time as a transport failure.
  if (code != CURLE_OK && !outcome.stopped) {
    // curl does not fill the error buffer for every failure; the generic text of the code stands
    // in when it is empty.
    outcome.transport = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
  }
  return outcome;
}

// A file written chunk by chunk; closed on destruction.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  std::optional<InstallError> open(const std::filesystem::path& path) {
    // An existing file is emptied as soon as it is opened, so checks that may refuse the download
    // belong before this call. The mode is narrowed by the process's umask.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return InstallError::last_os();
    return std::nullopt;
  }
  std::optional<InstallError> write(std::string_view bytes) {
    // write may take only part of the bytes: if 4096 of 16384 are accepted, the loop goes on with
    // the remaining 12288. An interrupted call is repeated with nothing consumed.
    while (!bytes.empty()) {
      const auto n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return InstallError::last_os();
      if (n == 0) return InstallError("failed to write whole buffer");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
  // Closes the file; writes are unbuffered, so this is where a late failure shows.
  std::optional<InstallError> finish() {
    // The descriptor is given up before closing, so the destructor cannot close the same number
    // again after another open has reused it.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return InstallError::last_os();
    return std::nullopt;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

DownloadProgress& no_progress() {
  static DownloadProgress nothing;
  return nothing;
}

std::string mirror_base() {
  // A value that is not valid UTF-8 counts as unset, and the default is used.
  if (auto value = env_text("LARKSPINDLE_LSP_MIRROR_URL"); value && utils::is_valid_utf8(*value)) return *value;
  return std::string(kDefaultMirrorBase);
}

std::string github_api_base() {
  // An empty value counts as unset, so clearing the variable restores the default.
  if (auto value = env_text("LARKSPINDLE_GITHUB_API_URL"); value && !value->empty()) return *value;
  return std::string(kDefaultGithubApiBase);
}

std::optional<std::string> ca_file() {
  if (auto value = env_text("LARKSPINDLE_LSP_CA_FILE"); value && !value->empty()) return value;
  return std::nullopt;
}

// True for an "http" address whose host is not this machine. Loopback hosts are recognised by
// their text alone, without a name lookup.
bool is_remote_plain_http(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    // An address that does not parse is not fetched at all; only a plain-HTTP look-alike is refused.
    std::string prefix(url.substr(0, 7));
    for (auto& ch : prefix) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return prefix == "http://";
  }
  // Both pointers start as null because curl_url_get may fail to set them. The texts it returns
  // belong to the caller, so they are copied and then released with curl_free.
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  const std::string scheme_text = scheme ? scheme : "";
  std::string host_text = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (scheme_text != "http") return false;
  for (auto& ch : host_text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (host_text == "localhost" || host_text == "[::1]" || host_text == "::1") return false;
  if (host_text.starts_with("127.")) {
    int dots = 0;
    for (const char ch : host_text) {
      if (ch == '.')
        ++dots;
      else if (ch < '0' || ch > '9')
        return true;
    }
    return dots != 3;
  }
  return true;
}

const HttpClient& lsp_http_client() {
  static const HttpClient client{std::chrono::seconds(60)};
  return client;
}

std::string HttpStatus::text() const {
  return reason.empty() ? std::to_string(code) : fmt::format("{} {}", code, reason);
}

// Only a transport failure is an error; a 404 comes back as a normal status for the caller to
// judge.
std::expected<HttpStatus, std::string> head(const HttpClient& client, const std::string& url) {
  Exchange exchange;
  exchange.head_only = true;
  auto outcome = perform(client, url, exchange);
  if (outcome.transport) return std::unexpected(std::move(*outcome.transport));
  return outcome.status;
}

std::expected<BodyAnswer, BodyFailure> get_body(const HttpClient& client, const std::string& url,
                                                const BodyRequest& request) {
  BodyAnswer answer;
  // The real reason for a stop is kept here. The InstallError values the callbacks return serve
  // only to end the transfer, and their texts never reach the caller.
  std::optional<BodyFailure> refused;
  Exchange exchange;
  exchange.user_agent = request.user_agent;
  exchange.on_head = [&](const HttpStatus&, std::optional<std::uint64_t> announced) -> std::optional<InstallError> {
    // An announced length over the limit ends the request before any body is gathered. A length
    // equal to the limit passes, here and in on_chunk.
    if (request.limit && announced && *announced > *request.limit) {
      refused = BodyFailure{BodyFailure::Stage::TooLarge, {}, *announced};
      return InstallError("too large");
    }
    return std::nullopt;
  };
  exchange.on_chunk = [&](std::string_view chunk) -> std::optional<InstallError> {
    // Checked before appending, so the body never grows past the limit, even when no length was
    // announced.
    if (request.limit && answer.body.size() + chunk.size() > *request.limit) {
      refused = BodyFailure{BodyFailure::Stage::Exceeded, {}, 0};
      return InstallError("exceeded");
    }
    answer.body.append(chunk);
    return std::nullopt;
  };
  auto outcome = perform(client, url, exchange);
  if (refused) return std::unexpected(std::move(*refused));
  if (outcome.transport) {
    // Without a head the request itself failed; after one, the failure came while the body was
    // being read.
    const auto stage = outcome.head_received ? BodyFailure::Stage::Read : BodyFailure::Stage::Request;
    return std::unexpected(BodyFailure{stage, std::move(*outcome.transport), 0});
  }
  answer.status = std::move(outcome.status);
  return answer;
}

InstallResult<void> download_file_with_client(const HttpClient& client, const std::string& url,
                                              const std::filesystem::path& target, DownloadProgress* progress) {
  OutputFile file;
  bool created = false;
  std::uint64_t total = 0;
  std::uint64_t announced_length = 0;
  bool overflowed = false;
  Exchange exchange;
  exchange.user_agent = true;
  exchange.on_head = [&](const HttpStatus&, std::optional<std::uint64_t> announced) -> std::optional<InstallError> {
    // An unknown length becomes 0, which passes the size check and is what progress receives as
    // the total. The running count in on_chunk then does the limiting.
    announced_length = announced.value_or(0);
    if (announced_length > MAX_DOWNLOAD_BYTES)
      return InstallError(fmt::format("download too large: {} bytes (max {})", announced_length, MAX_DOWNLOAD_BYTES));
    // Opened only after the size check, so an answer refused for its announced length leaves an
    // existing target untouched.
    if (auto error = file.open(target)) return error;
    created = true;
    return std::nullopt;
  };
  exchange.on_chunk = [&](std::string_view chunk) -> std::optional<InstallError> {
    // The piece is counted before it is written, so the one that passes the limit never reaches
    // the disk.
    total += chunk.size();
    if (total > MAX_DOWNLOAD_BYTES) {
      overflowed = true;
      return InstallError(fmt::format("download exceeded {} bytes mid-stream", MAX_DOWNLOAD_BYTES));
    }
    if (auto error = file.write(chunk)) return error;
    // Reported only after the write has succeeded, so the count covers bytes already handed to the
    // file.
    if (progress != nullptr) progress->on_progress(total, announced_length);
    return std::nullopt;
  };
  auto outcome = perform(client, url, exchange);
  if (outcome.stopped) {
    // A download that outgrew the limit is cut short, so its partial file is closed and then
    // removed. A failed removal is ignored so that the size error is the one returned.
    if (overflowed) {
      file.close();
      std::error_code ignored;
      std::filesystem::remove(target, ignored);
    }
    return std::unexpected(std::move(*outcome.stopped));
  }
  if (outcome.transport) {
    // The address is added only when no head arrived; after that the client's own text is returned
    // as it is.
    if (!outcome.head_received)
      return std::unexpected(InstallError(fmt::format("Failed to download from {}", utils::address_for_display(url)),
                                          {std::move(*outcome.transport)}));
    return fail(std::move(*outcome.transport));
  }
  // A head without a body callback still leaves the file created (an empty answer).
  if (!created) {
    if (auto error = file.open(target)) return std::unexpected(std::move(*error));
  }
  // Closed explicitly so that an error from close is returned; the destructor would drop it.
  if (auto error = file.finish()) return std::unexpected(std::move(*error));
  return {};
}

InstallResult<void> download_file(const std::string& url, const std::filesystem::path& target,
                                  DownloadProgress* progress) {
  return download_file_with_client(lsp_http_client(), url, target, progress);
}

// Streams the file through SHA-256 and compares the result as hexadecimal text. Letter case does
// not matter, but the expected text must have exactly the digest's 64 digits, so an empty one or
// one with added spaces is a mismatch.
InstallResult<void> verify_checksum(const std::filesystem::path& file, std::string_view expected) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    auto cause = InstallError::last_os();
    return std::unexpected(std::move(cause).context(fmt::format("Failed to open {} for checksum", file.string())));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> block(kHashBlock);
  std::optional<InstallError> read_error;
  for (;;) {
    const auto n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is kept and the loop left, rather than returning at once, so that the descriptor
      // is closed on this path too. It is also captured before close can change errno.
      read_error = InstallError::last_os();
      break;
    }
    if (n == 0) break;
    EVP_DigestUpdate(hash.get(), block.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (read_error) return std::unexpected(std::move(*read_error));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(hash.get(), digest.data(), &length);
  std::string hex;
  // Two digits per byte keep leading zeros: 10 becomes "0a", not "a".
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  const bool same =
      hex.size() == expected.size() && std::equal(hex.begin(), hex.end(), expected.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      });
  // The lengths are compared before the characters, because this form of std::equal trusts the
  // second range to be as long as the first.
  if (!same) return fail(fmt::format("checksum mismatch: expected {}, got {}", expected, hex));
  return {};
}

}  // namespace larkspindle::lsp::installation
