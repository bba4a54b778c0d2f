// Document synchronisation: a server answers from the text it was sent, so before a request about a
// file the server gets the file's text (didOpen the first time, didChange with the whole text when
// the modification time moved). The modification time is the only change detector: an unchanged
// file costs one status query and no read. After this program writes files the servers are told:
// the one that holds a file open gets its new text, the others that watch it a change event, and
// the file's own server, when it does neither, the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/utils/security.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/bridge/translator.hpp"
#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"

namespace larkspindle::lsp {
namespace {

const log::Logger logger{"larkspindle_lsp::bridge"};

constexpr int kFileChanged = 2;  // FileChangeType.Changed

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

// Returns once the server has taken the text last sent for the document: it answers a request about
// a document after the text sent before it, and clangd indexes that text before it answers. Without
// this a request right after a write could be answered from another file's old text.
async::Task<void> await_text_taken(Translator& translator, LspClient client, std::string language_id, std::string uri) {
  std::string capability = "documentSymbolProvider";
  if (!co_await translator.server_supports(std::move(language_id), std::move(capability))) co_return;
  const Json params = {{"textDocument", {{"uri", std::move(uri)}}}};
  co_await request_json(client, "textDocument/documentSymbol", params);
}

}  // namespace

async::Task<LspResult<bool>> Translator::ensure_document_open(LspClient client, std::filesystem::path path) {
  co_return co_await sync_document(std::move(client), std::move(path), false);
}

async::Task<LspResult<bool>> Translator::sync_document(LspClient client, std::filesystem::path path, bool written) {
  const auto uri = path_to_uri(path);
  if (!uri) co_return std::unexpected(uri.error());
  const std::string key = uri_to_path(*uri);

  // Named jobs: g++ 12 destroys a temporary lambda inside a co_await expression twice.
  const auto stat_job = [path] { return modification_time(path); };
  const auto status = co_await async::spawn_blocking("document modification time", stat_job);
  const std::optional<FileTime> modified = status ? *status : std::nullopt;
  // What the server holds is current: the same time, unless the file was just written (a write can
  // leave the time as it was, within the clock's resolution). A written file not open stays closed.
  const auto current = [&](const auto& documents, auto it) {
    if (written) return it == documents.end();
    return it != documents.end() && it->second.modified == modified;
  };

  auto open = open_documents_;
  {
    auto guard = co_await open->lock.read();
    if (current(open->documents, open->documents.find(key))) co_return false;
  }

  const auto read_job = [path] { return read_text(path); };
  auto read = co_await async::spawn_blocking("document read", read_job);
  if (!read) co_return std::unexpected(LspError::io("Failed to read " + path.string() + ": " + read.error()));
  auto& text = *read;
  if (!text) co_return std::unexpected(LspError::io("Failed to read " + path.string() + ": " + text.error()));
  const std::string language = get_language_id(path);
  auto text_hash = utils::hash_bytes(*text);

  // Held across the send, so two calls for one state send one notification.
  auto guard = co_await open->lock.write();
  const auto it = open->documents.find(key);
  if (current(open->documents, it)) co_return false;
  const auto last = open->last_versions.find(key);
  const std::int32_t version = last == open->last_versions.end() ? 1 : last->second + 1;
  if (it != open->documents.end()) {
    const Json params = {{"textDocument", {{"uri", *uri}, {"version", version}}},
                         {"contentChanges", Json::array({{{"text", std::move(*text)}}})}};
    if (auto sent = co_await client.notify("textDocument/didChange", params); !sent) {
      co_return std::unexpected(LspError::io("didChange failed: " + sent.error().message()));
    }
    it->second = OpenDocument{version, modified, it->second.language_id, std::move(text_hash)};
    open->last_versions[key] = version;
    co_return true;
  }
  const Json params = {
      {"textDocument", {{"uri", *uri}, {"languageId", language}, {"version", version}, {"text", std::move(*text)}}}};
  if (auto sent = co_await client.notify("textDocument/didOpen", params); !sent) {
    co_return std::unexpected(LspError::io("didOpen failed: " + sent.error().message()));
  }
  open->documents.emplace(key, OpenDocument{version, modified, language, std::move(text_hash)});
  open->last_versions[key] = version;
  co_return true;
}

async::Task<void> Translator::files_written(std::vector<std::filesystem::path> paths) {
  struct Watching {
    LspClient client;
    Json changes = Json::array();
  };
  std::unordered_map<std::string, Watching> watching;  // by language id
  const auto languages = client_registry_.languages();
  for (const auto& path : paths) {
    const auto uri = path_to_uri(path);
    if (!uri) continue;
    const std::string key = uri_to_path(*uri);
    std::optional<std::string> holder;  // the language whose server has the document open
    {
      auto open = open_documents_;
      auto guard = co_await open->lock.read();
      if (const auto it = open->documents.find(key); it != open->documents.end()) holder = it->second.language_id;
    }
    const std::string own = get_language_id(path);
    for (const auto& language : languages) {
      auto client = client_registry_.get(language);
      if (!client) continue;
      if (language == holder || (!holder && language == own && !client->watches_change(key))) {
        // The file's own server has no other way to learn of the write (clangd registers no
        // watchers and refreshes its index only from documents it holds): it is sent the file.
        const bool held = language == holder;
        auto sent = co_await sync_document(*client, path, held);
        if (!sent) {
          logger()->warn("The {} server keeps its old copy of {}: {}", language, key, sent.error().message());
        } else if (*sent) {
          std::string taker = language;  // g++ 12: no temporaries inside a co_await expression
          std::string document = *uri;
          co_await await_text_taken(*this, *client, std::move(taker), std::move(document));
        }
      } else if (client->watches_change(key)) {
        auto& entry = watching.try_emplace(language, Watching{*client}).first->second;
        entry.changes.push_back({{"uri", *uri}, {"type", kFileChanged}});
      }
    }
  }
  for (auto& [language, entry] : watching) {
    const Json params = {{"changes", std::move(entry.changes)}};
    if (auto sent = co_await entry.client.notify("workspace/didChangeWatchedFiles", params); !sent)
      logger()->warn("The {} server was not told of the files written: {}", language, sent.error().message());
  }
}

async::Task<std::unordered_map<std::string, std::string>> Translator::sent_text_hashes() {
  std::unordered_map<std::string, std::string> hashes;
  auto open = open_documents_;
  auto guard = co_await open->lock.read();
  for (const auto& [key, document] : open->documents) hashes.emplace(key, document.text_hash);
  co_return hashes;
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

async::Task<LspResult<void>> Translator::reopen_document(LspClient client, std::filesystem::path path) {
  co_await close_document(client, path);
  // Answered after the server handled the didClose, so whatever it pushed for the closed document
  // comes in before the didOpen and is not taken for the reopened one's.
  const auto uri = path_to_uri(path);
  if (!uri) co_return std::unexpected(uri.error());
  const Json params = {{"textDocument", {{"uri", *uri}}}};
  co_await request_once_json(client, "textDocument/documentSymbol", params);
  auto opened = co_await ensure_document_open(std::move(client), std::move(path));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return LspResult<void>{};
}

}  // namespace larkspindle::lsp
