#include "core/parser/relations/filters.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <unordered_set>

namespace larkspindle::parser {

namespace {

using NameSet = std::unordered_set<std::string_view>;

// Searched in order; a short list beats hashing here.
constexpr std::array<std::string_view, 73> call_keywords = {
    "if",         "else",     "elif",   "for",     "while",      "def",       "class",    "return",   "import",
    "from",       "as",       "try",    "except",  "finally",    "with",      "lambda",   "yield",    "pass",
    "break",      "continue", "raise",  "assert",  "del",        "global",    "nonlocal", "function", "var",
    "let",        "const",    "new",    "typeof",  "instanceof", "void",      "delete",   "in",       "of",
    "await",      "async",    "export", "default", "extends",    "fn",        "mut",      "static",   "pub",
    "use",        "mod",      "crate",  "self",    "super",      "where",     "impl",     "trait",    "struct",
    "enum",       "match",    "loop",   "public",  "private",    "protected", "final",    "abstract", "interface",
    "implements", "package",  "int",    "char",    "float",      "double",    "boolean",  "byte",     "short",
    "long",
};

enum SetId : std::size_t { Python, Js, Rust, Go, Java, C, Ruby, Php, Common, SetCount };

const std::array<NameSet, SetCount>& builtin_sets() {
  static const std::array<NameSet, SetCount> sets = {
      NameSet{"print", "len",  "range",  "str",        "int",       "float",   "list",   "dict", "set",
              "tuple", "map",  "filter", "zip",        "enumerate", "sum",     "min",    "max",  "abs",
              "round", "open", "input",  "isinstance", "hasattr",   "getattr", "setattr"},
      NameSet{"console",     "log",      "warn",   "error",   "JSON",    "Math",    "Object",
              "Array",       "String",   "Number", "Boolean", "Date",    "Promise", "setTimeout",
              "setInterval", "document", "window", "fetch",   "require", "module",  "exports"},
      NameSet{"println", "eprintln", "format", "vec", "Box", "Option", "Result", "String", "Vec", "HashMap", "BTreeMap",
              "Rc", "Arc"},
      NameSet{"fmt", "Println", "Printf", "Sprint", "len", "cap", "make", "new"},
      NameSet{"System", "out", "println", "String", "Object", "Math", "Integer"},
      NameSet{"printf", "scanf", "malloc", "free", "sizeof", "strlen", "strcpy"},
      NameSet{"puts", "print", "p", "require", "include", "extend"},
      NameSet{"echo", "print", "isset", "unset", "array", "count", "strlen"},
      NameSet{"assert", "panic", "unwrap", "expect"},
  };
  return sets;
}

struct LanguageSets {
  std::initializer_list<std::string_view> languages;
  std::initializer_list<SetId> sets;
};

// The empty language is handled apart: it alone reaches the common set.
const std::array<LanguageSets, 8> language_sets = {{
    {{"python"}, {Python}},
    {{"javascript", "typescript", "tsx"}, {Js}},
    {{"rust"}, {Rust}},
    {{"go"}, {Go}},
    {{"java"}, {Java}},
    {{"c", "cpp", "c++"}, {C}},
    {{"ruby"}, {Ruby}},
    {{"php"}, {Php}},
}};

bool equals_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool is_keyword(std::string_view name) {
  return std::find(call_keywords.begin(), call_keywords.end(), name) != call_keywords.end();
}

namespace cross_file {

namespace {

const LanguageSets* sets_of(std::string_view language) {
  for (const LanguageSets& row : language_sets)
    if (std::any_of(row.languages.begin(), row.languages.end(),
                    [&](std::string_view l) { return equals_ascii_case(l, language); }))
      return &row;
  return nullptr;
}

}  // namespace

bool is_common_builtin(std::string_view name, std::string_view language) {
  const auto& sets = builtin_sets();
  if (language.empty())
    return std::any_of(sets.begin(), sets.end(), [&](const NameSet& set) { return set.contains(name); });
  const LanguageSets* row = sets_of(language);
  return row != nullptr &&
         std::any_of(row->sets.begin(), row->sets.end(), [&](SetId id) { return sets[id].contains(name); });
}

bool has_builtin_names(std::string_view language) { return sets_of(language) != nullptr; }

}  // namespace cross_file

namespace symbol_table {

bool is_common_builtin(std::string_view name) {
  static const NameSet names = [] {
    NameSet all;
    const auto& sets = builtin_sets();
    for (std::size_t id = Python; id < Common; ++id) all.insert(sets[id].begin(), sets[id].end());
    all.erase("document");
    all.erase("window");
    return all;
  }();
  return names.contains(name);
}

}  // namespace symbol_table

}  // namespace larkspindle::parser
