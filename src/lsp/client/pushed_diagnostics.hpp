// The diagnostics a server pushes ("textDocument/publishDiagnostics") for the documents it holds
// open, kept so that a caller can answer from them when the server offers no diagnostic request.
// A push answers the text last sent: one that came before the latest didOpen or didChange of its
// document is stale, so is one naming another version of the document than the one last sent (a
// push computed for the text before a reopening may arrive after it), and the latest push
// replaces the earlier one. A server pushes for a document
// it is opened with, but may push nothing for a change that leaves its diagnostics as they were
// (typescript-language-server, when there were none): such a change stays unanswered. Documents
// are matched by their decoded path, so a server's spelling of the URI need not be ours. Used from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lsp/client/protocol.hpp"

namespace larkspindle::lsp {

class PushedDiagnostics {
 public:
  enum class Sent : std::uint8_t { opened, changed };
  // The server was sent the document's text (didOpen or didChange) as `version`: earlier pushes are
  // stale.
  void text_sent(std::string_view uri, Sent how, std::optional<std::int64_t> version = std::nullopt);
  // The document was closed: its pushes are forgotten, and later ones ignored until it is opened.
  void closed(std::string_view uri);
  // A push, for the version it names if it names one; kept only for a document that is open, and
  // only when it names no version or the one last sent.
  void published(std::string_view uri, Json diagnostics, std::optional<std::int64_t> version = std::nullopt);
  // The latest push since the text was last sent; none when no push came since.
  std::optional<Json> current(std::string_view uri) const;
  // When the text last sent was a change that no push has answered yet: the moment it was sent.
  std::optional<std::chrono::steady_clock::time_point> unanswered_change(std::string_view uri) const;

 private:
  struct Document {
    std::uint64_t text_sent_at = 0;
    Sent sent = Sent::opened;
    std::optional<std::int64_t> version;  // of the text last sent
    std::chrono::steady_clock::time_point sent_at{};
    std::uint64_t pushed_at = 0;  // 0: nothing pushed since the document was opened
    Json diagnostics;
  };
  mutable std::mutex lock_;
  std::uint64_t clock_ = 0;  // counts events, so "came after" needs no wall clock
  std::unordered_map<std::string, Document> documents_;
};

}  // namespace larkspindle::lsp
