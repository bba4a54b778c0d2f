/*
 * Parses JSON while checking selected objects for repeated keys, then offers typed look-ups that
 * report problems as text. The duplicate check has to run during parsing, because the finished
 * document holds each key once and no longer shows a repetition. Parser callbacks keep a stack of
 * the open objects and arrays, from which the path of each new object is worked out and given to
 * the caller's predicate. Library exceptions are turned into error values inside the parse call;
 * the field readers then work on the finished document.
 */
#include "lsp/installation/strict_json.hpp"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

namespace larkspindle::lsp::installation {
namespace {

using nlohmann::json;

// One open object or array during parsing. `last_key` is the key whose value is being read, and
// gives this level's part of the path; `seen` is filled only for records, as other objects may
// repeat keys.
struct Frame {
  bool object = false;
  bool record = false;
  std::string last_key;
  std::set<std::string> seen;
};

// Leaves the parser from inside its callback with a message of our own; a callback's return value
// could only drop a value, not report an error.
struct DuplicateField : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string_view kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::number_float:
      return "floating point";
    // Covers both signed and unsigned integers, which the library keeps as separate types.
    default:
      return "integer";
  }
}

}  // namespace

std::expected<json, std::string> parse_records(std::string_view text,
                                               const std::function<bool(const JsonPath&)>& is_record) {
  std::vector<Frame> frames;
  // Builds the path from the outermost level inwards. In {"a": [{"b": 1}]} the inner object starts
  // while the frames are the outer object at key "a" and the array, giving {"a", "[]"}.
  const auto here = [&] {
    JsonPath path;
    for (const auto& frame : frames) path.push_back(frame.object ? frame.last_key : "[]");
    return path;
  };
  const json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        // The path is computed before the new frame is pushed, so it names the enclosing levels
        // only; for the top object it is empty.
        frames.push_back({true, is_record(here()), {}, {}});
        break;
      case json::parse_event_t::array_start:
        frames.push_back({false, false, {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // Each start pushes one frame and each end pops one, so the back of the stack is the
        // innermost open container. A key event can therefore rely on it being the object that the
        // key belongs to.
        frames.pop_back();
        break;
      case json::parse_event_t::key: {
        auto& frame = frames.back();
        // Set for every object, record or not, because objects nested deeper need this key for
        // their path.
        frame.last_key = parsed.get<std::string>();
        if (frame.record && !frame.seen.insert(frame.last_key).second)
          throw DuplicateField(fmt::format("duplicate field `{}`", frame.last_key));
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    // Keeps every value; false would drop the current one from the result.
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateField& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const json::exception& e) {  // a parse error, or a number beyond a double ("1e400")
    return std::unexpected(std::string(e.what()));
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", kind_of(value), expected);
}

// Two layers of result: the outer one carries an error, the inner one is empty when an optional
// field is absent. With `required` set, success means the inner one holds a value. A member given
// as null counts as present and fails with "invalid type: null, expected a string".
std::expected<std::optional<std::string>, std::string> string_field(const json& record, std::string_view key,
                                                                    bool required) {
  const auto it = record.find(key);
  if (it == record.end()) {
    if (required) return std::unexpected(fmt::format("missing field `{}`", key));
    return std::nullopt;
  }
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
  return it->get<std::string>();
}

std::expected<std::optional<std::uint64_t>, std::string> unsigned_field(const json& record, std::string_view key) {
  const auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so 7 passes, -1 gives "invalid type:
  // integer, expected u64" and 7.0 gives "invalid type: floating point, expected u64".
  if (!it->is_number_unsigned()) return std::unexpected(invalid_type(*it, "u64"));
  return it->get<std::uint64_t>();
}

}  // namespace larkspindle::lsp::installation
