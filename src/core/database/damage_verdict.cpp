/*
 * Keeps a damage verdict in a small mark file whose first line identifies the judged database file
 * and whose remainder is the message. judge_file_at_path fixes the identity that later calls
 * compare marks against; until it has run, note can keep a verdict only in memory. Marks are read
 * from disk at each query, which is how another process's finding shows up here.
 */
#include "core/database/damage_verdict.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/database/sqlite.hpp"

namespace larkspindle::db {

namespace {

constexpr std::string_view kMarkSuffix = ".damaged";

// The mark's first line: the identity of the file it judges.
std::string identity_line(const FileIdentity& identity) {
  // Nanoseconds are padded to nine digits, so 5 is written as 000000005. Marks are compared as
  // text, so a change of format makes existing marks stale.
  return fmt::format("{} {} {}.{:09}", identity.device, identity.inode, identity.born.tv_sec, identity.born.tv_nsec);
}

struct Mark {
  std::string identity;  // its first line
  std::string message;   // the rest
};

std::optional<Mark> read_mark(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Mark mark;
  if (!std::getline(in, mark.identity)) return std::nullopt;
  std::ostringstream rest;
  rest << in.rdbuf();
  mark.message = rest.str();
  if (mark.message.empty()) return std::nullopt;  // torn, or not ours
  return mark;
}

bool write_mark(const std::string& path, const FileIdentity& identity, std::string_view message) {
  const std::string text = identity_line(identity) + "\n" + std::string(message);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // A short write counts as a failure, and its remains are removed so that no reader takes a
  // cut-off message for the verdict.
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace

std::string damage_mark_path(std::string_view database_path) {
  return std::string(database_path) + std::string(kMarkSuffix);
}

void DamageVerdict::judge_file_at_path() {
  const std::lock_guard lock(mutex_);
  unmarked_.reset();
  identity_ = file_identity_of(path_);
  if (!identity_) return;
  const std::string mark_path = damage_mark_path(path_);
  // Only a mark about another file is removed; one that matches is another process's verdict, or
  // an earlier one, and still holds.
  if (const auto mark = read_mark(mark_path); mark && mark->identity != identity_line(*identity_))
    ::unlink(mark_path.c_str());
}

void DamageVerdict::note(std::string_view message) {
  const std::lock_guard lock(mutex_);
  if (unmarked_ || marked()) return;
  if (identity_ && write_mark(damage_mark_path(path_), *identity_, message)) return;
  unmarked_ = std::string(message);
}

std::optional<std::string> DamageVerdict::message() const {
  const std::lock_guard lock(mutex_);
  if (unmarked_) return unmarked_;
  return marked();
}

void DamageVerdict::clear() {
  const std::lock_guard lock(mutex_);
  unmarked_.reset();
  if (names_a_file(path_)) ::unlink(damage_mark_path(path_).c_str());
}

// Callers hold mutex_ already; locking it again here would be undefined, since std::mutex is not
// recursive.
std::optional<std::string> DamageVerdict::marked() const {
  if (!identity_) return std::nullopt;
  auto mark = read_mark(damage_mark_path(path_));
  if (!mark || mark->identity != identity_line(*identity_)) return std::nullopt;
  return std::move(mark->message);
}

}  // namespace larkspindle::db
