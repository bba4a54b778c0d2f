/*
 * Puts the embedding model's files into a local folder, downloading what is missing. When a
 * required file is absent, ensure_model_present starts a worker thread that takes the folder lock,
 * looks again and walks the sources in order. For a source, fetch_all_from calls download_one for
 * each missing file on one shared curl handle, while a Transfer receives libcurl's callbacks and
 * writes and hashes the bytes as they arrive. A file gets its final name only after the sync and
 * the digest check, where one applies, so files finished from one source need not be fetched again
 * from the next.
 */
#include "core/embeddings/model_files.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "core/embeddings/progress_bar.hpp"
#include "core/log.hpp"
#include "core/sanitize.hpp"
#include "core/utils/url_display.hpp"

namespace larkspindle::embeddings {

namespace fs = std::filesystem;
using utils::address_for_display;

// The files as published at the pinned revision (sizes 161,895,621, 2,561,316, 1,216 and 493 bytes).
const std::array<PinnedDigest, 4> REQUIRED_FILE_SHA256 = {{
    {"onnx/model_quantized.onnx", "ed45870251c9f0cf656e78aab0d37a23489066df8a222bb1c8caf8a45f2cb16d"},
    {"tokenizer.json", "b01c78a902aa4facb2f47f95449f48e2f7bbfea5d2472ee2f6ce92323c6f86e5"},
    {"config.json", "e426aa684c7f9a95c5f020aa855faf93a24f065f5fad0c9e17b124670cabdea6"},
    {"tokenizer_config.json", "f477aeb15ff9f78d3c1ddf2361d2b0b8b20cf55220f839f29a37f3a18efddd89"},
}};

namespace {

// The default sources. Tests never use them: they point both overrides at a loopback server.
constexpr std::string_view kHubName = "Hugging Face";
// The path names a fixed commit, and REQUIRED_FILE_SHA256 describes the files of that commit:
// change one and the other must change with it, or downloads end in a digest mismatch.
constexpr std::string_view kHubBaseUrl =
    "https://huggingface.co/jinaai/jina-embeddings-v2-base-code/resolve/516f4baf13dec4ddddda8631e019b5737c8bc250";
// The mirror is checked against the same digest table as the hub, so it has to serve
// byte-identical files.
constexpr std::string_view kMirrorName = "Larkspindle mirror";
constexpr std::string_view kMirrorBaseUrl = "https://models.larkspindle.dev/models/jina-embeddings-v2-base-code";

// The type of these limits matters: curl_easy_setopt is variadic and reads numeric options as
// long, so an int here would be passed with the wrong width on 64-bit platforms.
constexpr long kRequestTimeoutSeconds = 900;
// The connect phase (TCP and TLS handshake): a host that takes the connection and never answers
// must not hold a caller for minutes.
constexpr long kConnectTimeoutSeconds = 5;
// A download that moves no byte for this long is abandoned: a host that takes the request and then
// says nothing must not hold a caller for the request's whole time-out, while a large file that
// keeps moving is never cut short. LARKSPINDLE_MODEL_STALL_SECONDS replaces it.
constexpr long kStallSeconds = 30;
constexpr long kReadBufferBytes = 65536;
// Lives in the model folder itself and is left there after use, so that processes arriving later
// lock the same file.
constexpr std::string_view kLockFileName = ".lock";

const log::Logger logger{"larkspindle_core::embeddings::model_files"};

// Takes the error number as an argument because errno may be overwritten by a later call, such as
// the close that precedes some of the messages.
std::string os_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Text for the HTTP error message in Transfer::start. libcurl hands over only the number, and
// HTTP/2 responses carry no phrase at all, so it is looked up here. A code outside the table, such
// as 599, reads "HTTP 599 <unknown status code>".
std::string reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// Uses the error_code overload, so an absent file gives false and no exception. Zero length counts
// as absent, which makes an empty file eligible for download again. Symbolic links are followed: a
// link to a non-empty file elsewhere counts as present.
bool is_present(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return !ec && size != 0;
}

// Keeps "unset" (nullopt) apart from "set but empty" (an empty string). model_sources depends on
// this, as only an unset variable falls back to the built-in address.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The whole text must be a positive decimal number, otherwise the default applies. "45" gives 45;
// "45s" stops before the "s" and gives 30; "0" and "-5" fail the last test. Empty or overflowing
// text leaves seconds at its initial 0, so it ends at the default too.
long stall_seconds() {
  const auto text = env_text("LARKSPINDLE_MODEL_STALL_SECONDS");
  long seconds = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), seconds).ptr != text->data() + text->size() ||
      seconds <= 0)
    return kStallSeconds;
  return seconds;
}

