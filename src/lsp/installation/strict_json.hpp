// Reading the installer's JSON documents (the mirror manifest, GitHub's release answer) as records:
// a record's field may not be given twice, required fields must be there and of their type. Error
// texts follow the usual record-reader wording ("missing field `sha256`").
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::lsp::installation {

// Where an object stands: the keys leading to it from the top, "[]" for an array element.
using JsonPath = std::vector<std::string>;

// Parses `text` (nothing but white space may follow the value); an object for which `is_record`
// holds may not repeat a key: "duplicate field `{}`". Other objects keep the last of repeated keys.
std::expected<nlohmann::json, std::string> parse_records(std::string_view text,
                                                         const std::function<bool(const JsonPath&)>& is_record);

// The member's text; "missing field `{}`" when absent and required, "invalid type" when not a string.
std::expected<std::optional<std::string>, std::string> string_field(const nlohmann::json& record, std::string_view key,
                                                                    bool required);
// The member as an unsigned 64-bit number, absent allowed.
std::expected<std::optional<std::uint64_t>, std::string> unsigned_field(const nlohmann::json& record,
                                                                        std::string_view key);
// "invalid type: {what the value is}, expected {expected}".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

}  // namespace larkspindle::lsp::installation
