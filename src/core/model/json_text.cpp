/*
 * Writes nlohmann JSON values as compact text, and reads JSON text through Reader, a cursor that
 * moves pos_ over its input. Reading rests on peek, which skips whitespace and shows the next byte
 * without consuming it. Containers follow one pattern: consume the opening bracket, ask
 * empty_container, then alternate items with next_item until it returns false. value builds a tree
 * this way, skip_value passes over one without building it, and finish checks that nothing
 * follows. Reader's errors carry the line and column of pos_, so some methods move it before
 * failing.
 */
#include "core/model/json_text.hpp"
#include "core/utils/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace larkspindle::model::json_text {

namespace {

// JSON's four whitespace characters, independent of the locale.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for a non-digit lets callers test the sign before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// cp must be a code point up to 0x10FFFF and no surrogate, since nothing is checked here;
// Reader::string sorts out surrogates before calling. The branches choose one to four bytes by
// size: 0x20AC takes the third and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Shortest round-trip digits, laid out as the common "repr" form: positional notation for decimal
// exponents from -4 to 15, scientific with a signed two-digit (or longer) exponent otherwise.
void write_double(std::string& out, double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  // The sign is taken off first so that the digits can be laid out alone; negative zero keeps it
  // and becomes "-0.0".
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars does not accept a leading plus sign, which to_chars writes for exponents of zero
  // and above.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // decpt is where the decimal point falls, counted from the first digit. 1500 arrives as
  // "1.5e+03", giving digits "15" and decpt 4; 0.0001 gives digits "1" and decpt -3.
  const int decpt = exponent + 1;
  const int len = static_cast<int>(digits.size());
  // 0.0001 (decpt -3) stays positional while 0.00001 (decpt -4) becomes "1e-05". At the other end,
  // 1e15 (decpt 16) is written out and 1e16 becomes "1e+16".
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
  } else if (decpt <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decpt), '0');
    out += digits;
  } else if (decpt >= len) {
    out += digits;
    out.append(static_cast<std::size_t>(decpt - len), '0');
    // The ".0" keeps the value a float when read back, as Reader::value would take bare digits for
    // an integer. 1500 ends up as "15", two zeros and ".0".
    out += ".0";
  } else {
    // The point falls inside the digits: 12.5 has digits "125" and decpt 2.
    out.append(digits, 0, static_cast<std::size_t>(decpt));
    out += '.';
    out.append(digits, static_cast<std::size_t>(decpt));
  }
}

// A number as shown in a message: long ones are cut, so hostile input cannot bloat the error.
std::string shown(std::string_view number) {
  constexpr std::size_t limit = 40;
  return number.size() <= limit ? std::string(number) : std::string(number.substr(0, limit)) + "...";
}

JsonError at(std::string_view what, std::string_view text, std::size_t pos) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonError{fmt::format("{} at line {} column {}", what, line, pos - line_start)};
}

}  // namespace

Result<void> write_string(std::string& out, std::string_view text) {
  // Checked before anything is appended, so a refused string leaves out as it was.
  if (!utils::is_valid_utf8(text)) return std::unexpected(Error(JsonError{"string is not valid UTF-8"}));
  // Bytes from 0x80 up are plain, so multi-byte characters go out unescaped. The cast matters
  // where char is signed: those bytes would be negative and compare below 0x20.
  const auto plain = [](char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; };
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The bytes up to the next one to escape go out as one piece.
    const auto stop = std::find_if_not(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(), plain);
    const auto run_end = static_cast<std::size_t>(stop - text.begin());
    out.append(text, pos, run_end - pos);
    // No byte to escape was found, so there is none to read at run_end.
    if (run_end == text.size()) break;
    const char c = text[run_end];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    }
    pos = run_end + 1;
  }
  out += '"';
  return {};
}

// On failure out keeps whatever was written before the offending element, so the caller has to
// discard it.
Result<void> write_value(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      out += "null";
      return {};
    case T::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case T::number_integer:
      out += fmt::format("{}", value.get<std::int64_t>());
      return {};
    // Handled apart from signed integers because values above the int64 maximum are stored only in
    // this kind.
    case T::number_unsigned:
      out += fmt::format("{}", value.get<std::uint64_t>());
      return {};
    case T::number_float: {
      const double d = value.get<double>();
      // JSON has no form for infinity or NaN, and write_double relies on an exponent that to_chars
      // doesn't write for them.
      if (!std::isfinite(d)) return std::unexpected(Error(JsonError{"number is not finite"}));
      write_double(out, d);
      return {};
    }
    case T::string:
      return write_string(out, value.get_ref<const std::string&>());
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        LS_TRY(write_value(out, element));
      }
      out += ']';
      return {};
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        LS_TRY(write_string(out, key));
        out += ':';
        LS_TRY(write_value(out, member));
      }
      out += '}';
      return {};
    }
    case T::binary:
    case T::discarded:
      break;
  }
  return std::unexpected(Error(JsonError{"value has no JSON text form"}));
}

