// The list fields an entity's kind record holds, as one line for tables of expected entities.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/model/entity.hpp"

namespace larkspindle::parser {

// "methods=a,b fields=x extends=(A)": the non-empty ones of methods, fields, extends (classes),
// methods (interfaces, traits), fields (structs) and variants (enums), in that order; line feeds
// in extends become blanks.
inline std::string entity_list_fields(const model::Entity& entity) {
  std::vector<std::string> parts;
  const auto texts = [&](std::string_view label, const model::OptTexts& list) {
    if (list && !list->empty()) parts.push_back(fmt::format("{}={}", label, fmt::join(*list, ",")));
  };
  const auto json = [&](std::string_view label, const model::OptJson& list) {
    if (list) texts(label, list->get<model::Texts>());
  };
  std::visit(
      [&](const auto& r) {
        using Record = std::decay_t<decltype(r)>;
        if constexpr (std::is_base_of_v<model::Class, Record>) {
          texts("methods", r.methods);
          json("fields", r.fields);
          if (r.extends) {
            std::string extends = *r.extends;
            for (char& c : extends)
              if (c == '\n') c = ' ';
            parts.push_back("extends=" + extends);
          }
        } else if constexpr (std::is_same_v<Record, model::Interface> || std::is_same_v<Record, model::Trait>) {
          texts("methods", r.methods);
        } else if constexpr (std::is_same_v<Record, model::Struct>) {
          json("fields", r.fields);
        } else if constexpr (std::is_same_v<Record, model::Enum>) {
          json("variants", r.variants);
        }
      },
      static_cast<const model::EntityVariant&>(entity));
  return fmt::format("{}", fmt::join(parts, " "));
}

}  // namespace larkspindle::parser
