// The languages the indexer knows, one row each: the stored name, how its files are read, the
// grammar, the family, the other spellings the grammar lookup takes, the extensions and special
// file names that detection maps to it, and which of those extensions name headers. Detection
// (parser/languages.cpp), the grammar lookup (parser/language_loader.cpp), the scan's default
// extensions (processing/file_filter.cpp) and what is a header (parser/languages.cpp) are built
// from these rows; the grammars' entry points are attached by grammar name in
// parser/compiled_grammars.cpp, since the grammars belong to the parser layer.
//
// The names of a language, and where they meet:
//   - grammar name: tree-sitter's ("c_sharp", "vb_dotnet"); only parser/compiled_grammars.cpp and
//     `grammar` below use it.
//   - stored name: `name` below ("c_sharp", "vb_net"); detection yields it, entities and files carry
//     it into the database, and the parser's per-language tables are keyed by it.
//   - alias: `aliases` below ("c#", "golang"); only the grammar lookup takes them, lower-cased.
//   - LSP language id: lsp/manager/server_tables.cpp and lsp/config/presets.cpp ("cpp" for .c and
//     .cu, "typescript" for .js, "csharp" for C# and VB); a server is chosen by a file's extension,
//     so these meet the stored names only through the extension lists.
//   - the analyses': analysis/cross_file_imports.cpp has its own extension and shebang table
//     ("csharp", "typescript" for .tsx); analysis/language_analysis_config.cpp is keyed by stored
//     names plus "jsx" and "c++".
//
// The other per-language tables, the counts these rows must give and what a new language needs
// besides its row are listed in language_tables.hpp.
#pragma once

#include <string_view>
#include <vector>

namespace larkspindle::model {

enum class LanguageKind {
  parsed,         // read with its grammar into entities and relationships
  whole_file,     // recorded as one file without parsing
  prose,          // split into heading sections; also a whole-file language
  detected_only,  // named by detection but read by nothing: the run counts its files unsupported
};

// The languages whose code calls one another's functions by bare name, with no foreign-function
// interface between them: C, C++, CUDA and Objective-C share headers; JavaScript, TypeScript and
// the single-file components that hold their scripts share modules; the JVM languages and the .NET
// languages each share a runtime. A language of no family (none) is a family of its own. The rules
// of language_rules.hpp are checked family by family, so a language's family decides which rules
// it must join or decline.
enum class LanguageFamily { none, c, javascript, jvm, dotnet };

struct Language {
  std::string_view name;  // the stored name, e.g. "c_sharp"
  LanguageKind kind;
  // The grammar's name when parsed, e.g. "c_sharp". A dialect read with another language's grammar
  // names that grammar ("c" for a C dialect) and is of that language's family.
  std::string_view grammar;
  LanguageFamily family;
  std::vector<std::string_view> aliases;     // lower case, e.g. "c#", "cs", "csharp"
  std::vector<std::string_view> extensions;  // lower case, without the dot, e.g. "cs"
  std::vector<std::string_view> file_names;  // whole special file names, lower case, e.g. "gemfile"
  // Those of `extensions` that name headers, e.g. "h": what a header defines and includes is that
  // of every file including it, where a source file's is its own translation unit's.
  std::vector<std::string_view> headers{};
};

// Every language, in the order of the detection tables.
const std::vector<Language>& language_registry();

// The row of a stored name (exact, case-sensitive), or nullptr.
const Language* find_language(std::string_view name);

// A family's name, e.g. "jvm"; "" for none.
std::string_view family_name(LanguageFamily family);

// The family of a stored name, by its row's family: that family's name, or, for a language of
// none and a name the registry does not know, the name itself.
std::string_view language_family(std::string_view name);

}  // namespace larkspindle::model
