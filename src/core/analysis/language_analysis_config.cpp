/*
 * Builds the keyword tables once and looks them up by language name. Three builders supply the
 * records, several keys share the C-family one, and callers receive a copy, so they can't alter
 * the shared table.
 */
#include "core/analysis/language_analysis_config.hpp"

#include "core/utils/text.hpp"

namespace larkspindle::analysis {

namespace {

LanguageAnalysisConfig python() {
  // The values fill the struct by position: language, decision, exit, loop and branch keywords,
  // then comment markers. Reordering the fields would silently swap lists of the same type.
  return {"python",
          {"if", "elif", "for", "while", "and", "or", "except", "case"},
          {"return", "break", "continue", "raise"},
          {"for", "while"},
          {"if", "elif"},
          {"#", R"(""")"}};
}

// Shared by the JavaScript family, Java and C++, each under its own language name.
LanguageAnalysisConfig c_family(std::string language) {
  return {std::move(language),
          {"if", "else if", "for", "while", "switch", "&&", "||", "catch"},
          {"return", "break", "continue", "throw"},
          {"for", "while", "do"},
          {"if", "switch"},
          {"//", "/*"}};
}

LanguageAnalysisConfig rust() {
  return {"rust",
          {"if", "else if", "for", "while", "match", "&&", "||"},
          {"return", "break", "continue", "panic!"},
          {"for", "while", "loop"},
          {"if", "match"},
          {"//", "/*", "///"}};
}

}  // namespace

const std::unordered_map<std::string, LanguageAnalysisConfig>& language_configs() {
  static const std::unordered_map<std::string, LanguageAnalysisConfig> configs = {
      {"python", python()},
      {"javascript", c_family("javascript")},
      {"typescript", c_family("javascript")},
      {"jsx", c_family("javascript")},
      {"tsx", c_family("javascript")},
      {"java", c_family("java")},
      {"rust", rust()},
      {"cpp", c_family("cpp")},
      {"c++", c_family("cpp")},
  };
  return configs;
}

LanguageAnalysisConfig get_language_config(std::string_view language) {
  const auto& configs = language_configs();
  if (const auto it = configs.find(std::string(language)); it != configs.end()) return it->second;
  // "Python" misses the exact lookup above and is found here as "python".
  if (const auto it = configs.find(utils::to_lower_unicode(language)); it != configs.end()) return it->second;
  // An unknown name gets the struct's member defaults, not an empty record.
  return {};
}

}  // namespace larkspindle::analysis
