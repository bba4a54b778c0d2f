// Reading helpers shared by the tokenizer's component readers: optional fields and lists of
// nested components of a tokenizer.json definition.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/embeddings/tokenizer_text.hpp"

namespace larkspindle::embeddings::fields {

// A boolean field; absent or null gives `fallback`.
inline bool flag(const nlohmann::json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? fallback : it->get<bool>();
}

// A text field; absent or null gives nothing.
inline std::optional<std::string> optional_string(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// The components of a Sequence, each made by `make`; null entries are skipped.
template <class Component, class Make>
text::Built<std::vector<std::unique_ptr<Component>>> components(const nlohmann::json& list, Make make) {
  std::vector<std::unique_ptr<Component>> parts;
  for (const auto& entry : list) {
    auto made = make(entry);
    if (!made) return std::unexpected(made.error());
    if (*made) parts.push_back(std::move(*made));
  }
  return parts;
}

}  // namespace larkspindle::embeddings::fields