// "tokenizer.json" -> "tokenizer.part"; "onnx/model_quantized.onnx" -> "onnx/model_quantized.part".
fs::path temporary_path(const fs::path& target) {
  // The temporary file stays in the target's folder, hence on the same file system, which the
  // later rename needs. Replacing the extension works because the model files within a folder
  // differ in their stems: config.json and tokenizer_config.json become config.part and
  // tokenizer_config.part.
  fs::path part = target;
  part.replace_extension("part");
  return part;
}

// Opens the path just to sync it. The caller supplies the access flags because a directory can
// only be opened read-only.
Result<void> fsync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(Error::embedding(fmt::format("Failed to sync {}: {}", path.string(), os_error_text(errno))));
  const int rc = ::fsync(fd);
  // Saved before close, which may set errno itself.
  const int err = errno;
  ::close(fd);
  if (rc != 0)
    return std::unexpected(Error::embedding(fmt::format("Failed to sync {}: {}", path.string(), os_error_text(err))));
  return {};
}

// A running hash, fed block by block, so the large model file never has to be read back or held in
// memory. hex() finalizes the context: call it once, after the last update.
struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Sha256() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void update(const char* data, std::size_t size) { EVP_DigestUpdate(ctx.get(), data, size); }
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    std::string out;
    // Two digits per byte, with a leading zero where needed: 0x0a becomes "0a". The 32 bytes of
    // SHA-256 thus give the 64 lower-case digits that the pinned table is compared with as text.
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }
};

// One GET streamed into the temporary file. The status is checked when the final response's header
// block ends (redirects followed by libcurl are passed over), before any body byte is written.
struct Transfer {
  CURL* curl = nullptr;
  // The display form of the address, used in messages in place of the one given to libcurl.
  std::string shown_url;
  std::string_view file;
  fs::path part;
  bool show_progress = false;
  // Set on entry to start(), even if start() then fails. It keeps on_body from opening the file
  // again and tells download_one whether a failure came before or during the body.
  bool started = false;
  // Owned by this object; -1 means nothing is open.
  int fd = -1;
  Sha256 sha;
  std::optional<ProgressBar> bar;
  // The real reason when a callback stops the transfer. A callback can only return a byte count,
  // so libcurl itself would report no more than a generic write error.
  std::optional<Error> error;

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  // Runs when the final response is known: checks the status, prepares the progress bar and opens
  // the temporary file. There are three ways in: the end of the headers, the first body bytes, or
  // download_one after a response that triggered neither.
  bool start() {
    started = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      error = Error::embedding(fmt::format("GET {} returned HTTP {:03} {}", shown_url, status, reason_phrase(status)));
      return false;
    }
    // Stays -1 when the server sends no length, as with chunked encoding; there is then no total
    // to measure against and no bar is shown.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (show_progress && length > 0) {
      bar.emplace(std::string(file), static_cast<std::uint64_t>(length));
    }
    // O_TRUNC discards what an interrupted attempt left behind. Downloads are not resumed: the
    // hash starts from nothing, so the file must as well.
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = Error::embedding(fmt::format("Failed to create {}: {}", part.string(), os_error_text(errno)));
      return false;
    }
    return true;
  }

  // libcurl calls this once per complete header line, and the empty line marks the end of a block.
  // Returning a count other than the one received makes libcurl abort, which is how a bad status
  // stops the transfer before its body.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    const std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    curl_easy_getinfo(self.curl, CURLINFO_RESPONSE_CODE, &status);
    // Interim and redirect responses: libcurl follows the redirect and reports the next headers.
    if (status < 200 || (status >= 300 && status < 400)) return size * count;
    return self.start() ? size * count : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    const std::size_t total = size * count;
    // Reached without a start when on_header passed over a 3xx response that libcurl did not
    // follow, for instance one with no Location header. start() then rejects its status instead of
    // letting the body be saved as a model file.
    if (!self.started && !self.start()) return 0;
    std::size_t written = 0;
    // write may accept only part of the block, so the loop continues from the first unwritten
    // byte. EINTR is retried, and a result of 0 is turned into EIO so that the loop cannot spin
    // without progress.
    while (written < total) {
      const auto n = ::write(self.fd, data + written, total - written);
      if (n <= 0) {
        const int err = n == 0 ? EIO : errno;
        if (err == EINTR) continue;
        self.error = Error::embedding(fmt::format("Write to {}: {}", self.part.string(), os_error_text(err)));
        return 0;
      }
      written += static_cast<std::size_t>(n);
    }
    // Hashed only once the whole block is written, so the digest covers the same bytes, in the
    // same order, as the file.
    self.sha.update(data, total);
    if (self.bar) self.bar->advance(total);
    return total;
  }
};

