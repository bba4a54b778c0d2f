#include "core/utils/type_helpers.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace larkspindle::utils {

const std::unordered_set<std::string>& primitive_types() {
  static const std::unordered_set<std::string> set{
      "int",   "float", "str",    "bool",  "none",   "any",     "optional", "union",   "list",    "dict",
      "set",   "tuple", "number", "string", "boolean", "void",  "null",     "undefined", "unknown", "never",
      "long",  "short", "byte",   "char",  "double", "i8",      "i16",      "i32",     "i64",     "i128",
      "u8",    "u16",   "u32",    "u64",   "u128",   "f32",     "f64",      "usize",   "isize",   "array",
      "map",   "promise", "option", "result", "box",  "rc",      "arc",      "vec",
  };
  return set;
}

std::string to_lower_unicode(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii &= c < 0x80;
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

bool is_primitive_type(std::string_view name) { return primitive_types().contains(to_lower_unicode(name)); }

}  // namespace larkspindle::utils
