// Membership of a text in a short fixed list, the way the syntax walks test node types and
// language names.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace larkspindle::utils {

// True when `text` equals one of `options` (an array or other range of texts).
template <class Options>
bool is_one_of(std::string_view text, const Options& options) {
  return std::ranges::find(options, text) != std::ranges::end(options);
}

// The same for a braced list written at the call.
inline bool is_one_of(std::string_view text, std::initializer_list<std::string_view> options) {
  return std::ranges::find(options, text) != options.end();
}

}  // namespace larkspindle::utils