struct CurlHandle {
  CURL* curl = curl_easy_init();
  ~CurlHandle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// The result is a view into the table's strings, so they must outlive it. nullopt means the file
// has no pinned digest, which download_one accepts without verification.
std::optional<std::string_view> pinned_digest(DigestTable digests, std::string_view file) {
  for (const auto& entry : digests) {
    if (entry.file == file) return entry.sha256;
  }
  return std::nullopt;
}

// `unanswered` is set when the host took the connection and sent nothing back before the time-out.
Result<void> download_one(CURL* curl, const std::string& url, const fs::path& target, std::string_view file,
                          bool show_progress, DigestTable digests, bool& unanswered) {
  const auto shown_url = address_for_display(url);
  std::error_code ec;
  // Needed for names with a folder part: "onnx/model_quantized.onnx" requires the onnx subfolder
  // before the temporary file can be opened.
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    return std::unexpected(
        Error::embedding(fmt::format("Failed to create {}: {}", target.parent_path().string(), ec.message())));
  }
  logger()->info("Downloading {} from {}", file, shown_url);

  Transfer transfer;
  transfer.curl = curl;
  transfer.shown_url = shown_url;
  transfer.file = file;
  transfer.part = temporary_path(target);
  transfer.show_progress = show_progress;
  std::array<char, CURL_ERROR_SIZE> curl_error{};
  // Drops the options of the previous file, including the pointers to that call's Transfer and
  // error buffer, but keeps open connections, so the next file from the same host can reuse one.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Together with the next option: an average below 1 byte per second over the stall time ends the
  // transfer with a time-out error.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds());
  // Keeps libcurl from using signals for its time-outs; this code runs on a worker thread, where
  // signals would affect the whole process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadBufferBytes);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error.data());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(curl);
  // Looked at before the curl code: after a callback has aborted, the code says only that writing
  // failed, while this holds the HTTP status or the system error.
  if (transfer.error) return std::unexpected(*transfer.error);
  if (code != CURLE_OK) {
    curl_off_t connected_after = 0;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected_after);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // All three conditions are needed. A host that accepts after 40 ms and then stays silent gives
    // a time-out, a connect time of 40000 microseconds and status 0, so true. A failed connect
    // leaves the connect time at 0, and a stall in mid-body has a status already; both give false.
    unanswered = code == CURLE_OPERATION_TIMEDOUT && connected_after > 0 && status == 0;
    const std::string why = curl_error[0] != '\0' ? std::string(curl_error.data()) : curl_easy_strerror(code);
    if (!transfer.started) return std::unexpected(Error::embedding(fmt::format("GET {} failed: {}", shown_url, why)));
    return std::unexpected(Error::embedding(fmt::format("Read from {} failed: {}", shown_url, why)));
  }
  // Covers a transfer that libcurl calls successful although neither callback started it, such as
  // an unfollowed redirect with an empty body. Past this line the descriptor is open.
  if (!transfer.started && !transfer.start()) return std::unexpected(*transfer.error);

  // Durable before it is renamed: a power loss must never leave a short file under the final name.
  if (::fsync(transfer.fd) != 0) {
    return std::unexpected(
        Error::embedding(fmt::format("Write to {}: {}", transfer.part.string(), os_error_text(errno))));
  }
  ::close(transfer.fd);
  // Stops the destructor from closing the number again; by then another thread might have been
  // given it for a file of its own.
  transfer.fd = -1;

  if (!env_switch_on("LARKSPINDLE_SKIP_MODEL_VERIFY")) {
    const auto got = transfer.sha.hex();
    const auto expected = pinned_digest(digests, file);
    if (!expected) {
      logger()->debug("{}: no pinned SHA-256 (optional file), skipping verification", file);
    } else if (*expected == got) {
      logger()->debug("{}: SHA-256 OK ({})", file, got);
    } else {
      // The rejected bytes are removed and the final name is never touched, so the file still
      // counts as missing and the next source gets its turn.
      fs::remove(transfer.part, ec);
      return std::unexpected(Error::embedding(fmt::format(
          "SHA-256 mismatch for {}:\n  expected: {}\n  got:      {}\nRefusing to use a file whose integrity cannot be "
          "confirmed. If you provisioned the model out-of-band, set LARKSPINDLE_SKIP_MODEL_VERIFY=1.",
          file, *expected, got)));
    }
  }

  // A rename within one folder replaces the target in a single step: a reader sees no file or the
  // complete one.
  fs::rename(transfer.part, target, ec);
  if (ec)
    return std::unexpected(Error::embedding(fmt::format("Failed to finalize {}: {}", target.string(), ec.message())));
  // Syncing the file covered its contents; the new name is an entry in the folder and needs a sync
  // of its own to survive a power loss.
  LS_TRY(fsync_path(target.parent_path(), O_RDONLY | O_DIRECTORY));
  if (transfer.bar) transfer.bar->finish_and_clear();
  return {};
}

