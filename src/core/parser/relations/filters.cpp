/*
 * Answers whether a name belongs to a language or its standard library rather than to a project,
 * from fixed word tables. Most questions with a language go through one row lookup, which ignores
 * the case of the language's name, and then search that row's lists for the exact name. The
 * questions differ in what they do without a row: builtins and runtime functions then say no,
 * while standard methods fall back to the names of every row. An empty language is also special to
 * the builtin test, which then searches every set. The tables hold views of string literals and
 * are never changed once built.
 */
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

// The values index the array of builtin_sets, so the order here and the order of the sets there
// must change together. A new language's set belongs before Common:
// symbol_table::is_common_builtin walks from Python up to, but not including, Common, and SetCount
// must stay last because it sizes the array.
enum SetId : std::size_t { Python, Js, Rust, Go, Java, C, Ruby, Php, Common, SetCount };

// Built on the first call and shared by both is_common_builtin functions, so the reference stays
// valid for the rest of the run. The first of them searches these sets directly, the second copies
// most of them into a union of its own.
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

// One row serves every language name in `languages`, so "typescript" and "vue" share all of
// JavaScript's lists. `sets` may be empty, as for Kotlin or Swift: such a language still has a
// row, but none of its names counts as a builtin. A language name should stand in one row only,
// since the lookup stops at the first match.
struct LanguageSets {
  std::initializer_list<std::string_view> languages;
  std::initializer_list<SetId> sets;
  // Functions the language predeclares, which a bare call of the language never means a project
  // function by: consulted for that language alone, so that a Python `close()` stays a call.
  std::initializer_list<std::string_view> runtime_functions;
  // Methods of the language's standard containers, strings, files, streams, promises and loggers.
  std::initializer_list<std::string_view> standard_methods;
};

