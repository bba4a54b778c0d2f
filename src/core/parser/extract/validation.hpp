// Validation of cleaned entities: an entity that still breaks a limit, has no name or belongs to
// another file is dropped with a warning (target larkspindle_core::parser::validation).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model/entity.hpp"

namespace larkspindle::parser {

// Validation rejects texts longer than these many bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxBodyBytes = 1'000'000;
inline constexpr std::size_t kMaxParametersBytes = 10'000;
inline constexpr std::size_t kMaxReturnTypeBytes = 1'000;
inline constexpr std::size_t kMaxExtendsBytes = 1'000;
inline constexpr std::size_t kMaxImplementsBytes = 10'000;

// One dropped entity.
struct ValidationFailure {
  std::string entity_type;  // the type tag, e.g. "function"
  std::string entity_name;
  std::string reason;  // e.g. "Entity has empty name"

  bool operator==(const ValidationFailure&) const = default;
};

// Success, or Error::Validation whose message is the first rule broken (e.g. "Function return
// type too long"), whose field is the field at fault and whose value is the entity's name.
Result<void> validate_entity(const model::Entity& entity, std::string_view file_path);

Result<void> validate_function(const model::Function& record);
Result<void> validate_class(const model::Class& record);

struct FilteredEntities {
  std::vector<model::Entity> valid;         // in their order
  std::vector<ValidationFailure> failures;  // in their order
};

// Moves each entity into one of the two lists, logging one warning per dropped entity.
FilteredEntities filter_valid_entities(std::vector<model::Entity> entities, std::string_view file_path);

}  // namespace larkspindle::parser
