// Parsing snippets with the compiled grammars and making entities by hand for the relationship tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/model/entity.hpp"
#include "core/parser/compiled_grammars.hpp"
#include "core/parser/extraction.hpp"
#include "core/parser/language_node_config.hpp"
#include "core/parser/relations/symbol_table.hpp"
#include "core/parser/ts_handles.hpp"

namespace larkspindle::parser::testing {

// Grammar names differ from language names only for these.
inline std::string_view grammar_of(std::string_view language) {
  if (language == "c++") return "cpp";
  if (language == "csharp" || language == "c#") return "c_sharp";
  return language;
}

inline TsTreePtr parse(std::string_view language, std::string_view source) {
  const TSLanguage* grammar = compiled_grammar(grammar_of(language));
  EXPECT_NE(grammar, nullptr) << language;
  if (!grammar) return nullptr;
  TsParserPtr parser(ts_parser_new());
  ts_parser_set_language(parser.get(), grammar);
  return TsTreePtr(
      ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<std::uint32_t>(source.size())));
}

// An entity of kind `Record` with the common fields set and a fresh random id.
template <typename Record = model::Function>
model::Entity make_entity(std::string name, std::uint32_t start_line, std::uint32_t end_line,
                          std::string language = "python", std::string file_path = "f") {
  Record record;
  record.id = model::new_uuid_v4();
  record.name = std::move(name);
  record.file_path = std::move(file_path);
  record.body = "body";
  record.location = {start_line, end_line, 0, 1000};  // its lines whole: ending past the end of its last one
  record.language = std::move(language);
  return model::Entity(std::move(record));
}

// The entities the extraction walk finds in a parsed tree.
inline std::vector<model::Entity> entities_of(const TSTree& tree, std::string_view language, std::string_view path,
                                              std::string_view source) {
  return extract_entities(tree, source, language, path, get_language_config(language), model::DateTime::now());
}

// A symbol table entry of a function, or of a `type`, with a body and a fresh random id.
inline SymbolEntry symbol_entry(std::string name, std::string file, std::string language,
                                std::string type = "function") {
  SymbolEntry e;
  e.name = std::move(name);
  e.file_path = std::move(file);
  e.language = std::move(language);
  e.entity_type = std::move(type);
  e.entity_id = model::new_uuid_v4();
  e.has_body = true;
  return e;
}

// Precision and recall of `found` against `expected`.
template <typename Set>
std::pair<double, double> precision_recall(const Set& found, const Set& expected) {
  std::size_t hits = 0;
  for (const auto& item : found) hits += expected.contains(item) ? 1 : 0;
  return {found.empty() ? 1.0 : double(hits) / double(found.size()),
          expected.empty() ? 1.0 : double(hits) / double(expected.size())};
}

}  // namespace larkspindle::parser::testing
