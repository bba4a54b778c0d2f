/*
 * Holds the table of known languages and answers lookups by stored name. The rows are a static
 * local built on the first call, and the name index is built from them on the first lookup, so
 * callers need no set-up order. The index holds pointers to the rows, which never change or move
 * afterwards. A family query goes through that index to a row, then turns the row's family into
 * text, and falls back to the name it was given.
 */
#include "core/model/language_registry.hpp"

#include <unordered_map>

namespace larkspindle::model {

// A row may stop after its special file names: the header list then takes its default, empty, as
// for "rust", while "c" adds {"h"}. The views refer to string literals, so they stay valid for the
// whole run.
const std::vector<Language>& language_registry() {
  using enum LanguageKind;
  using F = LanguageFamily;
  // name, kind, grammar, family, aliases, extensions, special file names, header extensions
  static const std::vector<Language> rows = {
      {"javascript", parsed, "javascript", F::javascript, {"js"}, {"js", "jsx", "mjs", "cjs"}, {}},
      {"typescript", parsed, "typescript", F::javascript, {"ts"}, {"ts"}, {}},
      {"tsx", parsed, "tsx", F::javascript, {}, {"tsx"}, {}},
      {"python", parsed, "python", F::none, {}, {"py", "pyi", "pyw"}, {}},
      {"rust", parsed, "rust", F::none, {}, {"rs"}, {}},
      {"go", parsed, "go", F::none, {"golang"}, {"go"}, {}},
      {"gomod", detected_only, "", F::none, {}, {"mod"}, {}},
      {"gosum", detected_only, "", F::none, {}, {"sum"}, {}},
      {"java", parsed, "java", F::jvm, {}, {"java"}, {}},
      {"c", parsed, "c", F::c, {}, {"c", "h"}, {}, {"h"}},
      {"cpp", parsed, "cpp", F::c, {"c++", "cxx"}, {"cpp", "cc", "cxx", "hpp"}, {}, {"hpp"}},
      {"c_sharp", parsed, "c_sharp", F::dotnet, {"c#", "cs", "csharp"}, {"cs"}, {}},
      {"ruby", parsed, "ruby", F::none, {}, {"rb", "erb"}, {"vagrantfile", "brewfile", "gemfile", "rakefile"}},
      {"php", parsed, "php", F::none, {}, {"php"}, {}},
      {"swift", parsed, "swift", F::none, {}, {"swift"}, {}},
      {"kotlin", parsed, "kotlin", F::jvm, {"kt"}, {"kt", "kts"}, {}},
      {"scala", parsed, "scala", F::jvm, {}, {"scala", "sc"}, {}},
      {"dart", parsed, "dart", F::none, {}, {"dart"}, {}},
      {"bash", parsed, "bash", F::none, {"sh", "zsh", "shell"}, {"sh", "bash", "zsh"}, {}},
      {"html", parsed, "html", F::none, {}, {"html", "htm"}, {}},
      {"sql", parsed, "sql", F::none, {}, {"sql"}, {}},
      {"make", whole_file, "", F::none, {}, {"mk"}, {"makefile", "gnumakefile"}},
      {"solidity", parsed, "solidity", F::none, {}, {"sol"}, {}},
      {"fsharp", parsed, "fsharp", F::dotnet, {"f#", "fs"}, {"fs", "fsx", "fsi"}, {}},
      // Compiled in only when set-up could generate its parser.
      {"graphql", parsed, "graphql", F::none, {}, {"gql", "graphql"}, {}},
      // ".m" is Objective-C only when the stem or the text says so (see parser/languages.hpp).
      {"objc", parsed, "objc", F::c, {"objectivec", "objective-c", "objective_c"}, {"mm"}, {}},
      {"cuda", parsed, "cuda", F::c, {}, {"cu", "cuh"}, {}, {"cuh"}},
      {"svelte", parsed, "svelte", F::javascript, {}, {"svelte"}, {}},
      {"vue", parsed, "vue", F::javascript, {}, {"vue"}, {}},
      {"vb_net", parsed, "vb_dotnet", F::dotnet, {"vb", "vbnet", "visual_basic"}, {"vb"}, {}},
      {"json", whole_file, "", F::none, {}, {"json"}, {}},
      {"yaml", whole_file, "", F::none, {}, {"yaml", "yml"}, {"docker-compose", "compose", "gitconfig", "procfile"}},
      {"toml", whole_file, "", F::none, {}, {"toml"}, {}},
      {"xml", whole_file, "", F::none, {}, {"xml"}, {"gitattributes"}},
      {"css", whole_file, "", F::none, {}, {"css"}, {}},
      {"scss", whole_file, "", F::none, {}, {"scss"}, {}},
      {"cmake", whole_file, "", F::none, {}, {"cmake"}, {}},
      {"markdown", prose, "", F::none, {}, {"md", "mdx", "markdown"}, {}},
      {"dockerfile", whole_file, "", F::none, {}, {}, {"dockerfile"}},
      {"gitignore", whole_file, "", F::none, {}, {}, {"gitignore"}},
      {"ini", whole_file, "", F::none, {}, {}, {"editorconfig", "npmrc"}},
  };
  return rows;
}

const Language* find_language(std::string_view name) {
  // The initializer calls language_registry(), which builds the rows first if nobody has asked for
  // them yet.
  static const auto by_name = [] {
    std::unordered_map<std::string_view, const Language*> map;
    // `row` must be a reference: the address of a copy would dangle once the loop moves on. On a
    // repeated name emplace keeps the earlier row.
    for (const auto& row : language_registry()) map.emplace(row.name, &row);
    return map;
  }();
  // Only stored names are keys: "go" finds its row, while its alias "golang" gives nullptr.
  const auto found = by_name.find(name);
  return found == by_name.end() ? nullptr : found->second;
}

std::string_view family_name(LanguageFamily family) {
  switch (family) {
    case LanguageFamily::none: return "";
    case LanguageFamily::c: return "c";
    case LanguageFamily::javascript: return "javascript";
    case LanguageFamily::jvm: return "jvm";
    case LanguageFamily::dotnet: return "dotnet";
  }
  // Reached only by a value without a case above. With no default label, compilers can warn when a
  // new family is not handled.
  return "";
}

std::string_view language_family(std::string_view name) {
  const Language* language = find_language(name);
  // "kotlin" gives "jvm", "python" gives "python", and an unknown "foo" gives "foo". In the last
  // two cases the result is a view of the argument's own text, so it must not outlive that text.
  // The null test has to come first, as it guards the read of `family`.
  return language == nullptr || language->family == LanguageFamily::none ? name : family_name(language->family);
}

}  // namespace larkspindle::model
