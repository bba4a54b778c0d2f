// The JSON value type of the LSP library, and how its readers name a value in a type fault.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace larkspindle::lsp {

using Json = nlohmann::json;

// "integer `5`", "string \"x\"", "sequence".
std::string describe_json_kind(const Json& value);

}  // namespace larkspindle::lsp
