// Small UTF-8 helpers for texts that are counted in characters (Unicode scalar values).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace larkspindle::utils {

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// The number of characters in UTF-8 text (an invalid sequence counts as one).
std::size_t count_chars(std::string_view text);

}  // namespace larkspindle::utils
