/*
 * Starts from the filter's defaults and overrides only what the configuration sets, so a zero size
 * limit or an empty extension list leaves the default in place.
 */
#include "core/pipeline/pipeline_config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "core/utils/text.hpp"

namespace larkspindle::pipeline {

processing::FileFilter build_file_filter(const PipelineConfig& config) {
  processing::FileFilter filter;
  if (config.max_file_size != 0) filter.set_max_file_size(config.max_file_size);
  if (!config.include_extensions.empty()) {
    std::unordered_set<std::string> extensions;
    for (const auto& entry : config.include_extensions) {
      // An empty or all-dots entry gives npos, which min clamps to the entry's size so that substr
      // returns an empty string instead of throwing.
      extensions.insert(utils::to_lower_unicode(entry.substr(std::min(entry.find_first_not_of('.'), entry.size()))));
    }
    filter.set_allowed_extensions(std::move(extensions));
  }
  filter.add_exclude_patterns(config.exclude_patterns);
  return filter;
}

}  // namespace larkspindle::pipeline