// The empty language is handled apart: it alone reaches the common set.
// clang-format off
const std::array<LanguageSets, 13> language_sets = {{
    {{"python"},
     {Python},
     {},
     {"items", "keys", "values", "get", "pop", "popitem", "setdefault", "update", "copy", "clear", "append", "extend",
      "insert", "remove", "index", "count", "sort", "reverse", "add", "discard", "union", "intersection",
      "difference", "issubset", "issuperset", "isdisjoint", "split", "rsplit", "splitlines", "join", "strip",
      "lstrip", "rstrip", "startswith", "endswith", "replace", "find", "rfind", "lower", "upper", "title",
      "capitalize", "casefold", "format", "format_map", "encode", "decode", "partition", "rpartition", "isdigit",
      "isalpha", "isalnum", "isspace", "isidentifier", "zfill", "ljust", "rjust", "center", "expandtabs",
      "translate", "hex", "read", "readline", "readlines", "write", "writelines", "close", "flush", "seek", "tell",
      "fileno", "truncate", "getvalue", "group", "groups", "groupdict", "span", "findall", "finditer", "fullmatch",
      "debug", "info", "warning", "warn", "error", "exception", "critical", "acquire", "release", "put",
      "get_nowait", "put_nowait", "qsize", "isoformat", "strftime", "timestamp"}},
    {{"javascript", "typescript", "tsx", "svelte", "vue"},
     {Js},
     {},
     {"push", "pop", "shift", "unshift", "slice", "splice", "concat", "join", "reverse", "sort", "indexOf",
      "lastIndexOf", "includes", "find", "findIndex", "filter", "map", "reduce", "forEach", "some", "every", "flat",
      "flatMap", "fill", "keys", "values", "entries", "get", "set", "has", "delete", "add", "clear", "then", "catch",
      "finally", "toString", "valueOf", "hasOwnProperty", "call", "apply", "bind", "emit", "on", "off", "once",
      "addListener", "removeListener", "addEventListener", "removeEventListener", "dispatchEvent", "trim",
      "trimStart", "trimEnd", "split", "replace", "replaceAll", "match", "matchAll", "search", "substring", "substr",
      "charAt", "charCodeAt", "startsWith", "endsWith", "padStart", "padEnd", "toLowerCase", "toUpperCase",
      "localeCompare", "test", "exec", "write", "end", "read", "pipe", "log", "warn", "error", "info", "debug",
      "resolve", "reject", "json", "text", "send", "status", "getItem", "setItem", "removeItem", "querySelector",
      "querySelectorAll", "getElementById", "appendChild", "removeChild", "setAttribute", "getAttribute",
      "preventDefault", "stopPropagation", "toFixed", "stringify", "assign", "freeze", "$emit", "$on", "$off"}},
    {{"rust"},
     {Rust},
     {},
     {"unwrap", "expect", "unwrap_or", "unwrap_or_else", "unwrap_or_default", "ok", "err", "map", "map_err",
      "and_then", "or_else", "is_some", "is_none", "is_ok", "is_err", "clone", "iter", "iter_mut", "into_iter",
      "collect", "to_string", "to_owned", "as_str", "as_ref", "as_mut", "len", "is_empty", "push", "pop", "insert",
      "remove", "get", "get_mut", "contains", "contains_key", "entry", "or_insert", "extend", "join", "split", "trim",
      "lines", "chars", "bytes", "parse", "fmt", "write", "write_all", "read", "flush", "borrow", "borrow_mut",
      "lock", "send", "recv", "into", "from", "filter", "next", "take", "skip", "rev", "zip", "enumerate", "any",
      "all", "count", "sum", "max", "min", "sort", "retain", "drain", "truncate", "clear", "starts_with",
      "ends_with", "as_bytes", "as_slice", "as_ptr", "to_vec", "to_lowercase", "to_uppercase"}},
    {{"go"},
     {Go},
     {"append", "cap", "clear", "close", "complex", "copy", "delete", "imag", "len", "make", "max", "min", "new",
      "panic", "print", "println", "real", "recover"},
     {"Close", "Read", "Write", "WriteString", "String", "Error", "Len", "Lock", "Unlock", "RLock", "RUnlock", "Add",
      "Done", "Wait", "Err", "Value", "Get", "Set", "Del", "Scan", "Next", "Bytes", "Printf", "Println", "Print",
      "Sprintf", "Errorf", "Fatal", "Fatalf", "Log", "Logf", "Helper", "Unwrap", "Seek", "Flush", "Reset",
      "Contains", "Load", "Store", "Swap", "Range"}},
    {{"java"},
     {Java},
     {},
     {"add", "addAll", "remove", "removeAll", "get", "put", "putAll", "size", "isEmpty", "contains", "containsKey",
      "containsValue", "clear", "iterator", "stream", "forEach", "map", "filter", "collect", "toList", "toString",
      "equals", "hashCode", "length", "charAt", "substring", "indexOf", "startsWith", "endsWith", "trim", "split",
      "replace", "append", "insert", "close", "write", "read", "flush", "println", "print", "printf", "getOrDefault",
      "computeIfAbsent", "keySet", "values", "entrySet", "getKey", "getValue", "compareTo", "orElse", "orElseThrow",
      "isPresent", "ifPresent", "valueOf", "format", "matches", "lock", "unlock", "getClass", "debug", "info",
      "warn", "error", "trace"}},
    {{"c", "cpp", "c++", "cuda", "objc"},
     {C},
     {},
     {"begin", "end", "cbegin", "cend", "rbegin", "rend", "size", "empty", "data", "front", "back", "push_back",
      "emplace_back", "pop_back", "push_front", "pop_front", "emplace", "insert", "erase", "clear", "find", "count",
      "at", "c_str", "str", "resize", "reserve", "swap", "get", "reset", "release", "lock", "unlock", "load", "store",
      "exchange", "wait", "notify_one", "notify_all", "length", "substr", "append", "compare", "value", "has_value",
      "value_or", "what", "close", "open", "read", "write", "flush", "seekg", "tellg", "good", "fail", "eof"}},
    {{"ruby"},
     {Ruby},
     {},
     {"each", "map", "select", "reject", "find", "inject", "reduce", "collect", "push", "pop", "shift", "unshift",
      "first", "last", "length", "size", "keys", "values", "merge", "fetch", "to_s", "to_a", "to_h", "to_i", "to_sym",
      "gsub", "sub", "split", "strip", "join", "puts", "print", "send", "call", "include", "delete", "each_with_index",
      "sort", "sort_by", "group_by", "flat_map", "uniq", "compact", "any", "all", "sum", "count", "min", "max"}},
    {{"php"}, {Php}, {}, {"format", "getMessage", "getCode", "count"}},
    {{"kotlin"},
     {},
     {"check", "checkNotNull", "require", "requireNotNull", "error", "repeat", "run", "let", "apply", "also", "takeIf",
      "takeUnless", "with", "println", "print", "listOf", "mutableListOf", "arrayListOf", "mapOf", "mutableMapOf",
      "hashMapOf", "setOf", "mutableSetOf", "arrayOf", "emptyList", "emptyMap", "emptySet", "lazy", "TODO", "assert",
      "maxOf", "minOf"},
     {"add", "addAll", "remove", "removeAll", "get", "put", "putAll", "size", "isEmpty", "isNotEmpty", "contains",
      "containsKey", "clear", "iterator", "forEach", "map", "filter", "first", "last", "firstOrNull", "lastOrNull",
      "toList", "toMutableList", "toSet", "toMap", "toString", "equals", "hashCode", "joinToString", "split", "trim",
      "replace", "startsWith", "endsWith", "substring", "append", "close", "write", "read", "use", "let", "apply",
      "also", "run", "getOrElse", "getOrPut", "sortedBy", "groupBy", "any", "all", "none", "count", "sum"}},
    {{"scala"},
     {},
     {"println", "print", "require", "assert"},
     {"map", "flatMap", "filter", "foreach", "fold", "foldLeft", "reduce", "head", "tail", "isEmpty", "nonEmpty",
      "size", "length", "get", "getOrElse", "contains", "toList", "toSeq", "toMap", "toSet", "toString", "mkString",
      "split", "trim", "append", "close"}},
    {{"c_sharp", "vb_net"},
     {},
     {"nameof", "typeof", "sizeof"},
     {"Add", "AddRange", "Remove", "RemoveAt", "Clear", "Contains", "ContainsKey", "TryGetValue", "ToString",
      "Equals", "GetHashCode", "GetType", "Dispose", "Close", "Write", "WriteLine", "Read", "ReadLine", "Flush",
      "Append", "AppendLine", "Insert", "Substring", "IndexOf", "StartsWith", "EndsWith", "Trim", "Split", "Replace",
      "ToList", "ToArray", "ToDictionary", "Where", "Select", "SelectMany", "First", "FirstOrDefault", "Last",
      "LastOrDefault", "Any", "All", "Count", "OrderBy", "OrderByDescending", "GroupBy", "Sum", "Max", "Min",
      "Format", "Join", "Wait", "ConfigureAwait", "LogInformation", "LogWarning", "LogError", "LogDebug"}},
    {{"swift"},
     {},
     {"print", "debugPrint", "fatalError", "precondition", "preconditionFailure", "assert", "assertionFailure", "min",
      "max", "zip", "stride", "abs", "type"},
     {"append", "insert", "remove", "removeAll", "removeFirst", "removeLast", "contains", "map", "compactMap",
      "flatMap", "filter", "reduce", "forEach", "first", "last", "sorted", "sort", "joined", "split", "components",
      "replacingOccurrences", "hasPrefix", "hasSuffix", "lowercased", "uppercased", "index", "firstIndex",
      "dropFirst", "dropLast", "prefix", "suffix", "enumerated", "reversed", "count", "isEmpty", "description"}},
    {{"dart"},
     {},
     {"print", "identical"},
     {"add", "addAll", "remove", "removeAt", "clear", "contains", "containsKey", "map", "where", "forEach", "toList",
      "toSet", "toString", "join", "split", "trim", "replaceAll", "startsWith", "endsWith", "substring", "indexOf",
      "then", "catchError", "whenComplete", "listen", "cancel", "close", "putIfAbsent", "firstWhere",
      "any", "every", "fold", "reduce", "sort"}},
}};
// clang-format on

