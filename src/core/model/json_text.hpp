// The JSON text layer of the entity storage form: a compact writer whose output is byte-identical
// to a sorted-key, compact, non-ASCII-preserving standard writer, and a pull reader that reports
// faults with their line and column. Internal to the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/model/date_time.hpp"

namespace larkspindle::model::json_text {

// Appends `text` as a JSON string. Fails on text that is not valid UTF-8.
Result<void> write_string(std::string& out, std::string_view text);
// Appends `value` compactly, object keys in byte order. Fails on invalid UTF-8 in a string, a
// number that is not finite, and binary or discarded values.
Result<void> write_value(std::string& out, const nlohmann::json& value);

// What stands at the reader's position, for messages about a value of the wrong type.
std::string_view describe_token(char c);

class Reader {
 public:
  // Arrays and objects nested this deep or deeper fail; the outermost one counts as level 1.
  static constexpr int max_depth = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips JSON whitespace and returns the next byte, or '\0' at the end of the text.
  char peek();
  bool at_end();
  void advance() { ++pos_; }

  // Error::Serialization with "`what` at line L column C" for the current position.
  Error error(std::string_view what) const;
  Error invalid_type(std::string_view expected);
  Error depth_exceeded() const { return error("recursion limit exceeded"); }

  // Consumes `c` (after whitespace) or fails.
  Result<void> expect(char c);
  // After a member or element: true when another follows (a comma was read), false at `close`.
  Result<bool> next_item(char close);
  // After an opening brace or bracket: true when the container is empty (its close was read).
  bool empty_container(char close);

  Result<std::string> string();
  // A number token: its text and whether it has neither fraction nor exponent.
  struct Number {
    std::string_view text;
    bool integer = false;
  };
  Result<Number> number();
  // An unsigned integer field of at most `max`; `type` names the width in messages ("u32").
  Result<std::uint64_t> unsigned_integer(std::uint64_t max, std::string_view type);
  Result<std::int64_t> signed_integer(std::int64_t min, std::int64_t max, std::string_view type);
  // Consumes null when it is next and tells whether it was.
  Result<bool> null();

  // Any JSON value, its containers starting at nesting level `depth`.
  Result<nlohmann::json> value(int depth);
  // Reads past any JSON value without a nesting limit.
  Result<void> skip_value();
  // Only whitespace may remain.
  Result<void> finish();

 private:
  // An integer token within [min, max]; `type` names the width in messages.
  template <class T>
  Result<T> integer(T min, T max, std::string_view type);
  Result<void> literal(std::string_view word);
  Result<void> skip_scalar();

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The reverse of DateTime::json_fields() (both in date_time.cpp): the array of nine integers at
// the reader, nested at `depth`, with any valid offset, which the instant is moved by to UTC.
// Fails with the reader's error on a wrong type, length, range, date, time or offset.
Result<DateTime> read_date_time(Reader& in, int depth);

}  // namespace larkspindle::model::json_text
