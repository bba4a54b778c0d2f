/*
 * Turns a JSON value into the short phrase used when a type fault is reported. Scalars carry their
 * value; arrays and objects are named by kind alone.
 */
#include "lsp/codec/json_kind.hpp"

#include <fmt/format.h>

namespace larkspindle::lsp {

std::string describe_json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    // dump() supplies the quotes and escapes, so none are added here.
    case Json::value_t::string:
      return fmt::format("string {}", v.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace larkspindle::lsp
