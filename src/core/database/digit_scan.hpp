// The character-level reading that every date-time reader of the database shares: fixed-width
// digit groups, single literals and a decimal fraction, over one text, left to right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace larkspindle::db {

class DigitScanner {
 public:
  explicit DigitScanner(std::string_view text) : text_(text) {}

  // Exactly `count` ASCII digits as a number; none when fewer are there (the position is then
  // somewhere inside the group and the read should be abandoned).
  std::optional<int> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::nullopt;
      value = value * 10 + (text_[pos_] - '0');
    }
    return value;
  }

  // Consumes `c` when it is next.
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // One or more digits read as the fraction of a second, in nanoseconds (digits past the ninth are
  // consumed and dropped); none when no digit is next.
  std::optional<std::uint32_t> fraction_nanos() {
    std::uint32_t nanos = 0;
    int count = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) return std::nullopt;
    for (int i = count; i < 9; ++i) nanos *= 10;
    return nanos;
  }

  // The next character, consumed; none at the end.
  std::optional<char> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_++];
  }

  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t position() const { return pos_; }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace larkspindle::db
