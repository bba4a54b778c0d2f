// Per-language keyword lists the complexity measures read lines with.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace larkspindle::analysis {

struct LanguageAnalysisConfig {
  std::string language = "generic";  // the language the lists describe
  std::vector<std::string> decision_keywords = {"if", "for", "while", "switch"};
  std::vector<std::string> exit_keywords = {"return", "break", "continue"};
  std::vector<std::string> loop_keywords = {"for", "while"};
  std::vector<std::string> branch_keywords = {"if", "switch"};
  std::vector<std::string> comment_markers = {"//", "/*"};  // line prefixes that start a comment
};

// The nine built-in keys ("python", "javascript", "typescript", "jsx", "tsx", "java", "rust", "cpp",
// "c++"); built once on first use.
const std::unordered_map<std::string, LanguageAnalysisConfig>& language_configs();

// The record of `language` as given, else of its Unicode lower-case form, else the generic one.
LanguageAnalysisConfig get_language_config(std::string_view language);

}  // namespace larkspindle::analysis
