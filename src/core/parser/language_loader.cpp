#include "core/parser/language_loader.hpp"

#include <fmt/format.h>

#include <string>
#include <unordered_map>

#include "core/parser/grammar_table.hpp"
#include "core/utils/type_helpers.hpp"

namespace larkspindle::parser::language_loader {

namespace {

using Constructor = const TSLanguage* (*)();

// Registry name -> entry point. The grammar table names the VB.NET grammar after its package.
const std::unordered_map<std::string_view, Constructor>& language_loaders() {
  static const auto loaders = [] {
    std::unordered_map<std::string_view, Constructor> map;
    for (const auto& grammar : compiled_grammars())
      map.emplace(grammar.name == "vb_dotnet" ? std::string_view("vb_net") : grammar.name, grammar.language);
    return map;
  }();
  return loaders;
}

const std::unordered_map<std::string_view, std::string_view>& aliases() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"js", "javascript"},  {"ts", "typescript"},       {"c#", "c_sharp"},       {"cs", "c_sharp"},
      {"csharp", "c_sharp"}, {"f#", "fsharp"},           {"fs", "fsharp"},        {"sh", "bash"},
      {"zsh", "bash"},       {"shell", "bash"},          {"kt", "kotlin"},        {"vb", "vb_net"},
      {"vbnet", "vb_net"},   {"visual_basic", "vb_net"}, {"c++", "cpp"},          {"cxx", "cpp"},
      {"golang", "go"},      {"objectivec", "objc"},     {"objective-c", "objc"}, {"objective_c", "objc"},
  };
  return table;
}

}  // namespace

Result<const TSLanguage*> get_language(std::string_view name) {
  const std::string lower = utils::to_lower_unicode(name);
  const auto& loaders = language_loaders();
  std::string_view key = name;
  if (const auto alias = aliases().find(lower); alias != aliases().end())
    key = alias->second;
  else if (loaders.contains(lower))
    key = lower;
  const auto found = loaders.find(key);
  if (found == loaders.end())
    return std::unexpected(Error::unsupported_language(fmt::format("Language '{}' is not supported", name)));
  return found->second();
}

}  // namespace larkspindle::parser::language_loader
