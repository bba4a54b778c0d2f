#include "core/model/language_registry.hpp"

#include <unordered_map>

namespace larkspindle::model {

const std::vector<Language>& language_registry() {
  using enum LanguageKind;
  static const std::vector<Language> rows = {
      {"javascript", parsed, "javascript", {"js"}, {"js", "jsx", "mjs", "cjs"}, {}},
      {"typescript", parsed, "typescript", {"ts"}, {"ts"}, {}},
      {"tsx", parsed, "tsx", {}, {"tsx"}, {}},
      {"python", parsed, "python", {}, {"py", "pyi", "pyw"}, {}},
      {"rust", parsed, "rust", {}, {"rs"}, {}},
      {"go", parsed, "go", {"golang"}, {"go"}, {}},
      {"gomod", detected_only, "", {}, {"mod"}, {}},
      {"gosum", detected_only, "", {}, {"sum"}, {}},
      {"java", parsed, "java", {}, {"java"}, {}},
      {"c", parsed, "c", {}, {"c", "h"}, {}},
      {"cpp", parsed, "cpp", {"c++", "cxx"}, {"cpp", "cc", "cxx", "hpp"}, {}},
      {"c_sharp", parsed, "c_sharp", {"c#", "cs", "csharp"}, {"cs"}, {}},
      {"ruby", parsed, "ruby", {}, {"rb", "erb"}, {"vagrantfile", "brewfile", "gemfile", "rakefile"}},
      {"php", parsed, "php", {}, {"php"}, {}},
      {"swift", parsed, "swift", {}, {"swift"}, {}},
      {"kotlin", parsed, "kotlin", {"kt"}, {"kt", "kts"}, {}},
      {"scala", parsed, "scala", {}, {"scala", "sc"}, {}},
      {"dart", parsed, "dart", {}, {"dart"}, {}},
      {"bash", parsed, "bash", {"sh", "zsh", "shell"}, {"sh", "bash", "zsh"}, {}},
      {"html", parsed, "html", {}, {"html", "htm"}, {}},
      {"sql", parsed, "sql", {}, {"sql"}, {}},
      {"make", whole_file, "", {}, {"mk"}, {"makefile", "gnumakefile"}},
      {"solidity", parsed, "solidity", {}, {"sol"}, {}},
      {"fsharp", parsed, "fsharp", {"f#", "fs"}, {"fs", "fsx", "fsi"}, {}},
      // Compiled in only when set-up could generate its parser.
      {"graphql", parsed, "graphql", {}, {"gql", "graphql"}, {}},
      // ".m" is Objective-C only when the stem or the text says so (see parser/languages.hpp).
      {"objc", parsed, "objc", {"objectivec", "objective-c", "objective_c"}, {"mm"}, {}},
      {"cuda", parsed, "cuda", {}, {"cu", "cuh"}, {}},
      {"svelte", parsed, "svelte", {}, {"svelte"}, {}},
      {"vue", parsed, "vue", {}, {"vue"}, {}},
      {"vb_net", parsed, "vb_dotnet", {"vb", "vbnet", "visual_basic"}, {"vb"}, {}},
      {"json", whole_file, "", {}, {"json"}, {}},
      {"yaml", whole_file, "", {}, {"yaml", "yml"}, {"docker-compose", "compose", "gitconfig", "procfile"}},
      {"toml", whole_file, "", {}, {"toml"}, {}},
      {"xml", whole_file, "", {}, {"xml"}, {"gitattributes"}},
      {"css", whole_file, "", {}, {"css"}, {}},
      {"scss", whole_file, "", {}, {"scss"}, {}},
      {"cmake", whole_file, "", {}, {"cmake"}, {}},
      {"markdown", prose, "", {}, {"md", "mdx", "markdown"}, {}},
      {"dockerfile", whole_file, "", {}, {}, {"dockerfile"}},
      {"gitignore", whole_file, "", {}, {}, {"gitignore"}},
      {"ini", whole_file, "", {}, {}, {"editorconfig", "npmrc"}},
  };
  return rows;
}

const Language* find_language(std::string_view name) {
  static const auto by_name = [] {
    std::unordered_map<std::string_view, const Language*> map;
    for (const auto& row : language_registry()) map.emplace(row.name, &row);
    return map;
  }();
  const auto found = by_name.find(name);
  return found == by_name.end() ? nullptr : found->second;
}

std::string_view language_family(std::string_view name) {
  struct Family {
    std::string_view name;
    std::vector<std::string_view> members;
  };
  static const std::vector<Family> families = {
      {"c", {"c", "cpp", "cuda", "objc"}},
      {"javascript", {"javascript", "typescript", "tsx", "svelte", "vue"}},
      {"jvm", {"java", "kotlin", "scala"}},
      {"dotnet", {"c_sharp", "vb_net", "fsharp"}},
  };
  static const auto by_member = [] {
    std::unordered_map<std::string_view, std::string_view> map;
    for (const auto& family : families)
      for (const auto member : family.members) map.emplace(member, family.name);
    return map;
  }();
  const auto found = by_member.find(name);
  return found == by_member.end() ? name : found->second;
}

}  // namespace larkspindle::model
