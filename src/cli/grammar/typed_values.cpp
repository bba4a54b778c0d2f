#include "cli/grammar/typed_values.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>

#include "core/utils/utf8.hpp"

namespace larkspindle::cli {

namespace {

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
      return utils::is_valid_utf8(text) ? std::string{} : "invalid UTF-8 was detected";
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
