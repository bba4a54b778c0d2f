/*
 * Tells fresh pushes from stale ones by numbering events: each text sent and each accepted push
 * takes the next value of one counter, and a document's two numbers are compared. Every method
 * holds the same mutex and finds the document by its decoded path.
 */
#include "lsp/client/pushed_diagnostics.hpp"

#include "lsp/client/conversions.hpp"

namespace larkspindle::lsp {

void PushedDiagnostics::text_sent(std::string_view uri, Sent how, std::optional<std::int64_t> version) {
  const std::lock_guard guard(lock_);
  auto& document = documents_[uri_to_path(uri)];
  // Incremented before use, so a sent text is numbered 1 or higher and a pushed_at of 0 counts as
  // older.
  document.text_sent_at = ++clock_;
  document.sent = how;
  document.version = version;
  document.sent_at = std::chrono::steady_clock::now();
}

void PushedDiagnostics::closed(std::string_view uri) {
  const std::lock_guard guard(lock_);
  documents_.erase(uri_to_path(uri));
}

void PushedDiagnostics::published(std::string_view uri, Json diagnostics, std::optional<std::int64_t> version) {
  const std::lock_guard guard(lock_);
  const auto it = documents_.find(uri_to_path(uri));
  if (it == documents_.end()) return;
  // With version 5 sent, a push for version 4 is dropped here, before it can replace the stored
  // diagnostics.
  if (version && it->second.version && *version != *it->second.version) return;
  it->second.pushed_at = ++clock_;
  it->second.diagnostics = std::move(diagnostics);
}

std::optional<Json> PushedDiagnostics::current(std::string_view uri) const {
  const std::lock_guard guard(lock_);
  const auto it = documents_.find(uri_to_path(uri));
  if (it == documents_.end() || it->second.pushed_at < it->second.text_sent_at) return std::nullopt;
  return it->second.diagnostics;
}

std::optional<std::chrono::steady_clock::time_point> PushedDiagnostics::unanswered_change(std::string_view uri) const {
  const std::lock_guard guard(lock_);
  const auto it = documents_.find(uri_to_path(uri));
  if (it == documents_.end() || it->second.sent != Sent::changed || it->second.pushed_at >= it->second.text_sent_at)
    return std::nullopt;
  return it->second.sent_at;
}

}  // namespace larkspindle::lsp