// Judges by the first byte alone, so a word starting with t counts as boolean whatever follows. It
// serves error messages and is no check of the token.
std::string_view describe_token(char c) {
  switch (c) {
    case '"':
      return "string";
    case '{':
      return "map";
    case '[':
      return "sequence";
    case 't':
    case 'f':
      return "boolean";
    case 'n':
      return "null";
    case '\0':
      return "end of input";
    default:
      return (c == '-' || is_digit(c)) ? "number" : "invalid token";
  }
}

// '\0' stands for the end of input, but a NUL byte in the text yields the same. Callers that must
// tell them apart also ask at_end.
char Reader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

// The peek moves past whitespace first, so trailing blanks count as the end.
bool Reader::at_end() {
  peek();
  return pos_ >= text_.size();
}

Error Reader::error(std::string_view what) const { return Error(at(what, text_, pos_)); }

// The order decides the message: end of input first, then bytes that can start no value, and only
// then a mismatch. A 5 where a string is wanted gives "invalid type: number, expected a string".
Error Reader::invalid_type(std::string_view expected) {
  const char c = peek();
  if (at_end()) return error("EOF while parsing a value");
  if (c == '\0' || describe_token(c) == "invalid token") return error("expected value");
  return error(fmt::format("invalid type: {}, expected {}", describe_token(c), expected));
}

Result<void> Reader::expect(char c) {
  if (peek() != c || at_end()) {
    if (at_end()) return std::unexpected(error("EOF while parsing"));
    return std::unexpected(error(fmt::format("expected `{}`", c)));
  }
  ++pos_;
  return {};
}

// Call this right after consuming the opening bracket. True means the closing one was consumed
// too; false consumes nothing but whitespace, and an item must then be read.
bool Reader::empty_container(char close) {
  if (peek() == close && !at_end()) {
    ++pos_;
    return true;
  }
  return false;
}

// Call this after each item. True means a comma was consumed and another item has to follow, which
// is how "[1,]" gets refused: the next read meets the bracket instead of a value. False means the
// container is closed.
Result<bool> Reader::next_item(char close) {
  const char c = peek();
  if (at_end()) return std::unexpected(error("EOF while parsing"));
  if (c == ',') {
    ++pos_;
    return true;
  }
  if (c == close) {
    ++pos_;
    return false;
  }
  return std::unexpected(error(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
}

Result<std::string> Reader::string() {
  if (peek() != '"' || at_end()) return std::unexpected(invalid_type("a string"));
  ++pos_;
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    // JSON requires control characters to be escaped. The run below stops in front of one, so it
    // is caught here on the next turn.
    if (static_cast<unsigned char>(c) < 0x20)
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c != '\\') {
      // A run of plain ASCII at once: most strings are nothing else.
      std::size_t end = pos_;
      while (end < text_.size()) {
        const auto byte = static_cast<unsigned char>(text_[end]);
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
        ++end;
      }
      if (end > pos_) {
        out.append(text_, pos_, end - pos_);
        pos_ = end;
        continue;
      }
      // Quotes, backslashes, control bytes and plain ASCII are dealt with by now, leaving a byte
      // of 0x80 or above. The whole character is copied, and a length of zero marks a malformed
      // sequence.
      const std::size_t n = utils::char_length_at(text_, pos_);
      if (n == 0) return std::unexpected(error("invalid UTF-8 in string"));
      out.append(text_, pos_, n);
      pos_ += n;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Reads exactly four hex digits and leaves pos_ after them. With fewer than four bytes
        // left it jumps to the end so the error points there; a bad digit is reported at its own
        // position.
        const auto hex4 = [&]() -> Result<std::uint32_t> {
          if (pos_ + 4 > text_.size()) {
            pos_ = text_.size();
            return std::unexpected(error("EOF while parsing a string"));
          }
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(text_[pos_]);
            if (h < 0) return std::unexpected(error("invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(h);
            ++pos_;
          }
          return v;
        };
        std::uint32_t cp = LS_TRY(hex4());
        // A trailing surrogate cannot begin a pair, and encoding it alone would put invalid UTF-8
        // into the result.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone trailing surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (!text_.substr(pos_).starts_with("\\u"))
            return std::unexpected(error("lone leading surrogate in hex escape"));
          pos_ += 2;
          const std::uint32_t low = LS_TRY(hex4());
          if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
}

// Matches JSON's number grammar without converting anything, so range is left to the callers. They
// get the matched text and whether it was free of a fraction and an exponent.
Result<Reader::Number> Reader::number() {
  peek();
  const std::size_t start = pos_;
  const auto digits = [&] {
    const std::size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ - from;
  };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  // A leading zero stands alone. "012" matches just "0" and leaves "12" behind, which the next
  // structural check rejects.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (digits() == 0) {
    return std::unexpected(error(pos_ >= text_.size() ? "EOF while parsing a value" : "invalid number"));
  }
  bool integer = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    // Set by notation, not by value: 1.0 and 1e2 both count as non-integers.
    integer = false;
    if (digits() == 0) return std::unexpected(error("invalid number"));
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    integer = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (digits() == 0) return std::unexpected(error("invalid number"));
  }
  return Number{text_.substr(start, pos_ - start), integer};
}

// Reads a whole number within min and max, both inclusive. The type text is used only as the
// expectation named in error messages.
template <class T>
Result<T> Reader::integer(T min, T max, std::string_view type) {
  const char c = peek();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type(type));
  const std::size_t start = pos_;
  const Number n = LS_TRY(number());
  const auto fail = [&](std::string_view what) {
    // number() has moved past the digits, so the cursor goes back to make the error point at the
    // number's start.
    pos_ = start;
    return std::unexpected(error(fmt::format("{} `{}`, expected {}", what, shown(n.text), type)));
  };
  if (!n.integer) return fail("invalid type: floating point");
  // from_chars takes no minus sign for unsigned types, so without this "-0" would be refused just
  // as "-5" is.
  if (std::is_unsigned_v<T> && n.text == "-0") return T{0};  // negative zero is zero, not a negative number
  T v{};
  const auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
  // ec catches numbers too large for T itself, before the narrower limits are compared.
  if (ec != std::errc() || p != n.text.data() + n.text.size() || v < min || v > max)
    return fail("invalid value: integer");
  return v;
}

