// Shared pieces of the entity model tests: the kind table as the tests know it, sample data texts,
// and the Python standard-library JSON oracle.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace larkspindle::model::test {

// How a kind field is read: optional text, required text, optional list, list with a default,
// required list, optional free JSON value.
enum class FieldKind { OptText, Text, OptTexts, DefaultTexts, Texts, OptJson };

struct KindField {
  std::string_view key;
  FieldKind kind;
};

struct KindSpec {
  std::string_view tag;
  std::vector<KindField> fields;  // kind fields only, in declaration order
};

// Shared by all samples, so it cannot tell stored rows apart.
inline constexpr std::string_view sample_id = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The outcome for one text; canonical stays empty when the text was rejected.
struct PythonVerdict {
  bool accepted = false;
  std::string canonical;  // json.dumps(sort_keys, compact, ensure_ascii=False) when accepted
};

using K = FieldKind;

// All 26 kinds in tag order.
inline const std::vector<KindSpec>& kind_specs() {
  // Built once on first use and shared afterwards. Order matters: tests index this list and
  // entity_type_tags with the same number, so a new kind must go at the position of its tag.
  static const std::vector<KindSpec> specs = [] {
    // Class, table and index share this list, matching the record type they have in common.
    const std::vector<KindField> class_fields = {{"fields", K::OptJson},    {"methods", K::OptTexts},
                                                 {"extends", K::OptText},   {"implements", K::OptText},
                                                 {"constants", K::OptText}, {"access_modifiers", K::OptText},
                                                 {"docstring", K::OptText}, {"decorators", K::DefaultTexts}};
    const std::vector<KindField> doc_fields = {
        {"doc_type", K::OptText}, {"associated_entity", K::OptText}, {"associated_entity_type", K::OptText}};
    return std::vector<KindSpec>{
        {"function",
         {{"parent_function", K::OptText},
          {"parent_class", K::OptText},
          {"parameters", K::OptText},
          {"return_type", K::OptText},
          {"modifiers", K::OptText},
          {"access_modifiers", K::OptText},
          {"docstring", K::OptText},
          {"decorators", K::DefaultTexts}}},
        {"class", class_fields},
        {"struct", {{"fields", K::OptJson}, {"methods", K::OptTexts}, {"docstring", K::OptText}}},
        {"table", class_fields},
        {"enum",
         {{"variants", K::OptJson},
          {"parent_class", K::OptText},
          {"backed_type", K::OptText},
          {"implements", K::OptText},
          {"methods", K::OptTexts},
          {"docstring", K::OptText}}},
        {"interface",
         {{"methods", K::OptTexts}, {"properties", K::OptJson}, {"extends", K::OptTexts}, {"docstring", K::OptText}}},
        {"trait", {{"methods", K::OptTexts}, {"associated_types", K::OptJson}, {"docstring", K::OptText}}},
        {"module", {{"exports", K::OptJson}, {"imports", K::OptTexts}}},
        {"namespace", {}},
        {"constant", {{"value", K::OptText}, {"constant_type", K::OptText}, {"docstring", K::OptText}}},
        {"type_alias", {{"aliased_type", K::Text}, {"docstring", K::OptText}}},
        {"union", {{"members", K::Texts}, {"docstring", K::OptText}}},
        {"macro", {{"docstring", K::OptText}}},
        {"component",
         {{"props", K::OptJson}, {"methods", K::OptTexts}, {"template", K::OptText}, {"docstring", K::OptText}}},
        {"contract",
         {{"functions", K::OptJson},
          {"events", K::OptTexts},
          {"modifiers", K::OptTexts},
          {"state_variables", K::OptJson},
          {"docstring", K::OptText}}},
        {"extension", {{"extended_type", K::OptText}, {"methods", K::OptTexts}, {"docstring", K::OptText}}},
        {"protocol",
         {{"methods", K::OptTexts},
          {"associated_types", K::OptJson},
          {"requirements", K::OptTexts},
          {"docstring", K::OptText}}},
        {"generic",
         {{"constraints", K::OptJson},
          {"parent_entity", K::OptText},
          {"implements", K::OptJson},
          {"extends", K::OptJson},
          {"properties", K::OptJson},
          {"traits", K::OptTexts},
          {"docstring", K::OptText}}},
        {"guard",
         {{"guard_type", K::OptText},
          {"target", K::OptText},
          {"target_type", K::OptText},
          {"constraint_type", K::OptText},
          {"type_parameter", K::OptText},
          {"bounds", K::OptJson}}},
        {"directive", {{"directive_type", K::OptText}, {"target", K::OptText}, {"parameters", K::OptJson}}},
        {"reactive", {{"reactive_type", K::OptText}, {"bindings", K::OptJson}, {"parent_function", K::OptText}}},
        {"store",
         {{"state", K::OptJson},
          {"getters", K::OptJson},
          {"mutations", K::OptJson},
          {"actions", K::OptJson},
          {"modules", K::OptJson}}},
        {"decorator", {{"decorator_type", K::OptText}, {"target", K::OptText}, {"parameters", K::OptJson}}},
        {"async", {{"async_type", K::OptText}, {"parent_function", K::OptText}}},
        {"section", doc_fields},
        {"index", class_fields},
    };
  }();
  return specs;
}

