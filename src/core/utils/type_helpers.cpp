#include "core/utils/type_helpers.hpp"

#include "core/utils/text.hpp"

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

bool is_primitive_type(std::string_view name) { return primitive_types().contains(to_lower_unicode(name)); }

}  // namespace larkspindle::utils
