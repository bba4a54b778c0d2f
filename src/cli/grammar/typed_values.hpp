// Reading option values as their declared types; one place for both the parser's check and the record.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "cli/grammar/command_table.hpp"

namespace larkspindle::cli {

// A whole decimal integer of type N: digits only (and a leading '-' for signed types), in range.
template <class N>
std::optional<N> parse_decimal(std::string_view text) {
  N value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// Empty when `text` reads as the argument's type, else what is wrong with it.
std::string check_value(const ArgSpec& arg, std::string_view text);

}  // namespace larkspindle::cli
