/*
 * Trims names and modifier texts of extracted entities and cuts long texts to byte limits,
 * choosing the fields by each entity's concrete kind. Cut texts fit their limit, marker included,
 * so cleaning again changes nothing.
 */
#include "core/parser/extract/cleaning.hpp"

#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

void trim_in_place(std::string& text) {
  const std::string_view trimmed = utils::trim(text);
  // Builds a new string first, since trimmed points into text's own buffer.
  if (trimmed.size() != text.size()) text = std::string(trimmed);
}

void trim_in_place(model::OptText& text) {
  if (text) trim_in_place(*text);
}

void cut(model::OptText& text, std::size_t max_bytes) {
  if (text && text->size() > max_bytes) *text = truncate_string(*text, max_bytes);
}

void clean_class(model::Class& record) {
  cut(record.extends, kCleanExtendsBytes);
  cut(record.implements, kCleanImplementsBytes);
  cut(record.constants, kCleanConstantsBytes);
  trim_in_place(record.access_modifiers);
}

}  // namespace

std::string truncate_string(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The marker is 15 bytes, so a limit of 1,000 leaves 985 for text. The test keeps the unsigned
  // subtraction from wrapping; a longer text with a limit of 15 or less becomes the marker alone.
  const std::size_t room = max_bytes > kTruncationSuffix.size() ? max_bytes - kTruncationSuffix.size() : 0;
  std::string out(text.substr(0, utils::prefix_within(text, room)));
  out += kTruncationSuffix;
  return out;
}

model::Entity clean_entity(model::Entity entity) {
  std::visit(
      [](auto& record) {
        using Record = std::decay_t<decltype(record)>;
        // Compiled for each kind, so every alternative of the variant must have a name and a body.
        trim_in_place(record.name);
        if (record.body.size() > kCleanBodyBytes) record.body = truncate_string(record.body, kCleanBodyBytes);
        if constexpr (std::is_same_v<Record, model::Function>) {
          cut(record.parameters, kCleanParametersBytes);
          cut(record.return_type, kCleanReturnTypeBytes);
          trim_in_place(record.modifiers);
          trim_in_place(record.access_modifiers);
        } else if constexpr (std::is_base_of_v<model::Class, Record>) {
          clean_class(record);
        }
      },
      static_cast<model::EntityVariant&>(entity));
  return entity;
}

void clean_entities(std::vector<model::Entity>& entities) {
  for (auto& entity : entities) entity = clean_entity(std::move(entity));
}

}  // namespace larkspindle::parser
