/*
 * Checks the text given for one command-line option against the type its ArgSpec declares.
 * check_value picks the check by type and returns an empty string for acceptable text, else a
 * message for the user. Numbers go through parse_decimal, while closed sets of names are searched
 * and, on a miss, listed in full in the message. Parsed values are discarded here, so a caller
 * that needs the number parses it again.
 */
#include "cli/grammar/typed_values.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/model/entity.hpp"
#include "core/model/language_registry.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/manager/server_tables.hpp"

namespace larkspindle::cli {

namespace {

template <class N>
std::string check_number(std::string_view text, std::string_view what) {
  // Text that is empty, malformed or out of range gets the same message, because parse_decimal
  // reports all three as nullopt.
  if (parse_decimal<N>(text)) return {};
  return fmt::format("invalid value '{}': expected {}", text, what);
}

std::string not_one_of(std::string_view text, std::span<const std::string_view> names) {
  return fmt::format("invalid value '{}' [possible values: {}]", text, fmt::join(names, ", "));
}

// The stored names of the languages whose files hold entities (parsed ones and prose), in the
// registry's order.
const std::vector<std::string_view>& entity_languages() {
  // Built on the first call and kept for the life of the program. It holds views, not copies, so
  // the text behind each registry name must stay alive as long.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const model::Language& language : model::language_registry())
      if (language.kind == model::LanguageKind::parsed || language.kind == model::LanguageKind::prose)
        out.push_back(language.name);
    return out;
  }();
  return names;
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
    case ValueType::limit: {
      const auto n = parse_decimal<std::size_t>(text);
      // Zero parses as a number but is refused here, whereas `count` accepts it.
      return n && *n > 0 ? std::string{} : fmt::format("invalid value '{}': expected an integer of 1 or more", text);
    }
    case ValueType::u32:
      return check_number<std::uint32_t>(text, "an integer from 0 to 4294967295");
    case ValueType::u64:
      return check_number<std::uint64_t>(text, "an unsigned 64-bit integer");
    case ValueType::i64:
      return check_number<std::int64_t>(text, "a signed 64-bit integer");
    case ValueType::value_set: {
      if (find_value(arg.values, text)) return {};
      // The names are gathered only once the lookup has failed, so a valid value costs no
      // allocation.
      std::vector<std::string_view> names;
      for (const auto& v : arg.values) names.push_back(v.name);
      return not_one_of(text, names);
    }
    case ValueType::entity_type:
      if (std::ranges::find(model::entity_type_tags, text) != model::entity_type_tags.end()) return {};
      return not_one_of(text, model::entity_type_tags);
    case ValueType::language:
      if (std::ranges::find(entity_languages(), text) != entity_languages().end()) return {};
      return not_one_of(text, entity_languages());
    case ValueType::server_id:
      if (lsp::is_catalogue_server(text)) return {};
      return not_one_of(text, lsp::kCatalogueServerIds);
  }
  // A type without a case above would end up here and pass unchecked, so a new ValueType needs its
  // own case.
  return {};
}

}  // namespace larkspindle::cli
