// Built-in type names of the supported languages.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace larkspindle::utils {

// The 48 lower-case built-in type names; built once on first use.
const std::unordered_set<std::string>& primitive_types();

// True when `name`, fully Unicode lower-cased and otherwise untouched, is one of primitive_types().
bool is_primitive_type(std::string_view name);

}  // namespace larkspindle::utils