bool equals_ascii_case(std::string_view a, std::string_view b) {
  // Folds A to Z only and ignores the locale, so any other byte must match exactly: 'C' is 67, and
  // 67 - 65 + 97 is 99, 'c', while the '+' of "C++" stays as it is.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes are compared first because std::equal with three iterators reads as many characters
  // of `b` as `a` has, and would run past the end of a shorter `b`.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}


// Gives a pointer into language_sets itself, never to a copy: is_standard_method subtracts the
// array's start from it to get the row's index. "Python" and "PYTHON" both find the first row; an
// empty or unlisted language gives null, which each caller has to handle.
const LanguageSets* sets_of(std::string_view language) {
  for (const LanguageSets& row : language_sets)
    if (std::any_of(row.languages.begin(), row.languages.end(),
                    [&](std::string_view l) { return equals_ascii_case(l, language); }))
      return &row;
  return nullptr;
}


}  // namespace

// Takes no language, so a word reserved in one of them counts in all: "match" or "impl" is a
// keyword for a Python name too. Case matters, so "If" is not one. The array's stated size must
// equal the number of words: a size too large would pad it with empty views, and an empty name
// would then pass as a keyword.
bool is_keyword(std::string_view name) {
  return std::find(call_keywords.begin(), call_keywords.end(), name) != call_keywords.end();
}

namespace cross_file {

// With a language, only the sets its row lists are searched: "len" is a builtin for "go" and
// "python" but not for "rust". A language without a row, and one whose row lists no sets, such as
// "dart", makes every name a non-builtin.
bool is_common_builtin(std::string_view name, std::string_view language) {
  const auto& sets = builtin_sets();
  // An unnamed language matches a name found in any set, the common one included: "unwrap" is a
  // builtin here, yet not for "rust", whose own set lacks it. This test has to come before the row
  // lookup, which finds nothing for an empty language.
  if (language.empty())
    return std::any_of(sets.begin(), sets.end(), [&](const NameSet& set) { return set.contains(name); });
  const LanguageSets* row = sets_of(language);
  return row != nullptr &&
         std::any_of(row->sets.begin(), row->sets.end(), [&](SetId id) { return sets[id].contains(name); });
}

// True for every language with a row, even one whose builtin sets are empty: "kotlin" gives true
// although is_common_builtin then matches nothing for it. An empty language gives false, although
// is_common_builtin does match names for it.
bool has_builtin_names(std::string_view language) { return sets_of(language) != nullptr; }

// "close" is a runtime function for "go" and not for "python", whose list is empty, as are those
// of several other rows; for them the answer is no for every name. The match is exact, so Go's
// "Close" is not found here but among its standard methods.
bool is_runtime_function(std::string_view name, std::string_view language) {
  const LanguageSets* row = sets_of(language);
  return row != nullptr && std::ranges::find(row->runtime_functions, name) != row->runtime_functions.end();
}

}  // namespace cross_file

