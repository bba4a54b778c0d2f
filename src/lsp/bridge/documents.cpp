// Document synchronisation: a server answers from the text it was sent, so before a request about a
// file the server gets the file's text (didOpen the first time, didChange with the whole text when
// the modification time moved). The modification time is the only change detector: an unchanged
// file costs one status query and no read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/bridge/translator.hpp"
#include "lsp/client/conversions.hpp"

namespace larkspindle::lsp {
namespace {

std::optional<FileTime> modification_time(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// The whole file as UTF-8 text, or the read error's text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last().message());
  std::string text;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const auto error = IoError::last().message();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!utils::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

async::Task<LspResult<bool>> Translator::ensure_document_open(LspClient client, std::filesystem::path path) {
  const auto uri = path_to_uri(path);
  if (!uri) co_return std::unexpected(uri.error());
  const std::string key = uri_to_path(*uri);

  // Named jobs: g++ 12 destroys a temporary lambda inside a co_await expression twice.
  const auto stat_job = [path] { return modification_time(path); };
  const auto status = co_await async::spawn_blocking("document modification time", stat_job);
  const std::optional<FileTime> modified = status ? *status : std::nullopt;

  auto open = open_documents_;
  {
    auto guard = co_await open->lock.read();
    const auto it = open->documents.find(key);
    if (it != open->documents.end() && it->second.modified == modified) co_return false;
  }

  const auto read_job = [path] { return read_text(path); };
  auto read = co_await async::spawn_blocking("document read", read_job);
  if (!read) co_return std::unexpected(LspError::io("Failed to read " + path.string() + ": " + read.error()));
  auto& text = *read;
  if (!text) co_return std::unexpected(LspError::io("Failed to read " + path.string() + ": " + text.error()));
  const std::string language = get_language_id(path);

  // Held across the send, so two calls for one state send one notification.
  auto guard = co_await open->lock.write();
  const auto it = open->documents.find(key);
  if (it != open->documents.end() && it->second.modified == modified) co_return false;
  if (it != open->documents.end()) {
    const std::int32_t version = it->second.version + 1;
    const Json params = {{"textDocument", {{"uri", *uri}, {"version", version}}},
                         {"contentChanges", Json::array({{{"text", std::move(*text)}}})}};
    if (auto sent = co_await client.notify("textDocument/didChange", params); !sent) {
      co_return std::unexpected(LspError::io("didChange failed: " + sent.error().message()));
    }
    it->second = OpenDocument{version, modified, language};
    co_return true;
  }
  const Json params = {
      {"textDocument", {{"uri", *uri}, {"languageId", language}, {"version", 1}, {"text", std::move(*text)}}}};
  if (auto sent = co_await client.notify("textDocument/didOpen", params); !sent) {
    co_return std::unexpected(LspError::io("didOpen failed: " + sent.error().message()));
  }
  open->documents.emplace(key, OpenDocument{1, modified, language});
  co_return true;
}

async::Task<void> Translator::close_document(LspClient client, std::filesystem::path path) {
  const auto uri = path_to_uri(path);
  if (!uri) co_return;
  auto open = open_documents_;
  auto guard = co_await open->lock.write();
  const Json params = {{"textDocument", {{"uri", *uri}}}};
  co_await client.notify("textDocument/didClose", params);
  open->documents.erase(uri_to_path(*uri));
}

}  // namespace larkspindle::lsp