Result<std::uint64_t> Reader::unsigned_integer(std::uint64_t max, std::string_view type) {
  // T is named explicitly because the literal 0 is an int and would conflict with max in
  // deduction.
  return integer<std::uint64_t>(0, max, type);
}

Result<std::int64_t> Reader::signed_integer(std::int64_t min, std::int64_t max, std::string_view type) {
  return integer(min, max, type);
}

// Doesn't skip whitespace, so callers peek first. What follows the word is not examined: "nullx"
// matches and leaves the x for the next read.
Result<void> Reader::literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    // Stop where the word stops matching, so truncated input reports the end.
    std::size_t i = 0;
    while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
    pos_ += i;
    return std::unexpected(error(pos_ >= text_.size() ? "EOF while parsing a value" : "expected value"));
  }
  pos_ += word.size();
  return {};
}

// False means another value comes next and is still unread. Once an n is seen the whole word has
// to match, or the result is an error.
Result<bool> Reader::null() {
  if (peek() != 'n') return false;
  LS_TRY(literal("null"));
  return true;
}

// depth counts the containers already around this value. The check comes before a container is
// entered, which bounds the recursion and with it the stack used.
Result<nlohmann::json> Reader::value(int depth) {
  const char c = peek();
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  switch (c) {
    case 'n':
      LS_TRY(literal("null"));
      return nullptr;
    case 't':
      LS_TRY(literal("true"));
      return true;
    case 'f':
      LS_TRY(literal("false"));
      return false;
    case '"':
      return LS_TRY(string());
    case '[': {
      if (depth >= max_depth) return std::unexpected(depth_exceeded());
      ++pos_;
      auto array = nlohmann::json::array();
      // The loop below reads an item before asking for a separator, so the empty case has to leave
      // first.
      if (empty_container(']')) return array;
      do {
        array.push_back(LS_TRY(value(depth + 1)));
      } while (LS_TRY(next_item(']')));
      return array;
    }
    case '{': {
      if (depth >= max_depth) return std::unexpected(depth_exceeded());
      ++pos_;
      auto object = nlohmann::json::object();
      if (empty_container('}')) return object;
      do {
        // Checked ahead of string() so that a wrong key is reported as a key problem and not as a
        // type mismatch.
        if (peek() != '"')
          return std::unexpected(error(at_end() ? "EOF while parsing an object" : "key must be a string"));
        std::string key = LS_TRY(string());
        LS_TRY(expect(':'));
        object[std::move(key)] = LS_TRY(value(depth + 1));  // a repeated key keeps the last value
      } while (LS_TRY(next_item('}')));
      return object;
    }
    default:
      break;
  }
  if (c != '-' && !is_digit(c)) return std::unexpected(error("expected value"));
  const std::size_t start = pos_;
  const Number n = LS_TRY(number());
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  // Numbers with a minus become int64, others uint64. One that fits neither, such as
  // 18446744073709551616, falls through and is read as a double, with the precision that allows.
  if (n.integer) {
    if (n.text.front() == '-') {
      std::int64_t v = 0;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc()) return v;
    } else {
      std::uint64_t v = 0;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc()) return v;
    }
  }
  double d = 0;
  const auto r = std::from_chars(first, last, d);
  // from_chars reports the same error for too large and too small, so the decimal exponent of the
  // leading digit is worked out to tell them apart. "123.4e400" has magnitude 2 and sum 402, so it
  // is refused; "0.001e-400" has magnitude -3 and sum -403, so it reads as zero.
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow has no finite value and is refused.
    std::string_view mantissa = n.text.substr(0, n.text.find_first_of("eE"));
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first_nonzero = mantissa.find_first_not_of("0.");
    long long magnitude = 0;  // decimal exponent of the leading digit, before the written exponent
    if (first_nonzero != std::string_view::npos)
      magnitude = first_nonzero < point ? static_cast<long long>(point - first_nonzero) - 1
                                        : -static_cast<long long>(first_nonzero - point);
    long long exponent = 0;
    if (const std::size_t e = n.text.find_first_of("eE"); e != std::string_view::npos) {
      std::string_view exp_text = n.text.substr(e + 1);
      const bool exp_negative = exp_text.front() == '-';
      if (exp_negative || exp_text.front() == '+') exp_text.remove_prefix(1);
      // The cap keeps the sum from overflowing however many exponent digits are written, and is
      // far beyond any double's range.
      for (char c : exp_text) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
      if (exp_negative) exponent = -exponent;
    }
    // The sign of the sum is enough, since values a double cannot hold lie far from 1 on either
    // side. A negative number keeps its sign as -0.0.
    if (magnitude + exponent < 0) return negative ? -0.0 : 0.0;
    pos_ = start;
    return std::unexpected(error(fmt::format("number out of range `{}`", shown(n.text))));
  }
  return d;
}