// Without a row the answer leans towards yes: "push_back" is a standard method for "cpp" and for
// an empty or unlisted language, where the union of all rows is searched, but not for "python".
// This is the opposite of the builtin and runtime tests, which say no to an unlisted language.
bool is_standard_method(std::string_view name, std::string_view language) {
  // Per row, its methods; for a language without a row, those of every row.
  static const std::array<NameSet, language_sets.size() + 1> methods = [] {
    // Slot i holds the methods of row i, and the one extra slot at the end the union of all rows.
    // The slots are hash sets because some rows are long; they are filled once, on the first call,
    // and only read after that.
    std::array<NameSet, language_sets.size() + 1> out;
    for (std::size_t i = 0; i < language_sets.size(); ++i) {
      out[i].insert(language_sets[i].standard_methods.begin(), language_sets[i].standard_methods.end());
      out.back().insert(language_sets[i].standard_methods.begin(), language_sets[i].standard_methods.end());
    }
    return out;
  }();
  const LanguageSets* row = sets_of(language);
  // The row's distance from the start of language_sets is its slot: the row for "rust" is third,
  // so it reads slot 2. Without a row the index is the number of rows, which is the union's slot.
  return methods[row ? static_cast<std::size_t>(row - language_sets.data()) : language_sets.size()].contains(name);
}

// Takes no language either, so "time" or "free" gives true for a name from any code, and
// restricting the question to C-like languages is left to the caller. The names overlap the C
// builtin set without covering it: "printf" is in both, "sizeof" only in that set.
bool is_c_library_function(std::string_view name) {
  static const NameSet names = {
      "strcmp",  "strncmp", "strcasecmp", "strncasecmp", "strlen",   "strnlen",  "strcpy",    "strncpy",  "strcat",
      "strncat", "strchr",  "strrchr",    "strstr",      "strdup",   "strndup",  "strtok",    "strtok_r", "strspn",
      "strcspn", "strpbrk", "strerror",   "memcpy",      "memmove",  "memset",   "memcmp",    "memchr",   "printf",
      "fprintf", "sprintf", "snprintf",   "vprintf",     "vfprintf", "vsprintf", "vsnprintf", "scanf",    "sscanf",
      "fscanf",  "fopen",   "fclose",     "fread",       "fwrite",   "fgets",    "fputs",     "fputc",    "fgetc",
      "putchar", "getchar", "puts",       "fflush",      "fseek",    "ftell",    "rewind",    "perror",   "malloc",
      "calloc",  "realloc", "free",       "abort",       "exit",     "atexit",   "atoi",      "atol",     "atof",
      "strtol",  "strtoul", "strtoll",    "strtoull",    "strtod",   "qsort",    "bsearch",   "abs",      "labs",
      "getenv",  "setenv",  "isalpha",    "isdigit",     "isalnum",  "isspace",  "isupper",   "islower",  "isxdigit",
      "ispunct", "isprint", "tolower",    "toupper",     "time",     "clock",    "assert"};
  return names.contains(name);
}

namespace symbol_table {

// Knows no language, so a builtin of one counts for all: "len" gives true even for a name from C
// code. It therefore can disagree with the cross_file function of the same name, which looks only
// at the sets of the language given.
bool is_common_builtin(std::string_view name) {
  static const NameSet names = [] {
    NameSet all;
    const auto& sets = builtin_sets();
    // Stops short of Common, so "assert", "panic", "unwrap" and "expect", which no other set
    // holds, are not builtins here, while cross_file's function accepts them for an empty
    // language.
    for (std::size_t id = Python; id < Common; ++id) all.insert(sets[id].begin(), sets[id].end());
    // These two come in with the JavaScript set and are taken out again, so that here they count
    // as ordinary names. Only this copy changes: cross_file::is_common_builtin still takes
    // "window" for a builtin of JavaScript. The erasing has to follow the loop, or the loop would
    // put them back.
    all.erase("document");
    all.erase("window");
    return all;
  }();
  return names.contains(name);
}

}  // namespace symbol_table

}  // namespace larkspindle::parser
