#include "core/pipeline/pipeline_config.hpp"


#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "core/utils/type_helpers.hpp"

namespace larkspindle::pipeline {

EmbeddingSelection embedding_selection_from_env_or(EmbeddingSelection fallback) {
  const char* raw = std::getenv("LARKSPINDLE_EMBEDDING_SELECTION");
  if (!raw) return fallback;
  std::string_view value(raw);
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  std::string lower(value);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "all") return EmbeddingSelection::all;
  if (lower == "standard") return EmbeddingSelection::standard;
  if (lower == "significant") return EmbeddingSelection::significant;
  return fallback;
}

processing::FileFilter build_file_filter(const PipelineConfig& config) {
  processing::FileFilter filter;
  if (config.max_file_size != 0) filter.set_max_file_size(config.max_file_size);
  if (!config.include_extensions.empty()) {
    std::unordered_set<std::string> extensions;
    for (const auto& entry : config.include_extensions) {
      extensions.insert(utils::to_lower_unicode(entry.substr(std::min(entry.find_first_not_of('.'), entry.size()))));
    }
    filter.set_allowed_extensions(std::move(extensions));
  }
  filter.add_exclude_patterns(config.exclude_patterns);
  return filter;
}

}  // namespace larkspindle::pipeline
