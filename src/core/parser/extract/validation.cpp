/*
 * Checks entities against file, name and size rules and splits a list into those kept and those
 * dropped. validate_entity tests the common rules first, then passes on to the function, class or
 * body-only rules of the entity's kind. Checking stops at the first broken rule, so a failure
 * carries one reason even when several rules are broken. The errors are all built by fail, and
 * filter_valid_entities depends on that when it reads the message through as_validation.
 */
#include "core/parser/extract/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/log.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

const log::Logger logger{"larkspindle_core::parser::validation"};

// How the body-size message names each kind; function and the class kinds have their own rules.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kBodyLabels = {{
    {"struct", "Struct"},       {"enum", "Enum"},
    {"interface", "Interface"}, {"trait", "Trait"},
    {"module", "Module"},       {"namespace", "Namespace"},
    {"constant", "Constant"},   {"type_alias", "Type alias"},
    {"union", "Union"},         {"macro", "Macro"},
    {"component", "Component"}, {"contract", "Contract"},
    {"extension", "Extension"}, {"protocol", "Protocol"},
    {"generic", "Generic"},     {"guard", "Guard"},
    {"directive", "Directive"}, {"reactive", "Reactive"},
    {"store", "Store"},         {"decorator", "Decorator"},
    {"async", "Async"},         {"section", "Documentation"},
}};

Result<void> fail(std::string message, std::string_view field, std::string_view name) {
  return std::unexpected(Error::validation(std::move(message), std::string(field), std::string(name)));
}

Result<void> check_body(std::string_view label, const std::string& body, const std::string& name) {
  // A body of exactly 1,000,000 bytes passes and one of 1,000,001 fails.
  if (body.size() <= kMaxBodyBytes) return {};
  return fail(fmt::format("{} body exceeds size limit: {} bytes", label, body.size()), "body", name);
}

// An absent text is never over the limit.
bool over(const model::OptText& text, std::size_t max_bytes) { return text && text->size() > max_bytes; }

Result<void> validate_kind(const model::Entity& entity) {
  if (const auto* function = std::get_if<model::Function>(&entity)) return validate_function(*function);
  return std::visit(
      [&](const auto& record) -> Result<void> {
        // The test holds for Class itself and for types derived from it, so those report under the
        // label "Class" and need no row in kBodyLabels.
        if constexpr (std::is_base_of_v<model::Class, std::decay_t<decltype(record)>>) {
          return validate_class(record);
        } else {
          // The found row is read without an end check: a kind that reaches this branch must have
          // a row in kBodyLabels.
          const auto label =
              std::ranges::find(kBodyLabels, entity.type_name(), &std::pair<std::string_view, std::string_view>::first);
          return check_body(label->second, record.body, record.name);
        }
      },
      static_cast<const model::EntityVariant&>(entity));
}

}  // namespace

Result<void> validate_function(const model::Function& record) {
  if (over(record.parameters, kMaxParametersBytes))
    return fail("Function parameters too long", "parameters", record.name);
  if (over(record.return_type, kMaxReturnTypeBytes))
    return fail("Function return type too long", "return_type", record.name);
  return check_body("Function", record.body, record.name);
}

Result<void> validate_class(const model::Class& record) {
  if (over(record.extends, kMaxExtendsBytes)) return fail("Class extends information too long", "extends", record.name);
  if (over(record.implements, kMaxImplementsBytes))
    return fail("Class implements information too long", "implements", record.name);
  return check_body("Class", record.body, record.name);
}

Result<void> validate_entity(const model::Entity& entity, std::string_view file_path) {
  if (entity.file_path() != file_path)
    return fail(fmt::format("File path mismatch: {} vs {}", entity.file_path(), file_path), "file_path", entity.name());
  const std::string& name = entity.name();
  // Trimming serves the test only; the stored name keeps its white space.
  if (utils::trim(name).empty()) return fail("Entity has empty name", "name", name);
  // The size counts bytes: 128 two-byte letters make 256 and are refused.
  if (name.size() > kMaxNameBytes)
    return fail(fmt::format("Entity name too long: {} characters", name.size()), "name", name);
  return validate_kind(entity);
}

FilteredEntities filter_valid_entities(std::vector<model::Entity> entities, std::string_view file_path) {
  FilteredEntities result;
  result.valid.reserve(entities.size());
  for (auto& entity : entities) {
    const auto valid = validate_entity(entity, file_path);
    if (valid) {
      // After the move the entity must not be read again, hence the continue. A dropped entity is
      // not moved, so its name and type are still there for the warning and the failure record.
      result.valid.push_back(std::move(entity));
      continue;
    }
    const std::string& reason = valid.error().as_validation()->message;
    logger()->warn("Filtering out invalid entity '{}': {}", entity.name(), reason);
    result.failures.push_back({std::string(entity.type_name()), entity.name(), reason});
  }
  return result;
}

}  // namespace larkspindle::parser
