// The token form of identifiers and the embedding text of entities.
#include "core/model/entity_text.hpp"

#include <gtest/gtest.h>

#include "core/model/identifier_tokens.hpp"

namespace larkspindle::model {
namespace {

TEST(IdentifierTokensTest, SplitsAtSeparatorsAndCapitals) {
  // Each capital starts a token, so a run of them falls into single letters, while digits never
  // split. Separators vanish, even in runs, and an invalid byte acts as one. The literal with \xff
  // is split in two because a following b would be read as another hex digit.
  const struct {
    std::string_view identifier;
    std::string_view tokens;
  } cases[] = {
      {"getUserId", "get user id"},
      {"HTTPServer", "h t t p server"},
      {"parse_json_v2", "parse json v2"},
      {"__init__", "init"},
      {"base64Encode", "base64 encode"},
      {"i18n", "i18n"},
      {"ÄrgerFall", "ärger fall"},
      {"X", "x"},
      {"___", ""},
      {"::", ""},
      {"", ""},
      {"std::map", "std map"},
      {"größe_Maß", "größe maß"},
      {"a\xff"
       "b",
       "a b"},
      {"ΣΊΣΥΦΟΣ", "σ ί σ υ φ ο σ"},
      // Unicode's Alphabetic, unlike Python's str.isalpha, holds combining vowel signs and the
      // circled letters (which are also Uppercase).
      {"किताब", "किताब"},
      {"ⒶⒷc", "ⓐ ⓑc"},
  };
  for (const auto& c : cases) EXPECT_EQ(split_identifier_tokens(c.identifier), c.tokens) << c.identifier;
}

TEST(EntityTextTest, HeaderAndDescriptionLinesByKind) {
  model::Function load;
  load.name = "load";
  load.parameters = "(path)";
  load.return_type = "Config";
  load.body = "BODY";
  model::Class base;
  base.name = "Base";
  // Present but empty, so the text still gets an "extends: " line; an absent value gets no line.
  base.extends = "";
  base.docstring = "doc";
  base.body = "class Base: pass";
  model::TypeAlias handle;
  handle.name = "Handle";
  handle.aliased_type = "int";
  model::Section install;
  install.name = "Install";
  install.file_path = "docs/README.md";
  install.body = "Run it.";
  // Both wrap the same record as base but give less text: the table drops the extends line, and
  // the index drops the documentation line too.
  model::Index index{base};
  model::Table table{base};
  model::Extension ext;
  ext.name = "Ext";
  ext.extended_type = "String";
  model::Module mod;
  mod.name = "m";
  model::Constant pi;
  pi.name = "PI";
  pi.docstring = "circle";

  // The body follows the last header line after a newline; with no body, the text simply ends in
  // that newline.
  const struct {
    model::Entity entity;
    std::string_view text;
  } cases[] = {
      {load, "function load\nparameters: (path)\nreturns: Config\nBODY"},
      {base, "class Base\nextends: \ndocumentation: doc\nclass Base: pass"},
      {handle, "type alias Handle = int\n"},
      {install, "section Install in docs/README.md\nRun it."},
      {index, "index Base\nclass Base: pass"},
      {table, "table Base\ndocumentation: doc\nclass Base: pass"},
      {ext, "extension Ext\nextends: String\n"},
      {mod, "module m\n"},
      {pi, "constant PI\ndocumentation: circle\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(entity_to_text(c.entity), c.text) << c.entity.type_name();
}

TEST(EntityTextTest, CutsAtACharacterBoundaryWithin2048Bytes) {
  const std::string header = "macro m\n";  // 8 bytes
  // With the 8-byte header, 2040 letters fill the limit exactly and one more is cut. A character
  // that would cross the limit is dropped whole: 8 + 2039 leaves one free byte for a two-byte
  // character, so the text ends at 2047.
  const struct {
    std::string body;
    std::size_t length;
  } cases[] = {
      {std::string(2040, 'a'), 2048},
      {std::string(2041, 'a'), 2048},
      {std::string(2039, 'a') + "\xc3\xa4", 2047},          // bytes 2047 and 2048
      {std::string(2038, 'a') + "\xf0\x9f\x98\x80", 2046},  // bytes 2046 to 2049
  };
  for (const auto& c : cases) {
    model::Macro m;
    m.name = "m";
    m.body = c.body;
    const auto text = entity_to_text(m);
    EXPECT_EQ(text.size(), c.length);
    // The cut takes bytes from the end only, so the header must survive unchanged.
    EXPECT_EQ(text.substr(0, header.size()), header);
  }
}

}  // namespace
}  // namespace larkspindle::model
