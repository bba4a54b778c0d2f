#include "cli/grammar/typed_values.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace larkspindle::cli {

namespace {

bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

template <class N>
std::string check_number(std::string_view text, std::string_view what) {
  if (parse_decimal<N>(text)) return {};
  return fmt::format("invalid value '{}': expected {}", text, what);
}

}  // namespace

std::string check_value(const ArgSpec& arg, std::string_view text) {
  switch (arg.type) {
    case ValueType::none:
      return {};
    case ValueType::text:
      return is_utf8(text) ? std::string{} : "invalid UTF-8 was detected";
    case ValueType::path:
      return text.empty() ? "a value is required but none was supplied" : std::string{};
    case ValueType::count:
      return check_number<std::size_t>(text, "an unsigned integer");
    case ValueType::u32:
      return check_number<std::uint32_t>(text, "an integer from 0 to 4294967295");
    case ValueType::u64:
      return check_number<std::uint64_t>(text, "an unsigned 64-bit integer");
    case ValueType::i64:
      return check_number<std::int64_t>(text, "a signed 64-bit integer");
    case ValueType::value_set: {
      if (find_value(arg.values, text)) return {};
      std::string names;
      for (const auto& v : arg.values) names += (names.empty() ? "" : ", ") + std::string(v.name);
      return fmt::format("invalid value '{}' [possible values: {}]", text, names);
    }
  }
  return {};
}

}  // namespace larkspindle::cli
