#include "core/analysis/maintained_code.hpp"

#include <algorithm>
#include <fstream>

#include "core/model/language_registry.hpp"

namespace larkspindle::analysis {

namespace {

// The endings of the names build tools give their minified and bundled output.
constexpr std::string_view kGeneratedEndings[] = {".min.js", "-min.js", ".bundle.js", ".min.mjs", ".min.cjs"};
constexpr std::string_view kLibraryBanner = "/*!";

constexpr std::string_view kFilesQuery = "SELECT path, size_bytes, line_count, language FROM files";

// The first bytes of a file as it is on disk; none where it can no longer be read.
std::string opening_of(const std::string& path) {
  std::string out(kLibraryBanner.size(), '\0');
  std::ifstream file(path, std::ios::binary);
  file.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(file.gcount()));
  return out;
}

// Libraries are copied into other trees as single scripts: only a script's opening is read, from
// the file itself (the index keeps no text of a whole script).
bool is_script(std::string_view language) {
  const model::Language* row = model::find_language(language);
  return row != nullptr && row->family == model::LanguageFamily::javascript;
}

}  // namespace

bool is_maintained_code(const FileFacts& file) {
  for (const std::string_view ending : kGeneratedEndings)
    if (file.path.ends_with(ending)) return false;
  if (file.size_bytes > kMaxMaintainedLineBytes * std::max<std::uint64_t>(file.line_count, 1)) return false;
  return !file.opening.starts_with(kLibraryBanner);
}

Result<std::unordered_set<std::string>> unmaintained_files(const db::ConnectionPool& pool) {
  std::unordered_set<std::string> out;
  auto conn = LS_TRY(pool.get());
  auto files = LS_TRY(conn->prepare(kFilesQuery));
  while (LS_TRY(files.step())) {
    const db::Row row = files.row();
    auto path = LS_TRY(row.get<std::string>(0));
    std::string head;
    if (is_script(LS_TRY(row.get<std::string>(3)))) head = opening_of(path);
    const FileFacts facts{path, static_cast<std::uint64_t>(std::max<std::int64_t>(LS_TRY(row.get<std::int64_t>(1)), 0)),
                          static_cast<std::uint64_t>(std::max<std::int64_t>(LS_TRY(row.get<std::int64_t>(2)), 0)),
                          head};
    if (!is_maintained_code(facts)) out.insert(std::move(path));
  }
  return out;
}

}  // namespace larkspindle::analysis