// The eight common members with sample values.
inline nlohmann::json common_members() {
  // In nlohmann's brace syntax, a list of pairs that each start with a string becomes an object,
  // while the lists of numbers for the dates become arrays. The dates hold year, day of year,
  // hour, minute, second and nanosecond, followed by three zeros.
  return {
      {"id", sample_id},
      {"name", "parse_header"},
      {"file_path", "src/héader.rs"},
      {"body", "fn parse_header() {\n\t\"quoted\" \\ / \x01 é \x7f\n}"},
      {"location", {{"start_line", 3}, {"end_line", 9}, {"start_column", 0}, {"end_column", 4294967295U}}},
      {"language", "rust"},
      {"created_at", {2024, 65, 14, 7, 9, 500000000, 0, 0, 0}},
      {"updated_at", {2024, 366, 23, 59, 59, 999999999, 0, 0, 0}},
  };
}

// The common members plus every kind field with a sample value ("full") or only the required ones.
inline nlohmann::json sample_object(const KindSpec& spec, bool full) {
  nlohmann::json object = common_members();
  // Counts fields from 1 and picks the variant by parity, so a full object mixes filled and empty
  // values. For a function, parent_function (1) gets a text and parent_class (2) gets "".
  int n = 0;
  for (const auto& f : spec.fields) {
    const std::string key(f.key);
    ++n;
    switch (f.kind) {
      case K::OptText:
        if (full) object[key] = n % 2 ? "value of " + key : "";  // empty text stays apart from none
        break;
      case K::Text:
        // A required key is present in both forms; the bare one only makes it empty.
        object[key] = full ? "Vec<" + key + ">" : "";
        break;
      case K::OptTexts:
        // Odd positions get two texts, one with a quote and a non-ASCII letter; even ones get an
        // empty list, which must stay apart from an absent one.
        if (full) object[key] = n % 2 ? nlohmann::json{"a", "ü\"b"} : nlohmann::json::array();
        break;
      case K::DefaultTexts:
        // The bare object leaves the key out, so the reader has to supply the default.
        if (full) object[key] = {"@inline", "@deprecated(\"x\")"};
        break;
      case K::Texts:
        object[key] = full ? nlohmann::json{"A", "B"} : nlohmann::json::array();
        break;
      case K::OptJson:
        // The value holds an integer above 2^53, 12345678901234567, which would lose its last
        // digit as a double, along with exponents, an escaped NUL and empty containers.
        if (full)
          object[key] = nlohmann::json::parse(
              R"({"zeta":[1,-2,3.25,1e-7,12345678901234567,1e300,null,true,"\u0000"],"alpha":{"b":{},"a":[]}})");
        break;
    }
  }
  return object;
}

// One Debian python3 run judging every text: strict UTF-8 and json.loads without NaN/Infinity.
inline std::vector<PythonVerdict> python_judge(const std::vector<std::string>& texts) {
  // Reads one hex-coded text per line and answers each with one line: "1 " and the canonical form
  // in hex, or "0". Python's parser accepts NaN and Infinity by default, so parse_constant raises
  // for them. Catching each exception keeps one bad text from ending the run.
  static constexpr std::string_view script = R"(
import json, sys
def refuse(name):
    raise ValueError(name)
for line in sys.stdin:
    raw = bytes.fromhex(line.strip())
    try:
        value = json.loads(raw.decode('utf-8'), parse_constant=refuse)
        out = json.dumps(value, sort_keys=True, separators=(',', ':'), ensure_ascii=False)
        print('1 ' + out.encode('utf-8').hex())
    except Exception:
        print('0')
)";
  std::string input;
  // Hex keeps each text on one line whatever bytes it holds, including newlines, NUL and invalid
  // UTF-8, which the script must receive unchanged in order to judge it.
  for (const auto& t : texts) {
    static constexpr char hex[] = "0123456789abcdef";
    // Unsigned, because a negative char would give a negative index into hex. The byte 0xc3
    // becomes "c3".
    for (unsigned char c : t) {
      input += hex[c >> 4];
      input += hex[c & 15];
    }
    input += '\n';
  }
  const auto r = larkspindle::testing::run_process({"/usr/bin/python3", "-c", std::string(script)}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<PythonVerdict> verdicts;
  std::size_t start = 0;
  while (start < r.out.size()) {
    // Without a final newline, find returns npos, substr takes the rest, and the next step sets
    // start to the end so that the loop stops.
    const std::size_t end = r.out.find('\n', start);
    const std::string line = r.out.substr(start, end - start);
    start = end == std::string::npos ? r.out.size() : end + 1;
    PythonVerdict v;
    v.accepted = line.starts_with("1 ");
    // Skips the "1 " prefix and decodes two digits at a time, so "1 7b7d" yields "{}". The bound i
    // + 1 keeps a lone last digit from being read as a pair.
    for (std::size_t i = 2; v.accepted && i + 1 < line.size(); i += 2)
      v.canonical += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    verdicts.push_back(std::move(v));
  }
  // Not fatal, since a function returning a value cannot use ASSERT; callers check the size again
  // before they index the result.
  EXPECT_EQ(verdicts.size(), texts.size());
  return verdicts;
}

}  // namespace larkspindle::model::test