// `unanswered` as for download_one, of the required file that failed.
Result<void> fetch_all_from(const ModelSource& source, const fs::path& folder, bool show_progress,
                            DigestTable digests, bool& unanswered) {
  CurlHandle client;
  if (client.curl == nullptr)
    return std::unexpected(Error::embedding("Failed to build HTTP client: curl_easy_init failed"));
  for (const auto file : REQUIRED_FILES) {
    // Lets a second source continue where the first stopped: if the model file arrived and
    // tokenizer.json failed, only the last three files are requested again.
    if (is_present(folder / file)) continue;
    LS_TRY(download_one(client.curl, fmt::format("{}/{}", source.base_url, file), folder / file, file, show_progress,
                        digests, unanswered));
  }
  if (!is_present(folder / kOptionalModelFile)) {
    // Kept apart from the caller's flag, so that a time-out on the optional file cannot mark a
    // source that delivered everything required as unresponsive.
    bool ignored = false;
    const auto got = download_one(client.curl, fmt::format("{}/{}", source.base_url, kOptionalModelFile),
                                  folder / kOptionalModelFile, kOptionalModelFile, show_progress, digests, ignored);
    if (!got) {
      logger()->warn("Optional model file {} unavailable from {}: {}", kOptionalModelFile, source.display_name,
                     got.error().message());
    }
  }
  return {};
}

// Returns at the first source that leaves the folder complete. Each failure or skip adds one
// entry, and the entries are joined with "; " for the final error, so the user sees what happened
// to each source.
Result<void> provision_from_sources(const fs::path& folder, bool show_progress, DigestTable digests) {
  std::vector<std::string> failures;
  // A host that takes the connection and never answers is most often something in front of every
  // host (a proxy, a filter): the next source would hold the caller as long again.
  std::optional<std::string> held_by;
  for (const auto& source : model_sources()) {
    if (held_by) {
      failures.push_back(fmt::format(
          "{}: not tried, as {} took the connection and never answered (LARKSPINDLE_MODEL_PREFER_MIRROR=1 asks the "
          "mirror first)",
          source.display_name, *held_by));
      continue;
    }
    const auto shown_base = address_for_display(source.base_url);
    logger()->info("Fetching embedding model from {} ({})", source.display_name, shown_base);
    bool unanswered = false;
    if (auto fetched = fetch_all_from(source, folder, show_progress, digests, unanswered); !fetched) {
      const auto why = fetched.error().message();
      logger()->warn("{} provisioning failed: {}", source.display_name, why);
      failures.push_back(fmt::format("{}: {}", source.display_name, why));
      if (unanswered) held_by = source.display_name;
      continue;
    }
    // A fetch can succeed and still leave a gap: with verification switched off, an empty 200
    // response is stored as a zero-length file, which is_present does not accept.
    if (!missing_required(folder).empty()) {
      failures.push_back(fmt::format("{}: still incomplete after fetch", source.display_name));
      continue;
    }
    logger()->info("Embedding model provisioned from {} → {}", source.display_name, folder.string());
    return {};
  }
  std::string tried;
  for (const auto& failure : failures) tried += (tried.empty() ? "" : "; ") + failure;
  return std::unexpected(Error::embedding(fmt::format(
      "Could not provision the embedding model from any source. Tried: {}.\n{}", tried, how_to_provide_model(folder))));
}