// Handles everything but containers, which skip_value tracks itself. Strings are still decoded and
// their escapes checked, while numbers are checked for grammar only, so one too large for a double
// passes here.
Result<void> Reader::skip_scalar() {
  const char c = peek();
  switch (c) {
    case 'n':
      return literal("null");
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case '"':
      LS_TRY(string());
      return {};
    default:
      break;
  }
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  if (c != '-' && !is_digit(c)) return std::unexpected(error("expected value"));
  LS_TRY(number());
  return {};
}

Result<void> Reader::skip_value() {
  // Iterative, so that any depth of nesting costs heap, not stack.
  std::vector<char> open;
  // open holds the closing bracket each unfinished container needs, innermost last. For
  // [1,{"a":2}] it grows to ] and }, and after the 2 both are popped in the closing loop.
  while (true) {
    const char c = peek();
    if (c == '[' || c == '{') {
      ++pos_;
      const char close = c == '[' ? ']' : '}';
      // An empty container is already a finished value, so it skips the push and goes on to the
      // closing loop.
      if (!empty_container(close)) {
        open.push_back(close);
        if (close == '}') {
          if (peek() != '"')
            return std::unexpected(error(at_end() ? "EOF while parsing an object" : "key must be a string"));
          // The key and colon are consumed here, and again after each comma, so that the outer
          // loop starts at a value every time.
          LS_TRY(string());
          LS_TRY(expect(':'));
        }
        continue;
      }
    } else {
      LS_TRY(skip_scalar());
    }
    // A value ended: close every container that ends here.
    while (!open.empty()) {
      const char close = open.back();
      if (LS_TRY(next_item(close))) {
        if (close == '}') {
          if (peek() != '"')
            return std::unexpected(error(at_end() ? "EOF while parsing an object" : "key must be a string"));
          LS_TRY(string());
          LS_TRY(expect(':'));
        }
        // Another item follows, so the outer loop must read it; open is not empty here and the
        // return below isn't taken.
        break;
      }
      open.pop_back();
    }
    if (open.empty()) return {};
  }
}

// Call this after the top-level value, because the readers stop right behind it and leave the rest
// unexamined. Trailing whitespace is accepted.
Result<void> Reader::finish() {
  if (!at_end()) return std::unexpected(error("trailing characters"));
  return {};
}

}  // namespace larkspindle::model::json_text
