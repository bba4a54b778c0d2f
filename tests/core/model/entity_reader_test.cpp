/*
 * Feeds JSON texts and a kind tag to data_to_entity, then checks either the entity read or the
 * start of the error message. The texts grow from one set of common members, which object_with
 * edits as a JSON object and raw_member edits as plain characters, for input a JSON library would
 * refuse to write. Table rows run through expect_case; where the stored value matters, tests look
 * into the entity or at the text from to_db_fields. The last test takes its expectations from
 * Python's json module through test::python_judge, so it depends on that helper being able to run.
 */
#include <gtest/gtest.h>

#include "core/model/entity.hpp"
#include "model_test_support.hpp"

namespace larkspindle::model {
namespace {

using nlohmann::json;
using test::common_members;

// The common members with `edit` applied, as compact text.
std::string object_with(const std::function<void(json&)>& edit) {
  // A fresh copy for each call, so an edit in one row cannot leak into another.
  json object = common_members();
  edit(object);
  return object.dump();
}

// Replaces the text of `member`'s value in a dumped object, to write values nlohmann cannot make.
std::string raw_member(std::string_view key, std::string_view raw_value) {
  json object = common_members();
  // The key has to go before the raw text is added, or the record would hold it twice and fail as
  // a duplicate.
  object.erase(std::string(key));
  std::string text = object.dump();
  // Position 1 is just after the opening brace, and the comma joins the new member to those that
  // follow. The raw value is not checked, so it may carry more than a value:
  // null,"modifiers":"pub" under the key modifiers writes that key twice. Coming first in the
  // object, a broken value is also met before any other member.
  text.insert(1, fmt::format("\"{}\":{},", key, raw_value));
  return text;
}

// The data is owned because rows build it from temporaries, while the two views point at string
// literals.
struct Case {
  std::string_view tag;
  std::string data;
  std::string_view error;  // empty: the read succeeds; otherwise the start of the JSON error
};

// Runs one table row. A row that expects success checks nothing about the values read, so tests
// that care about them add their own checks. For a failure the expected text needs to match only
// the start, which lets rows leave out the position, but some position must still follow.
void expect_case(const Case& c) {
  const auto entity = data_to_entity(c.tag, c.data);
  if (c.error.empty()) {
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a successful read.
    EXPECT_TRUE(entity) << c.data << "\n-> " << entity.error().message();
    return;
  }
  ASSERT_FALSE(entity) << c.data;
  EXPECT_EQ(entity.error().kind(), Error::Kind::Serialization) << c.data;
  const auto message = entity.error().message();
  EXPECT_TRUE(message.starts_with("JSON serialization error: " + std::string(c.error))) << c.data << "\n-> " << message;
  EXPECT_NE(message.find(" at line "), std::string::npos) << message;
}

// Left open on purpose: each row adds end_column, or something faulty in its place, and the
// closing brace.
const std::string location_prefix = R"({"start_line":3,"end_line":9,"start_column":0)";

TEST(EntityReaderTest, SourceLocationForms) {
  const auto loc = [](std::string_view raw) { return raw_member("location", raw); };
  // A location may be an object with its keys in any order or an array of exactly four numbers.
  // Unknown keys are skipped, but a repeated known key fails. Numbers must fit 32 unsigned bits:
  // 4294967295 passes and 4294967296 does not. -0 is accepted, while 3.0 and 1e2 are refused
  // although their values are whole. In 01 the number ends after the zero, so the complaint is
  // about the missing comma.
  const std::vector<Case> cases = {
      {"macro", loc(R"({"end_column":1,"start_column":0,"end_line":9,"start_line":3})"), ""},
      {"macro", loc(location_prefix + R"(,"end_column":1,"extra":{"deep":[[]]}})"), ""},
      {"macro", loc("[3,9,0,1]"), ""},
      {"macro", loc("[3,9,0]"), "invalid length 3, expected struct SourceLocation with 4 elements"},
      {"macro", loc("[]"), "invalid length 0, expected struct SourceLocation with 4 elements"},
      {"macro", loc("[3,9,0,1,5]"), "invalid length greater than 4, expected struct SourceLocation with 4 elements"},
      {"macro", loc(location_prefix + "}"), "missing field `end_column`"},
      {"macro", loc(location_prefix + R"(,"end_column":1,"start_line":3})"), "duplicate field `start_line`"},
      {"macro", loc(location_prefix + R"(,"end_column":4294967295})"), ""},
      {"macro", loc(location_prefix + R"(,"end_column":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"macro", loc(location_prefix + R"(,"end_column":-1})"), "invalid value: integer `-1`, expected u32"},
      {"macro", loc(location_prefix + R"(,"end_column":-0})"), ""},
      {"macro", loc(location_prefix + R"(,"end_column":01})"), "expected `,` or `}`"},
      {"macro", loc(location_prefix + R"(,"end_column":3.0})"), "invalid type: floating point `3.0`, expected u32"},
      {"macro", loc(location_prefix + R"(,"end_column":1e2})"), "invalid type: floating point `1e2`, expected u32"},
      {"macro", loc(location_prefix + R"(,"end_column":"1"})"), "invalid type: string, expected u32"},
      {"macro", loc(location_prefix + R"(,"end_column":99999999999999999999999})"), "invalid value: integer"},
      {"macro", loc("null"), "invalid type: null, expected struct SourceLocation"},
      {"macro", loc("\"3:9\""), "invalid type: string, expected struct SourceLocation"},
  };
  for (const auto& c : cases) expect_case(c);
  const auto e = data_to_entity("macro", loc("[3,9,0,1]"));
  // The table shows only that the array form is accepted; this pins which element goes to which
  // field.
  EXPECT_EQ(e->location(), (SourceLocation{3, 9, 0, 1}));
}

TEST(EntityReaderTest, RecordShapeRules) {
  const std::string function = object_with([](json&) {});
  // Builds the array form of a function, where position replaces the key. Six common values take
  // indexes 0 to 5, seven nulls take 6 to 12, decorators sit at 13 and the two timestamps at 14
  // and 15, which makes 16 elements.
  json positional = json::array();
  for (const char* key : {"id", "name", "file_path", "body", "location", "language"})
    positional.push_back(common_members()[key]);
  for (int i = 0; i < 7; ++i) positional.push_back(nullptr);
  positional.push_back(json::array({"@a"}));
  positional.push_back(common_members()["created_at"]);
  positional.push_back(common_members()["updated_at"]);
  json short_positional = positional;
  // Dropping updated_at leaves 15 elements. An array cannot leave out its tail, so this fails on
  // length and not as a missing field.
  short_positional.erase(short_positional.end() - 1);
  json null_decorators = positional;
  // Index 13 is decorators. The nulls before it are accepted, but this field has to be a sequence,
  // just as in the object form.
  null_decorators[13] = nullptr;

  // Whitespace may surround the record, but nothing else may follow it. The row with a zero byte
  // passes its length of 3, since the string would otherwise end at that byte.
  const std::vector<Case> cases = {
      {"function", function, ""},
      {"function", function + "\n \t\r", ""},
      {"function", " \n" + function, ""},
      {"function", function + "{}", "trailing characters"},
      {"function", function + "x", "trailing characters"},
      {"function", "", "EOF while parsing a value"},
      {"function", "   ", "EOF while parsing a value"},
      {"function", "null", "invalid type: null, expected struct Function"},
      {"function", "\"x\"", "invalid type: string, expected struct Function"},
      {"function", "12", "invalid type: number, expected struct Function"},
      {"function", "true", "invalid type: boolean, expected struct Function"},
      {"function", std::string("\0{}", 3), "expected value"},
      {"function", object_with([](json& o) {
         // With two fields missing, the error names body, which comes first in the record's field
         // order.
         o.erase("body");
         o.erase("created_at");
       }),
       "missing field `body`"},
      {"function", object_with([](json& o) { o.erase("updated_at"); }), "missing field `updated_at`"},
      {"function", object_with([](json& o) {
         o.erase("id");
         o.erase("name");
       }),
       "missing field `id`"},
      {"function", object_with([](json& o) { o["decorators"] = nullptr; }),
       "invalid type: null, expected a sequence of strings"},
      {"function", object_with([](json& o) { o["decorators"] = json::array({1}); }),
       "invalid type: number, expected a string"},
      {"function", raw_member("modifiers", R"(null,"modifiers":"pub")"), "duplicate field `modifiers`"},
      {"function", object_with([](json& o) {
         // Keys are matched by exact case, so Name is an unknown key and its number is skipped
         // without a type check.
         o["Name"] = 5;
         o["unknown"] = json::array({json::object()});
       }),
       ""},
      {"function", raw_member("unknown", R"(1,"unknown":2)"), ""},
      {"function", positional.dump(), ""},
      {"function", short_positional.dump(), "invalid length 15, expected struct Function with 16 elements"},
      {"function", null_decorators.dump(), "invalid type: null, expected a sequence of strings"},
      {"namespace", object_with([](json& o) { o["docstring"] = "skipped"; }), ""},
      {"type_alias", object_with([](json&) {}), "missing field `aliased_type`"},
      {"type_alias", object_with([](json& o) { o["aliased_type"] = nullptr; }),
       "invalid type: null, expected a string"},
      {"type_alias", object_with([](json& o) { o["aliased_type"] = ""; }), ""},
      {"type_alias", object_with([](json& o) { o.erase("language"); }), "missing field `language`"},
      {"union", object_with([](json&) {}), "missing field `members`"},
      {"union", object_with([](json& o) { o["members"] = json::array(); }), ""},
      {"union", object_with([](json& o) { o.erase("language"); }), "missing field `language`"},
      {"interface", object_with([](json& o) { o["extends"] = "Base"; }),
       "invalid type: string, expected a sequence of strings"},
      {"enum", object_with([](json& o) { o["implements"] = json::array({"A"}); }),
       "invalid type: sequence, expected a string"},
      {"class", object_with([](json& o) { o["implements"] = "A, B"; }), ""},
      {"contract", object_with([](json& o) {
         // The first element is a valid string, so the failure shows that later elements are
         // checked too.
         o["events"] = json::array({"E", 2});
       }),
       "invalid type: number, expected a string"},
      {"guard", object_with([](json& o) { o["Guard_type"] = "x"; }), ""},
      {"decorator", object_with([](json& o) {
         // A key that differs only in case does not stand in for the required one.
         o.erase("name");
         o["Name"] = "x";
       }),
       "missing field `name`"},
      {"decorator", raw_member("target", R"(null,"target":"x")"), "duplicate field `target`"},
      {"struct", object_with([](json& o) {
         o["exports"] = 1;
         o["imports"] = json::array({"x"});
       }),
       ""},
      {"module", object_with([](json& o) { o["exports"] = true; }), ""},
  };
  for (const auto& c : cases) expect_case(c);
}

TEST(EntityReaderTest, ReadsFieldsAsWritten) {
  const auto f = data_to_entity("function", object_with([](json&) {}));
  // The common members hold no decorators, so an absent key reads as an empty list, and the next
  // line shows it being written back as [] and not left out. An explicit null is refused, as the
  // shape rules above show.
  EXPECT_TRUE(std::get<Function>(*f).decorators.empty());
  EXPECT_EQ(f->to_db_fields()->data.find("\"decorators\":[]") != std::string::npos, true);

  const auto trait = data_to_entity("trait", object_with([](json& o) { o["methods"] = json::array(); }));
  // An empty array and null stay distinct: the first gives a present but empty list, the second no
  // list.
  EXPECT_EQ(std::get<Trait>(*trait).methods, Texts{});
  const auto none = data_to_entity("trait", object_with([](json& o) { o["methods"] = nullptr; }));
  EXPECT_FALSE(std::get<Trait>(*none).methods.has_value());

  // Variants take free JSON, so array, object, string, number and boolean must come back equal to
  // what went in.
  for (const json& v : {json::array(), json::object({{"a", 1}}), json("s"), json(1.5), json(false)}) {
    const auto e = data_to_entity("enum", object_with([&](json& o) { o["variants"] = v; }));
    EXPECT_EQ(std::get<Enum>(*e).variants, v);
  }

  // The tag alone decides the kind; the other record's keys are skipped.
  const auto directive = object_with([](json& o) {
    o["directive_type"] = "structural";
    o["target"] = "div";
    o["parameters"] = json::array({1});
  });
  const auto as_decorator = data_to_entity("decorator", directive);
  ASSERT_TRUE(as_decorator);
  // The directive's type is not carried over under the decorator's similar field, while target, a
  // key both kinds know, is read.
  EXPECT_FALSE(std::get<Decorator>(*as_decorator).decorator_type);
  EXPECT_EQ(std::get<Decorator>(*as_decorator).target, "div");
  EXPECT_EQ(std::get<Directive>(*data_to_entity("directive", directive)).directive_type, "structural");
}

TEST(EntityReaderTest, UnknownTagsFailBeforeDataIsRead) {
  // Tags must match exactly: case, surrounding blanks and a hyphen in place of the underscore all
  // make them unknown.
  for (std::string_view tag : {"Function", "FUNCTION", " function", "function ", "type-alias", "", "entity"}) {
    // Both texts are broken JSON. Getting an extraction error and not a serialization error proves
    // that the tag is looked up first.
    for (std::string_view data : {std::string_view{}, std::string_view{"{"}}) {
      const auto e = data_to_entity(tag, data);
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().kind(), Error::Kind::EntityExtraction);
      EXPECT_EQ(e.error().text(), "Unknown entity type: " + std::string(tag));
    }
  }
  // The counterpart: with a known tag, the same empty text is read and fails as JSON.
  EXPECT_EQ(data_to_entity("function", "").error().kind(), Error::Kind::Serialization);
}

TEST(EntityReaderTest, UuidForms) {
  const auto id = [](std::string_view text) { return raw_member("id", fmt::format("\"{}\"", text)); };
  const auto expected = *parse_uuid(test::sample_id);
  // Upper and lower case digits are equal, and braces may enclose either the hyphenated or the
  // plain form. The comparison with one expected value shows that the spelling does not survive
  // the read.
  for (std::string_view ok : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                              "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                              "{0f8fad5bd9cb469fa16570867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    const auto e = data_to_entity("macro", id(ok));
    ASSERT_TRUE(e) << ok << ": " << e.error().message();
    EXPECT_EQ(e->id(), expected) << ok;
  }
  // Near misses of the accepted forms: one digit short or long, a missing hyphen, an unclosed
  // brace. The urn prefix works only in lower case and only before the hyphenated form.
  for (std::string_view bad :
       {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
        "0f8fad5b_d9cb-469f-a165-70867728950e", "0f8fad5bd9cb-469f-a165-70867728950e",
        "g f8fad5b-d9cb-469f-a165-70867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e",
        "urn:uuid:0f8fad5bd9cb469fa16570867728950e", "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",
        " 0f8fad5b-d9cb-469f-a165-70867728950e"})
    expect_case({"macro", id(bad), "invalid value: string is not a UUID"});
  // A value that is not a string fails on its type, before its form as a UUID matters.
  expect_case({"macro", raw_member("id", "7"), "invalid type: number, expected a string"});
}

TEST(EntityReaderTest, DateTimeForms) {
  const auto at = [](std::string_view raw) { return raw_member("created_at", raw); };
  // The nine integers are year, day of the year, hour, minute, second, nanosecond and the offset's
  // hours, minutes and seconds. Day 366 is valid in 2024, a leap year, but not in 2023. A number
  // too big for its integer type fails on that first: hour 256 exceeds u8, while 24 fits and is
  // refused as a time of day. An offset of 1 hour and -30 minutes mixes signs and is refused.
  const std::vector<Case> cases = {
      {"macro", at("[2024,366,0,0,0,0,0,0,0]"), ""},
      {"macro", at("[2023,366,0,0,0,0,0,0,0]"), "invalid value: day 366 of year 2023"},
      {"macro", at("[2023,0,0,0,0,0,0,0,0]"), "invalid value: day 0 of year 2023"},
      {"macro", at("[-9999,1,0,0,0,0,0,0,0]"), ""},
      {"macro", at("[10000,1,0,0,0,0,0,0,0]"), "invalid value: year 10000 out of range"},
      {"macro", at("[2024,1,24,0,0,0,0,0,0]"), "invalid value: time of day"},
      {"macro", at("[2024,1,0,60,0,0,0,0,0]"), "invalid value: time of day"},
      {"macro", at("[2024,1,0,0,0,1000000000,0,0,0]"), "invalid value: nanosecond"},
      {"macro", at("[2024,1,256,0,0,0,0,0,0]"), "invalid value: integer `256`, expected u8"},
      {"macro", at("[2024,1,0,0,0,-1,0,0,0]"), "invalid value: integer `-1`, expected u32"},
      {"macro", at("[2024,1,0,0,0,0,128,0,0]"), "invalid value: integer `128`, expected i8"},
      {"macro", at("[2024,1,0,0,0,0,1,-30,0]"), "invalid value: UTC offset"},
      {"macro", at("[2024,1,0,0,0,0,0,0]"), "invalid length 8, expected a date-time array of 9 integers"},
      {"macro", at("[2024,1,0,0,0,0,0,0,0,0]"), "invalid length: more than 9 elements"},
      {"macro", at("\"2024-03-05T14:07:09Z\""), "invalid type: string, expected a date-time array"},
      {"macro", at("[2024,1.0,0,0,0,0,0,0,0]"), "invalid type: floating point `1.0`, expected u16"},
  };
  for (const auto& c : cases) expect_case(c);

  // An offset moves the fields to UTC: 01:30 at +01:30 is midnight UTC.
  const auto e = data_to_entity("macro", at("[2024,1,1,30,0,0,1,30,0]"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->created_at().fields(), (DateTimeFields{2024, 1, 0, 0, 0, 0}));
  const auto leap = data_to_entity("macro", at("[2024,366,23,59,59,999999999,0,0,0]"));
  // The last nanosecond of a leap year sits at the upper bound of its fields, and a zero offset
  // must leave them unchanged.
  EXPECT_EQ(leap->created_at().fields(), (DateTimeFields{2024, 366, 23, 59, 59, 999999999}));
}

// Wraps the inner text in that many arrays: nested(2, "x") gives [[x]].
std::string nested(int levels, std::string_view inner = "1") {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(EntityReaderTest, NestingLimitHoldsInsideFieldsOnly) {
  // The record is level 1, so a field value may open 126 more levels.
  expect_case({"struct", raw_member("fields", nested(126)), ""});
  // One level more than the row above: with the record's own level that makes 128, which is
  // refused.
  expect_case({"struct", raw_member("fields", nested(127)), "recursion limit exceeded"});
  expect_case({"struct", raw_member("fields", nested(200)), "recursion limit exceeded"});
  // These brackets are never closed, so getting the limit error shows that reading stops at the
  // limit and does not run on to the missing end.
  expect_case({"struct", raw_member("fields", std::string(100000, '[')), "recursion limit exceeded"});
  // The limit does not apply to the value of an unknown key, which is skipped and not built.
  expect_case({"struct", raw_member("skipped", nested(200)), ""});
  expect_case({"struct", raw_member("skipped", nested(2, R"({"a":[{}]})")), ""});
  // Skipping has to cope with any depth, so it must not use a call frame per level; this many
  // would exhaust a usual stack. The inner object mixes braces with brackets, so the skipper has
  // to keep track of which closer is due.
  expect_case({"struct", raw_member("skipped", nested(200000, R"({"a":[{}]})")), ""});
  // The comma that raw_member adds follows the last bracket, where a value is due.
  expect_case({"struct", raw_member("skipped", std::string(200000, '[')), "expected value"});
  // Written by hand so that the text really ends inside the open arrays, with no later members to
  // run into.
  expect_case({"struct", std::string(R"({"x":)") + std::string(200000, '['), "EOF while parsing"});
  // Gives [[[1]]]], one closer too many. The skipped value ends at the third, and the surplus
  // bracket lands where the record wants a comma or its own end.
  expect_case({"struct", raw_member("skipped", nested(3, "1") + "]"), "expected `,` or `}`"});
}

TEST(EntityReaderTest, HostileTextsFailCleanly) {
  // 1e400 lies beyond the double range, whose top is about 1.8e308. The rows with 5000 digits
  // expect the number cut short in the message, so that hostile input cannot swell the error text.
  // Skipped values are not built, yet their strings must still be valid UTF-8 and their numbers
  // well formed.
  const std::vector<Case> cases = {
      {"struct", raw_member("fields", "1e400"), "number out of range `1e400`"},
      {"struct", raw_member("fields", "-1e400"), "number out of range"},
      {"struct", raw_member("fields", std::string(5000, '9')),
       "number out of range `9999999999999999999999999999999999999999...` at"},
      {"macro", raw_member("location", "[1,1,1," + std::string(5000, '9') + "]"),
       "invalid value: integer `9999999999999999999999999999999999999999...`, expected u32 at"},
      {"struct", raw_member("name", "\"a\xff\""), "invalid UTF-8 in string"},
      {"struct", raw_member("name", "\"\xc0\xaf\""), "invalid UTF-8 in string"},          // overlong solidus
      {"struct", raw_member("name", "\"\xed\xa0\x80\""), "invalid UTF-8 in string"},      // encoded surrogate
      {"struct", raw_member("name", "\"\xf4\x90\x80\x80\""), "invalid UTF-8 in string"},  // above U+10FFFF
      {"struct", raw_member("name", "\"\\ud800\""), "lone leading surrogate"},
      {"struct", raw_member("name", "\"\\udc00\""), "lone trailing surrogate"},
      {"struct", raw_member("name", "\"\\ud83d\\ude00\""), ""},
      {"struct", raw_member("name", "\"\t\""), "control character"},
      {"struct", raw_member("name", "\"\\x\""), "invalid escape"},
      {"struct", raw_member("skipped", "\"\xff\""), "invalid UTF-8 in string"},
      {"struct", raw_member("skipped", "01"), "expected `,` or `}`"},
      {"struct", raw_member("skipped", "NaN"), "expected value"},
      {"struct", raw_member("fields", "Infinity"), "expected value"},
      {"struct", R"({"id":)", "EOF while parsing a value"},
  };
  for (const auto& c : cases) expect_case(c);

  // Every proper prefix of a full record fails with a JSON error, never a crash.
  const std::string full = test::sample_object(test::kind_specs()[0], true).dump();
  // The loop stops before the full length, so the closing brace is missing from each text tried,
  // starting with the empty one.
  for (std::size_t n = 0; n < full.size(); ++n) {
    // The view ends at n, but the rest of the record still lies behind it in memory. The reader
    // must go by the length it was given, or it would read on and succeed.
    const auto e = data_to_entity("function", std::string_view(full).substr(0, n));
    ASSERT_FALSE(e) << n;
    EXPECT_EQ(e.error().kind(), Error::Kind::Serialization);
  }
  // A huge integer inside a free value reads as a number, the text then being its double form.
  const auto e = data_to_entity("struct", raw_member("fields", "123456789012345678901234567890"));
  EXPECT_EQ(e->to_db_fields()->data.find("\"fields\":1.2345678901234568e+29,") != std::string::npos, true);
  // Underflow reads as zero, as the standard readers have it.
  const auto tiny = data_to_entity("struct", raw_member("fields", "-1e-400"));
  EXPECT_EQ(std::get<Struct>(*tiny).fields, json(-0.0));
}

TEST(EntityReaderTest, ErrorsGiveLineAndColumn) {
  const auto e = data_to_entity("macro", "{\n  \"id\": 5\n}");
  // The 5 is the ninth character of the second line, so column 8 counts the characters before it.
  EXPECT_EQ(e.error().message(),
            "JSON serialization error: invalid type: number, expected a string at line 2 column 8");
}

// Free JSON values are read exactly as a standard reader reads them: the same texts are accepted,
// and the stored text is the standard writer's canonical form. The reader's own refusals (numbers
// beyond the double range, lone surrogates) are left out of this corpus and tested above.
TEST(EntityReaderTest, FreeValuesMatchPythonsJsonModule) {
  // Accepted and refused texts are mixed and not marked, because the verdict comes from Python. A
  // repeated key is fine inside a free value, unlike among a record's own fields. The last entry
  // is one string in two literals: joined up, the digit would be taken into the hex escape before
  // it.
  const std::vector<std::string> values = {
      "0",
      "-0",
      "-0.0",
      "1.5e3",
      "1E+2",
      "1e-2",
      "2.50",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "0x10",
      "123456789012345678",
      "18446744073709551615",
      "-9223372036854775808",
      "1.7976931348623157e308",
      "4.9e-324",
      "1e22",
      "1e21",
      "123456789.125",
      "0.1",
      "100",
      "[]",
      "{}",
      "[1,]",
      "[,1]",
      "{\"a\":1,}",
      "{'a':1}",
      "{\"a\" 1}",
      "{\"a\":1 \"b\":2}",
      "[\"a\" \"b\"]",
      "[ 1 , 2 ]",
      "{\"b\":1,\"a\":2,\"b\":3}",
      "\"\\u00e9\\u0000\\u001f\\/\\b\\f\\n\\r\\t\"",
      "\"\x7f\"",
      "\"\xe2\x80\xa8\"",
      "\"\\ud83d\\ude00\"",
      "\"\\uD83D\\uDE00\"",
      "\"\\u12\"",
      "true",
      "false",
      "null",
      "tru",
      "nul",
      "[true,false,null]",
      "{\"\xc3\xa9\":1,\"e\":2,\"\xf0\x9f\x98\x80\":3,\"z\":4}",
      "\"\xf0\x9f\x98\x80\"",
      "[[[[]]]]",
      "{\"a\":{\"c\":[1,{\"e\":null,\"d\":[]}],\"b\":\"x\"}}",
      "\"unterminated",
      "[1",
      "{\"a\":",
      "1 2",
      " \t\n\r1",
      "\f1",
      "\"\xef\xbb\xbf\"",
      "\xef\xbb\xbf"
      "1",
  };
  std::vector<std::string> records;
  std::vector<std::string> oracle_inputs;
  for (const auto& v : values) {
    // The reader gets the value inside a record, while the judge gets it bare. A new entry must
    // mean the same in both places; 1,"x":2 would pass as members of a record but fail on its own.
    records.push_back(raw_member("fields", v));
    oracle_inputs.push_back(v);
  }
  const auto verdicts = test::python_judge(oracle_inputs);
  // Verdicts are matched to values by index below, so a short answer has to stop the test here.
  ASSERT_EQ(verdicts.size(), values.size());
  std::vector<std::string> written;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto e = data_to_entity("struct", records[i]);
    // This can also fail when the read succeeded and Python refused, so error() is called only if
    // there is no entity.
    EXPECT_EQ(e.has_value(), verdicts[i].accepted) << values[i] << (e ? "" : " -> " + e.error().message());
    // Holds accepted records only, so its indexes no longer match those of values.
    if (e) written.push_back(e->to_db_fields()->data);
  }
  // The second pass judges whole stored records. Each must equal its own canonical form, which
  // fixes the number format, escapes and key order of the stored text.
  const auto rewritten = test::python_judge(written);
  for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(rewritten[i].canonical, written[i]);
}

}  // namespace
}  // namespace larkspindle::model
