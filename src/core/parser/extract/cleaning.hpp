// Cleaning of extracted entities before validation: names trimmed, long texts cut to fixed byte
// limits with a marker. File paths are never touched: they identify the file the entities belong
// to, and a trimmed path would no longer match it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/entity.hpp"

namespace larkspindle::parser {

inline constexpr std::string_view kTruncationSuffix = "... (truncated)";

// Cleaning cuts texts longer than these many bytes (of UTF-8).
inline constexpr std::size_t kCleanBodyBytes = 100'000;
inline constexpr std::size_t kCleanParametersBytes = 10'000;
inline constexpr std::size_t kCleanReturnTypeBytes = 1'000;
inline constexpr std::size_t kCleanExtendsBytes = 1'000;
inline constexpr std::size_t kCleanImplementsBytes = 10'000;
inline constexpr std::size_t kCleanConstantsBytes = 100'000;

// `text` whole when it has at most `max_bytes` bytes; otherwise its longest prefix that ends on a
// character boundary and leaves room for kTruncationSuffix, followed by it: never more than
// `max_bytes` bytes (for `max_bytes` of at least the suffix's length).
std::string truncate_string(std::string_view text, std::size_t max_bytes);

model::Entity clean_entity(model::Entity entity);

// Cleans every entity in place; order and count unchanged.
void clean_entities(std::vector<model::Entity>& entities);

}  // namespace larkspindle::parser
