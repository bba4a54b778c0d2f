// UTF-8 checks and conversions shared by every layer that meets outside bytes (paths, file
// contents, configuration text, JSON).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace larkspindle::utils {

// False for overlong forms, surrogates, code points above U+10FFFF and cut-off sequences.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal invalid subpart replaced by one U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Latin-1 bytes as UTF-8 text: each byte is the code point of its value.
std::string latin1_to_utf8(std::string_view bytes);

// The length of the valid character starting at byte `pos`, or 0 when the bytes there are not one.
std::size_t char_length_at(std::string_view bytes, std::size_t pos);

// The number of characters in UTF-8 text (an invalid subpart counts as one).
std::size_t count_chars(std::string_view text);

// Calls on_char(offset, length) for each valid character and on_invalid(offset, length) for each
// maximal invalid subpart, in order.
template <class OnChar, class OnInvalid>
void scan_utf8(std::string_view bytes, OnChar on_char, OnInvalid on_invalid);

}  // namespace larkspindle::utils

#include "core/utils/utf8_scan.inl"
