// Cleaning cuts long texts within their byte limits and trims names, never paths; validation
// drops what still breaks a rule, with its message and one warning each.
#include <gtest/gtest.h>

#include <string>

#include "core/parser/extract/cleaning.hpp"
#include "core/parser/extract/validation.hpp"
#include "core/utils/utf8.hpp"
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

// Builds model entities by hand and sends them through truncate_string, clean_entity,
// validate_entity and filter_valid_entities, comparing the resulting fields and messages. Cleaning
// comes first, since it shortens texts that validation would reject; some tests skip it on purpose
// to reach a rule. Limits count bytes, so the texts mix one- to four-byte characters to place a
// cut inside a character. The filter tests capture the log before the call, because the warnings
// are part of the result they check.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Record must have name, body and file_path and be one of the kinds an Entity can hold. The
// default path is the one the validation cases pass as the expected file, so a case that leaves it
// out cannot fail on its path.
template <typename Record>
model::Entity entity(std::string name, std::string body = "body", std::string path = "src/a.rs") {
  Record r;
  r.name = std::move(name);
  r.body = std::move(body);
  r.file_path = std::move(path);
  return model::Entity(std::move(r));
}

// An empty string stands for success, which lets one comparison cover valid and invalid cases. The
// error has to be a validation error, as its message is read from there.
std::string reason(const Result<void>& result) {
  return result ? std::string() : result.error().as_validation()->message;
}

