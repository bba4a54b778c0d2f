// An ignore file's lines and the paths matched against them. The input is the file's text, then
// a NUL byte, then one path per line; a path ending in "/" is asked about as a folder. The same
// lines also serve as override globs, which the command line takes from its user.
#include <string>
#include <vector>

#include "core/processing/gitignore.hpp"
#include "fuzz_support.hpp"

using namespace larkspindle;

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const auto split = input.find('\0');
  const std::string_view rules = input.substr(0, split);
  const std::string_view paths = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const processing::Gitignore ignore(rules);
  fuzz::check(ignore.whitelist_count() <= ignore.size(), "more negations than rules");
  std::vector<std::string> override_lines;
  for (const auto line : lines_of(rules)) override_lines.emplace_back(line);
  const processing::Overrides overrides(override_lines);

  for (auto path : lines_of(paths)) {
    const bool is_dir = path.ends_with('/');
    if (is_dir) path.remove_suffix(1);
    const auto match = ignore.matched(path, is_dir);
    if (ignore.empty()) fuzz::check(match == processing::IgnoreMatch::none, "an empty rule set matched");
    (void)overrides.matched(path, is_dir);
  }
  return 0;
}
