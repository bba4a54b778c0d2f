/*
 * Resolves an analysis target to a canonical folder and uses it as the boundary for reading source
 * files. The constructor fixes the root once; reading and path trimming both test against it
 * through one component-wise prefix check. SourceTexts sends each path through read_source and
 * files it as either text or failure, which its note then counts.
 */
#include "core/analysis/target.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/utils/utf8.hpp"

namespace larkspindle::analysis {

namespace fs = std::filesystem;

namespace {

// The components of `path` after those of `root`, when `root`'s components are a prefix of them.
std::optional<fs::path> relative_inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    // A trailing separator shows as one empty component.
    if (r->empty() && std::next(r) == root.end()) break;
    // Whole components are compared, so /srv/app2/x.py is not inside /srv/app: "app2" differs from
    // "app". The end test must come first, since a path shorter than the root has nothing left to
    // dereference.
    if (p == path.end() || *r != *p) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

}  // namespace

AnalysisTarget::AnalysisTarget(std::string_view target) : text_(target) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(target), ec);
  if (ec) return;
  text_ = canonical.string();
  // A target that is a file keeps its canonical text but gets no root, so read_source refuses
  // every path.
  if (fs::is_directory(canonical, ec)) root_ = canonical;
}

std::optional<std::string> AnalysisTarget::read_source(std::string_view stored_path) const {
  if (!root_) return std::nullopt;
  std::error_code ec;
  const fs::path file = fs::canonical(fs::path(stored_path), ec);
  // Canonical form has links and ".." resolved, so a link in the root that leads outside it is
  // refused.
  if (ec || !relative_inside(*root_, file)) return std::nullopt;
  const auto status = fs::status(file, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxSourceFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.reserve(size);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A file that grew past the limit after its size was taken is refused too.
  if (in.bad() || text.size() > kMaxSourceFileBytes || !utils::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string AnalysisTarget::path_below(std::string_view stored_path) const {
  if (!root_) return std::string(stored_path);
  std::error_code ec;
  // Normalised by text alone, so links stay unresolved and the file need not exist.
  const fs::path absolute = fs::absolute(fs::path(stored_path), ec).lexically_normal();
  if (ec) return std::string(stored_path);
  const auto rest = relative_inside(*root_, absolute);
  if (!rest) return std::string(stored_path);
  return "/" + rest->generic_string();
}

void SourceTexts::read(const AnalysisTarget& target, const std::string& stored_path) {
  // Recorded before reading, so a failed path is neither retried nor listed twice.
  if (!tried_.insert(stored_path).second) return;
  if (auto text = target.read_source(stored_path)) {
    contents.emplace(stored_path, std::move(*text));
  } else {
    unreadable.push_back(stored_path);
  }
}

std::optional<std::string> SourceTexts::unreadable_note() const {
  if (unreadable.empty()) return std::nullopt;
  return fmt::format("{} of {} source files could not be read (first: {})", unreadable.size(),
                     unreadable.size() + contents.size(), unreadable.front());
}

}  // namespace larkspindle::analysis