// Holds an exclusive flock on the folder's lock file for its lifetime.
class FolderLock {
 public:
  static Result<FolderLock> acquire(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      return std::unexpected(Error::embedding(fmt::format("Failed to create {}: {}", folder.string(), ec.message())));
    const auto path = folder / kLockFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
      return std::unexpected(
          Error::embedding(fmt::format("Failed to create {}: {}", path.string(), os_error_text(errno))));
    // Blocks until the current holder is done; a signal merely restarts the wait. flock belongs to
    // the open file description, and each acquire opens its own, so two threads of one process
    // exclude each other as two processes do.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(Error::embedding(fmt::format("Failed to lock {}: {}", path.string(), os_error_text(err))));
    }
    return FolderLock(fd);
  }
  // The source is left with -1, so only one object closes the descriptor. Without this, destroying
  // the moved-from object would release the lock early.
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// The thread body: another process may have finished the files while this one waited for the lock.
Result<void> provision_missing(const fs::path& folder, bool show_progress, DigestTable digests) {
  // Must stay a named variable: the lock is held until this function returns, and a temporary
  // would release it before the download began.
  const auto lock = LS_TRY(FolderLock::acquire(folder));
  if (missing_required(folder).empty()) return {};
  return provision_from_sources(folder, show_progress, digests);
}

}  // namespace

bool env_switch_on(const char* name) {
  const auto value = env_text(name);
  if (!value) return false;
  if (*value == "1") return true;
  std::string lower = *value;
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char holding a non-ASCII byte can have.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "true";
}

Result<fs::path> model_cache_dir() {
  std::optional<fs::path> cache;
  // An empty variable is treated like an unset one. With XDG_CACHE_HOME="" and HOME=/home/user the
  // result starts with /home/user/.cache. The account database serves processes started without
  // either variable.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
    cache = fs::path(xdg);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    cache = fs::path(home) / ".cache";
  } else if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir && *account->pw_dir) {
    cache = fs::path(account->pw_dir) / ".cache";
  }
  if (!cache) return std::unexpected(Error::embedding("Could not determine cache directory"));
  return *cache / "larkspindle" / "models" / "jina-embeddings-v2-base-code";
}

std::vector<std::string> missing_required(const fs::path& folder) {
  std::vector<std::string> missing;
  for (const auto file : REQUIRED_FILES) {
    if (!is_present(folder / file)) missing.emplace_back(file);
  }
  return missing;
}

bool model_files_present(const fs::path& folder) { return missing_required(folder).empty(); }

std::vector<ModelSource> model_sources() {
  // Reads the environment on each call. A variable that is set but empty still replaces the
  // default, because value_or looks only at whether there is a value.
  ModelSource hub{std::string(kHubName), env_text("LARKSPINDLE_HF_BASE_URL").value_or(std::string(kHubBaseUrl))};
  ModelSource mirror{std::string(kMirrorName),
                     env_text("LARKSPINDLE_MODEL_MIRROR_URL").value_or(std::string(kMirrorBaseUrl))};
  if (env_switch_on("LARKSPINDLE_MODEL_PREFER_MIRROR")) return {mirror, hub};
  return {hub, mirror};
}

std::string how_to_provide_model(const fs::path& folder) {
  show_in_messages(folder.string());
  return fmt::format(
      "To provide the model, run scripts/download-embedding-model.sh, or copy its files into {} (the folder "
      "`larkspindle doctor` names); the README's section \"The embedding model\" says how, also for a machine "
      "without internet access.",
      folder.string());
}

Result<void> ensure_model_present(const fs::path& folder, bool show_progress, DigestTable digests) {
  // This quick check takes no lock. It also means that a missing optional file alone never
  // triggers a download.
  if (missing_required(folder).empty()) return {};
  try {
    // Capturing by reference works because get() waits in this same frame, so the arguments
    // outlive the thread. std::async throws if no thread can be started, and get() rethrows what
    // the worker threw; both become an ordinary error below.
    auto worker = std::async(std::launch::async, [&] { return provision_missing(folder, show_progress, digests); });
    return worker.get();
  } catch (...) {
    return std::unexpected(Error::embedding("Model download thread panicked"));
  }
}

}  // namespace larkspindle::embeddings