TEST(TruncateStringTest, CutsAtTheLastCharacterBoundaryWithinTheLimit) {
  EXPECT_EQ(truncate_string(repeat("a", 100'000), 100'000).size(), 100'000U);
  // The 15-byte suffix counts towards the limit: 100,000 - 15 leaves 99,985 letters. A text of
  // exactly 100,000 bytes is returned without a suffix.
  const std::string cut = truncate_string(repeat("a", 150'000), 100'000);
  EXPECT_EQ(cut.size(), 100'000U);
  EXPECT_EQ(cut, repeat("a", 99'985) + "... (truncated)");
  // Three-byte characters: 180,000 bytes become 99,984 bytes of whole characters and the suffix.
  const std::string wide = truncate_string(repeat("\u20AC", 60'000), 100'000);
  EXPECT_EQ(wide, repeat("\u20AC", 33'328) + "... (truncated)");
  EXPECT_LE(wide.size(), 100'000U);
  // Limit 15 has room for the suffix alone, 16 leaves one byte and cannot hold the two-byte first
  // character, 17 fits it, and 18 ends inside the three-byte one. Output that is unchanged by
  // to_valid_utf8 has no split character.
  for (const std::size_t limit : {15U, 16U, 17U, 18U, 1000U}) {
    const std::string out = truncate_string(repeat("\u00E9\u20AC\U0001F600", 200), limit);
    EXPECT_LE(out.size(), limit);
    EXPECT_EQ(utils::to_valid_utf8(out), out) << limit;
  }
}

TEST(CleanEntityTest, TrimsNamesAndModifiersButNeverThePath) {
  model::Function f;
  // The no-break space is two bytes in UTF-8, so trimming has to know more than ASCII blanks.
  f.name = "\u00A0 run\t";
  f.file_path = " odd name.py ";
  f.modifiers = " async ";
  f.access_modifiers = "pub ";
  const auto cleaned = std::get<model::Function>(clean_entity(model::Entity(f)));
  EXPECT_EQ(cleaned.name, "run");
  EXPECT_EQ(cleaned.file_path, " odd name.py ");
  EXPECT_EQ(cleaned.modifiers, "async");
  EXPECT_EQ(cleaned.access_modifiers, "pub");
}

TEST(CleanEntityTest, AFileWhoseNameHasBlanksKeepsItsEntities) {
  std::vector<model::Entity> entities = {entity<model::Struct>("S", "b", " a.rs "),
                                         entity<model::Function>("f", "b", " a.rs ")};
  clean_entities(entities);
  // The filter compares each entity's path with this one exactly; had cleaning trimmed the stored
  // " a.rs ", both entities would be dropped as mismatches.
  const auto filtered = filter_valid_entities(std::move(entities), " a.rs ");
  EXPECT_EQ(filtered.valid.size(), 2U);
  EXPECT_TRUE(filtered.failures.empty());
}

TEST(CleanEntityTest, NonAsciiFieldsEndUpWithinTheirLimitsAndPass) {
  model::Function f;
  f.name = "f";
  f.file_path = "a.rs";
  f.return_type = repeat("\u20AC", 400);   // 1,200 bytes
  f.parameters = repeat("\u00E9", 6'000);  // 12,000 bytes
  f.body = repeat("\u20AC", 400'000);      // 1,200,000 bytes
  const model::Entity raw(f);
  // The return type is over its limit as well, so this also fixes the order: parameters are
  // reported first.
  EXPECT_EQ(reason(validate_entity(raw, "a.rs")), "Function parameters too long");
  const model::Entity cleaned = clean_entity(raw);
  const auto& record = std::get<model::Function>(cleaned);
  EXPECT_LE(record.return_type->size(), 1'000U);
  EXPECT_LE(record.parameters->size(), 10'000U);
  EXPECT_LE(record.body.size(), 100'000U);
  EXPECT_TRUE(record.return_type->ends_with("... (truncated)"));
  EXPECT_TRUE(validate_entity(cleaned, "a.rs"));
}

TEST(CleanEntityTest, CutsTheClassFieldsOfTablesToo) {
  model::Table t{};
  t.name = "orders";
  // One byte over for extends and constants, exactly at the limit for implements, which must
  // therefore come back unchanged.
  t.extends = repeat("x", 1'001);
  t.implements = repeat("y", 10'000);
  t.constants = repeat("z", 100'001);
  t.access_modifiers = " public ";
  const auto cleaned = std::get<model::Table>(clean_entity(model::Entity(t)));
  EXPECT_EQ(cleaned.extends->size(), 1'000U);
  EXPECT_EQ(*cleaned.implements, repeat("y", 10'000));
  EXPECT_EQ(cleaned.constants->size(), 100'000U);
  EXPECT_EQ(cleaned.access_modifiers, "public");
}

// The label becomes the test's name, so it must be unique and made of letters, digits and
// underscores.
struct ValidationCase {
  std::string_view label;
  model::Entity entity;
  std::string_view reason;  // empty: valid
};

// Without this a failure would print the entity itself, whose body can be 2,000,000 bytes.
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.label; }

std::vector<ValidationCase> validation_cases() {
  // The entity helper sets just name, body and path, so records that break another field's rule
  // are filled in here, one byte over the limit.
  model::Function long_return;
  long_return.name = "f";
  long_return.file_path = "src/a.rs";
  long_return.return_type = repeat("r", 1'001);
  model::Class long_extends;
  long_extends.name = "C";
  long_extends.file_path = "src/a.rs";
  long_extends.extends = repeat("e", 1'001);
  model::Index long_implements{};
  long_implements.name = "i";
  long_implements.file_path = "src/a.rs";
  long_implements.implements = repeat("i", 10'001);
  // Far above the body limits, so these cases test the wording for each kind and not where the
  // limit lies.
  const std::string huge(2'000'000, 'b');
  return {
      {"valid", entity<model::Function>("f"), ""},
      {"other_path", entity<model::Function>("f", "b", "src/b.rs"), "File path mismatch: src/b.rs vs src/a.rs"},
      {"blank_name", entity<model::Constant>("   "), "Entity has empty name"},
      {"name_255", entity<model::Constant>(repeat("n", 255)), ""},
      {"name_256", entity<model::Constant>(repeat("n", 256)), "Entity name too long: 256 characters"},
      {"name_300_bytes", entity<model::Constant>(repeat("\u20AC", 100)), "Entity name too long: 300 characters"},
      {"return_type", model::Entity(long_return), "Function return type too long"},
      {"extends", model::Entity(long_extends), "Class extends information too long"},
      {"implements", model::Entity(long_implements), "Class implements information too long"},
      {"function_body", entity<model::Function>("f", huge), "Function body exceeds size limit: 2000000 bytes"},
      {"table_body", entity<model::Table>("t", huge), "Class body exceeds size limit: 2000000 bytes"},
      {"type_alias_body", entity<model::TypeAlias>("T", huge), "Type alias body exceeds size limit: 2000000 bytes"},
      {"section_body", entity<model::Section>("s", huge), "Documentation body exceeds size limit: 2000000 bytes"},
      {"store_body", entity<model::Store>("s", huge), "Store body exceeds size limit: 2000000 bytes"},
  };
}

class ValidationCaseTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationCaseTest, GivesItsMessage) {
  EXPECT_EQ(reason(validate_entity(GetParam().entity, "src/a.rs")), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Rules, ValidationCaseTest, ::testing::ValuesIn(validation_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FilterValidEntitiesTest, KeepsOrderAndLogsEachDroppedEntity) {
  testing::LogCapture log;
  std::vector<model::Entity> entities = {entity<model::Function>("a"), entity<model::Struct>(" "),
                                         entity<model::Enum>("c"), entity<model::Macro>(repeat("m", 300))};
  const auto filtered = filter_valid_entities(std::move(entities), "src/a.rs");
  ASSERT_EQ(filtered.valid.size(), 2U);
  EXPECT_EQ(filtered.valid[0].name(), "a");
  EXPECT_EQ(filtered.valid[1].name(), "c");
  // A failure keeps the kind, the name as it was given, blanks included, and the message. These
  // entities were not cleaned, hence the name " ".
  const std::vector<ValidationFailure> expected = {{"struct", " ", "Entity has empty name"},
                                                   {"macro", repeat("m", 300), "Entity name too long: 300 characters"}};
  EXPECT_EQ(filtered.failures, expected);
  EXPECT_TRUE(
      log.contains("larkspindle_core::parser::validation: Filtering out invalid entity ' ': Entity has empty name"));
}

TEST(FilterValidEntitiesTest, AnEmptyListLogsNothing) {
  // The capture has to exist before the call, or a line logged by the filter would be missed.
  testing::LogCapture log;
  const auto filtered = filter_valid_entities({}, "a.rs");
  EXPECT_TRUE(filtered.valid.empty());
  EXPECT_TRUE(filtered.failures.empty());
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace larkspindle::parser
