#include "core/parser/relations/call_sites.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "core/model/language_rules.hpp"
#include "core/parser/relations/filters.hpp"
#include "core/parser/reserved_words.hpp"
#include "core/utils/one_of.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

using model::applies_to;
using model::LanguageRule;
using utils::is_one_of;

// `$` is part of a name in the ECMAScript family (this.$emit) and of PHP's variables.
bool is_identifier_start(char c) { return utils::is_ascii_word_start(c) || c == '$'; }
bool is_identifier_char(char c) { return utils::is_ascii_word_char(c) || c == '$'; }
bool is_space(char c) { return utils::is_ascii_blank(c) || c == '\n'; }

// How far back the "(" of a call's receiver group is looked for.
constexpr std::size_t kParenthesisBytes = 4096;

// Words that open a definition: the name after one is defined there, not called.
constexpr std::array<std::string_view, 19> kDefinitionWords = {
    "def",  "fn",     "fun",  "func",   "function", "sub",       "class",  "struct", "interface", "trait",
    "enum", "record", "impl", "object", "protocol", "extension", "module", "union",  "macro"};
// What a receiver that stands for the caller's own object, or for its type, is written as; and
// the same for the type the caller's type extends. Words that are also common variable names
// count only in the languages whose rules name them.
constexpr std::array<std::string_view, 6> kSelfWords = {"self", "this", "cls", "Self", "$this", "Me"};
constexpr std::array<std::string_view, 2> kSuperWords = {"super", "MyBase"};
// Python typing's wrappers whose first argument is the type, and its words that state no one type.
constexpr std::array<std::string_view, 8> kTypeWrappers = {"Optional", "Final",       "ClassVar", "Annotated",
                                                           "Required", "NotRequired", "ReadOnly", "Type"};
constexpr std::array<std::string_view, 5> kNoOneType = {"Union", "Any", "Callable", "object", "TypeVar"};
// Words that sit where a declaration's type would and are none.
constexpr std::array<std::string_view, 26> kNotTypes = {
    "return", "new", "else", "case",   "throw", "delete", "sizeof", "typeof", "await",  "yield", "goto", "in", "is",
    "as",     "out", "ref",  "params", "var",   "let",    "val",    "const",  "static", "using", "and",  "or", "not"};

// The text read backwards and forwards from a position, spaces and line breaks skipped.
class Text {
 public:
  explicit Text(std::string_view text) : t_(text) {}

  // The position just past the last character before `at` that is not a space (0 when none).
  std::size_t back_over_space(std::size_t at) const {
    while (at > 0 && is_space(t_[at - 1])) --at;
    return at;
  }
  std::size_t over_space(std::size_t at) const {
    while (at < t_.size() && is_space(t_[at])) ++at;
    return at;
  }
  // The start of the identifier that ends at `end`, or `end` when none does (a digit cannot start one).
  std::size_t identifier_start(std::size_t end) const {
    std::size_t at = end;
    while (at > 0 && is_identifier_char(t_[at - 1])) --at;
    while (at < end && !is_identifier_start(t_[at])) ++at;
    return at;
  }
  std::size_t identifier_end(std::size_t at) const {
    if (at >= t_.size() || !is_identifier_start(t_[at])) return at;
    while (at < t_.size() && is_identifier_char(t_[at])) ++at;
    return at;
  }
  // The member or scope separator (".", "?.", "!!.", "->", "::") that ends at `end`: its start, or
  // none. A ".." or "..." is a range or a spread, and ends no member.
  std::optional<std::size_t> separator_before(std::size_t end) const {
    if (end == 0) return std::nullopt;
    const char c = t_[end - 1];
    if (c == '.') {
      if (end >= 2 && t_[end - 2] == '.') return std::nullopt;
      std::size_t at = end - 1;
      while (at > 0 && (t_[at - 1] == '?' || t_[at - 1] == '!')) --at;
      return at;
    }
    if (end >= 2 && ((c == '>' && t_[end - 2] == '-') || (c == ':' && t_[end - 2] == ':'))) return end - 2;
    return std::nullopt;
  }
  // Whether a separator written "::" starts at `at`.
  bool scope_at(std::size_t at) const { return at + 1 < t_.size() && t_[at] == ':' && t_[at + 1] == ':'; }
  // The "(" that opens the group whose ")" is at `close`, looked for within a bounded stretch.
  std::optional<std::size_t> opening_paren(std::size_t close) const {
    int depth = 0;
    const std::size_t stop = close > kParenthesisBytes ? close - kParenthesisBytes : 0;
    for (std::size_t at = close + 1; at-- > stop;) {
      if (t_[at] == ')') ++depth;
      if (t_[at] == '(' && --depth == 0) return at;
    }
    return std::nullopt;
  }
  // A dotted or scoped name starting at `at` ("Client", "models.Client", "std::vector"), written
  // with "." between its parts; empty when no identifier starts there.
  std::string path_at(std::size_t& at) const {
    std::string path;
    for (;;) {
      const std::size_t end = identifier_end(at);
      if (end == at) break;
      if (!path.empty()) path += '.';
      path += t_.substr(at, end - at);
      at = end;
      const std::size_t next = over_space(at);
      if (next < t_.size() && t_[next] == '.' && next + 1 < t_.size() && is_identifier_start(t_[over_space(next + 1)]))
        at = over_space(next + 1);
      else if (scope_at(next))
        at = over_space(next + 2);
      else
        break;
    }
    return path;
  }
  // The same read backwards from `end`: the path and where it starts.
  std::pair<std::string, std::size_t> path_before(std::size_t end) const {
    std::vector<std::string_view> parts;
    std::size_t at = back_over_space(end);
    for (;;) {
      const std::size_t start = identifier_start(at);
      if (start == at) break;
      parts.push_back(t_.substr(start, at - start));
      at = start;
      const std::size_t before = back_over_space(at);
      const auto sep = separator_before(before);
      if (!sep || (t_[*sep] != '.' && !scope_at(*sep))) break;
      at = back_over_space(*sep);
    }
    std::string path;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      if (!path.empty()) path += '.';
      path += *part;
    }
    return {path, at};
  }
  // Past a balanced "<...>" that opens at `at`, or `at` itself when none does there.
  std::size_t over_type_arguments(std::size_t at) const {
    if (at >= t_.size() || t_[at] != '<') return at;
    int depth = 0;
    for (std::size_t i = at; i < t_.size() && i < at + 512; ++i) {
      if (t_[i] == '<') ++depth;
      if (t_[i] == '>' && --depth == 0) return i + 1;
      if (t_[i] == ';' || t_[i] == '{' || t_[i] == '(') break;
    }
    return at;
  }
  // Before a balanced "<...>" that closes just before `end`, or `end` itself.
  std::size_t before_type_arguments(std::size_t end) const {
    if (end == 0 || t_[end - 1] != '>') return end;
    int depth = 0;
    for (std::size_t i = end; i-- > 0 && i + 512 > end;) {
      if (t_[i] == '>') ++depth;
      if (t_[i] == '<' && --depth == 0) return i;
      if (t_[i] == ';' || t_[i] == '{' || t_[i] == ')') break;
    }
    return end;
  }
  char at(std::size_t i) const { return i < t_.size() ? t_[i] : '\0'; }
  std::string_view view() const { return t_; }

 private:
  std::string_view t_;
};

// The type a call whose called name `called` starts at `word` constructs as the code writes it:
// Type::new(x) and Type.new(x) (Rust's and Ruby's constructors) and new Type(x); empty for any
// other call, whose callee decides what it returns (Type(x) may construct or be a function).
std::string constructed_type(const Text& text, std::size_t word, std::string_view called) {
  if (called.empty()) return {};
  const std::size_t before = text.back_over_space(word);
  if (called == "new") {
    const auto sep = text.separator_before(before);
    if (!sep || (text.at(*sep) != '.' && !text.scope_at(*sep))) return {};
    return text.path_before(text.back_over_space(*sep)).first;
  }
  if (text.separator_before(before)) return {};  // a method's result
  const std::size_t keyword = text.identifier_start(before);
  if (text.view().substr(keyword, before - keyword) == "new") return std::string(called);
  return {};
}

// What the name whose first character is at `start` is called on.
struct ReadReceiver {
  Receiver receiver = Receiver::none;
  std::string path;
  bool scoped = false;  // the separator before the name is "::"
  Head head = Head::unbound;
  std::string type, call;  // of an expression receiver: what it is of, or the call it is the value of
};

// A receiver ending in a call: super() and super(Type, self); a value just constructed (new
// Type(x), Type::new(x)); what a named callee returns (make(x), a.b(x), Type(x)); any other call
// names nothing.
void read_call_receiver(const Text& text, std::size_t close, ReadReceiver& out) {
  out.receiver = Receiver::expression;
  const auto open = text.opening_paren(close);
  if (!open) return;
  const std::size_t end = text.back_over_space(text.before_type_arguments(text.back_over_space(*open)));
  const std::size_t word = text.identifier_start(end);
  const std::string_view called = text.view().substr(word, end - word);
  if (called.empty()) return;
  if (called == "super") {
    out.receiver = Receiver::super;
    return;
  }
  if (std::string type = constructed_type(text, word, called); !type.empty()) {
    out.head = Head::typed;
    out.type = std::move(type);
    return;
  }
  auto [path, path_start] = text.path_before(end);
  // A callee that is itself called on a call's result (a(x).b(y)) names no one function.
  if (path.empty() || text.separator_before(text.back_over_space(path_start))) return;
  out.head = Head::returned;
  out.call = std::move(path);
}

void name_receiver(std::vector<std::string_view> parts, bool scoped_head, std::string_view language,
                   ReadReceiver& out);

ReadReceiver read_receiver(const Text& text, std::size_t start, std::string_view language) {
  ReadReceiver out;
  const std::size_t before = text.back_over_space(start);
  const auto sep = text.separator_before(before);
  if (!sep) return out;
  std::vector<std::string_view> parts;
  std::size_t at = *sep;
  out.scoped = text.scope_at(*sep);
  bool scoped_head = out.scoped;
  for (;;) {
    at = text.back_over_space(at);
    while (at > 0 && (text.at(at - 1) == '?' || text.at(at - 1) == '!')) at = text.back_over_space(at - 1);
    const char c = at > 0 ? text.at(at - 1) : '\0';
    if (is_identifier_char(c)) {
      const std::size_t word = text.identifier_start(at);
      if (word == at) {
        out.receiver = Receiver::expression;  // a number
        return out;
      }
      parts.push_back(text.view().substr(word, at - word));
      at = word;
      const auto next = text.separator_before(text.back_over_space(at));
      if (!next) break;
      scoped_head = text.scope_at(*next);
      at = *next;
      continue;
    }
    if (c == ')' && parts.empty()) {
      read_call_receiver(text, at - 1, out);
      return out;
    }
    out.receiver = Receiver::expression;  // an index, a literal, or a call's member
    return out;
  }
  std::reverse(parts.begin(), parts.end());
  name_receiver(parts, scoped_head, language, out);
  return out;
}

// What a receiver written as a chain of names is: the caller's own object or type, the type it
// extends, or the names' path. `scoped_head`: the separator after the first name is "::".
void name_receiver(std::vector<std::string_view> parts, bool scoped_head, std::string_view language,
                   ReadReceiver& out) {
  // Rust's self::, super:: and crate:: name modules, whose functions a bare name reaches too.
  if (scoped_head && applies_to(LanguageRule::module_path_words, language) &&
      is_one_of(parts.front(), {"self", "super", "crate"})) {
    if (parts.size() == 1) return;
    parts.erase(parts.begin());
  }
  const std::string_view head = parts.front();
  const bool php_scope = scoped_head && applies_to(LanguageRule::php_scope_words, language);
  if (parts.size() == 1 && (is_one_of(head, kSelfWords) || (php_scope && is_one_of(head, {"self", "static"})))) {
    out.receiver = Receiver::self;
    return;
  }
  if (parts.size() == 1 && (is_one_of(head, kSuperWords) || (php_scope && head == "parent") ||
                            (head == "base" && applies_to(LanguageRule::base_is_super, language)))) {
    out.receiver = Receiver::super;
    return;
  }
  out.receiver = Receiver::named;
  for (const std::string_view part : parts) {
    if (!out.path.empty()) out.path += '.';
    out.path += part;
  }
}

bool is_runtime_name(std::string_view name, std::string_view language) {
  return cross_file::is_common_builtin(name, cross_file::has_builtin_names(language) ? language : "");
}

}  // namespace

std::optional<CallSite> read_call_site(std::string_view callee, std::string_view language) {
  const Text text(callee);
  std::size_t end = text.back_over_space(callee.size());
  // Ruby's empty? and slice! are names of their own.
  const bool marked = end > 1 && (callee[end - 1] == '?' || callee[end - 1] == '!') &&
                      is_identifier_char(callee[end - 2]) && applies_to(LanguageRule::ruby_method_name_marks, language);
  if (!marked && end > 0 && callee[end - 1] == '!') end = text.back_over_space(end - 1);  // a Rust macro
  if (!marked) end = text.back_over_space(text.before_type_arguments(end));
  const std::size_t start = text.identifier_start(marked ? end - 1 : end);
  if (start == (marked ? end - 1 : end)) return std::nullopt;
  ReadReceiver read = read_receiver(text, start, language);
  CallSite site;
  site.name = callee.substr(start, end - start);
  site.receiver = read.receiver;
  site.path = std::move(read.path);
  site.scoped = read.scoped && read.receiver == Receiver::named;
  site.head = read.head;
  site.type = std::move(read.type);
  site.call = std::move(read.call);
  return site;
}

std::optional<CallSite> call_of_path(std::string_view path, std::string_view language) {
  if (path.find('(') != std::string_view::npos) return read_call_site(path, language);  // make().run
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t dot = std::min(path.find('.', at), path.size());
    parts.push_back(path.substr(at, dot - at));
    at = dot + 1;
  }
  if (parts.back().empty()) return std::nullopt;
  CallSite site;
  site.name = parts.back();
  parts.pop_back();
  if (parts.empty()) return site;
  ReadReceiver read;
  name_receiver(std::move(parts), false, language, read);
  site.receiver = read.receiver;
  site.path = std::move(read.path);
  return site;
}

bool is_own_object(std::string_view word) { return is_one_of(word, kSelfWords); }

bool is_runtime_site(const CallSite& site, std::string_view language) {
  if (site.receiver == Receiver::named) {
    const std::string_view head = std::string_view(site.path).substr(0, site.path.find('.'));
    return is_runtime_name(head, language);
  }
  if (site.receiver != Receiver::none) return false;
  // A method may bear a keyword's name (Foo::new, obj.delete); a bare name may not, nor the words
  // for the caller's object or its base (super()). Where the language's own words are known only
  // they are keywords: Python's `func` and `function` are names.
  const bool keyword = is_own_object(site.name) || is_one_of(site.name, kSuperWords) ||
                       (has_reserved_words(language) ? is_reserved_word(site.name, language)
                                                     : is_keyword(site.name) || is_one_of(site.name, kDefinitionWords));
  return keyword || is_runtime_name(site.name, language) || cross_file::is_runtime_function(site.name, language);
}

namespace {

// Words before a type that leave it the same type.
constexpr std::array<std::string_view, 24> kTypePrefixWords = {
    "const",    "final",    "mut",      "readonly", "volatile", "struct",     "class",   "enum",
    "union",    "typename", "dyn",      "impl",     "ref",      "in",         "out",     "inout",
    "lateinit", "static",   "register", "restrict", "override", "__restrict", "unowned", "weak"};
// Types whose value a member call reaches through to the value held: Rust's and C++'s pointers.
constexpr std::array<std::string_view, 9> kPointerTypes = {"Box",      "Rc",      "Arc", "unique_ptr", "shared_ptr",
                                                           "weak_ptr", "NonNull", "Pin", "Ref"};
// Words that state no type: the compiler infers it, or any value goes.
constexpr std::array<std::string_view, 9> kInferred = {"auto",    "var", "let",      "val",   "dynamic",
                                                       "unknown", "any", "decltype", "typeof"};
// Collections whose first type argument is the type of their elements.
constexpr std::array<std::string_view, 37> kCollections = {
    "list",        "List",      "Sequence",      "MutableSequence", "Iterable",       "Iterator",      "Collection",
    "set",         "Set",       "frozenset",     "FrozenSet",       "AbstractSet",    "MutableSet",    "deque",
    "Deque",       "Generator", "AsyncIterator", "AsyncIterable",   "AsyncGenerator", "Vec",           "VecDeque",
    "HashSet",     "BTreeSet",  "ArrayList",     "LinkedList",      "MutableList",    "Array",         "ReadonlyArray",
    "IEnumerable", "IList",     "ICollection",   "IReadOnlyList",   "vector",         "unordered_set", "Stream",
    "Flow",        "Slice"};

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The parts of `text` separated by `sep` outside brackets.
std::vector<std::string_view> split_outside_brackets(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<' || c == '[' || c == '(' || c == '{') ++depth;
    if ((c == '>' || c == ']' || c == ')' || c == '}') && depth > 0) --depth;
    if (c == sep && depth == 0) {
      parts.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.push_back(trim(text.substr(start)));
  return parts;
}

// The text between the bracket opening at `open` and the one that closes it; `close` set past it.
std::string_view bracketed(std::string_view text, std::size_t open, std::size_t& close) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<' || c == '[' || c == '(' || c == '{') ++depth;
    if (c == '>' || c == ']' || c == ')' || c == '}')
      if (--depth == 0) {
        close = i + 1;
        return text.substr(open + 1, i - open - 1);
      }
  }
  close = text.size();
  return text.substr(std::min(open + 1, text.size()));
}

// An array's, a slice's or a list's: no type of a tree has it, though its elements may.
constexpr std::string_view kArrayType = "[]";

// The text of a type with what leaves it the same type taken off its front: the marks an
// annotation or a result is written after (": number", "-> Client"), pointer and reference marks,
// annotations (@Nullable), Rust's lifetimes and words such as const.
std::string_view without_type_prefixes(std::string_view text) {
  text = trim(text);
  if (text.starts_with("->")) text = trim(text.substr(2));
  if (text.starts_with(':') && !text.starts_with("::")) text = trim(text.substr(1));
  for (bool stripped = true; stripped && !text.empty();) {
    stripped = false;
    const char c = text.front();
    if (c == '&' || c == '*' || c == '?' || c == '^' || c == '%') {
      text = trim(text.substr(1));
      stripped = true;
    } else if (c == '@') {  // an annotation: @Nullable Client
      std::size_t end = 1;
      while (end < text.size() && (is_identifier_char(text[end]) || text[end] == '.')) ++end;
      text = trim(text.substr(end));
      stripped = true;
    } else if (c == '\'' && text.size() > 1 && is_identifier_start(text[1])) {  // a Rust lifetime
      std::size_t end = 1;
      while (end < text.size() && is_identifier_char(text[end])) ++end;
      text = trim(text.substr(end));
      stripped = true;
    } else {
      const Text reader(text);
      const std::size_t word_end = reader.identifier_end(0);
      if (word_end > 0 && word_end < text.size() && is_space(text[word_end]) &&
          is_one_of(text.substr(0, word_end), kTypePrefixWords)) {
        text = trim(text.substr(word_end));
        stripped = true;
      }
    }
  }
  return text;
}

// The test macros of GoogleTest and Google Benchmark whose first argument is a fixture class.
constexpr std::array<std::string_view, 6> kFixtureTestMacros = {"TEST_F",       "TEST_P",      "TYPED_TEST",
                                                                "TYPED_TEST_P", "BENCHMARK_F", "BENCHMARK_DEFINE_F"};

// Go's words that open a type, which a result list's type may start with ("chan int"), unlike a
// result's name.
constexpr std::array<std::string_view, 5> kGoTypeWords = {"chan", "func", "map", "struct", "interface"};

// The type of the first result a Go result list states, the value a call's first name takes:
// "*Conn" of "(*Conn, error)" and of "(nc *Conn, err error)", "T" of "(a, b T)".
std::string_view first_go_result(std::string_view list) {
  std::size_t close = 0;
  const std::vector<std::string_view> results = split_outside_brackets(bracketed(list, 0, close), ',');
  // A named result is its name, a blank, then its type; names stated alone share the next type.
  const auto named_type = [](std::string_view result) -> std::optional<std::string_view> {
    const Text reader(result);
    const std::size_t end = reader.identifier_end(0);
    if (end == 0 || end >= result.size() || !is_space(result[end]) || is_one_of(result.substr(0, end), kGoTypeWords))
      return std::nullopt;
    return trim(result.substr(end));
  };
  if (std::ranges::none_of(results, [&](std::string_view r) { return named_type(r).has_value(); }))
    return results.front();
  for (const std::string_view result : results)
    if (const auto type = named_type(result)) return *type;
  return {};
}

StatedType read_stated_type(std::string_view text, std::string_view language, int depth) {
  if (depth > 8) return {};
  text = without_type_prefixes(text);
  if (text.starts_with('(') && applies_to(LanguageRule::go_declarations, language))
    return read_stated_type(first_go_result(text), language, depth + 1);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
    return read_stated_type(text.substr(1, text.size() - 2), language, depth + 1);  // a forward reference
  if (text.empty() || text.front() == '(') return {};                               // a tuple or a function type
  if (text.starts_with("[]"))
    return {std::string(kArrayType), read_stated_type(text.substr(2), language, depth + 1).type};
  if (text.front() == '[') {  // Swift's [Element]; [Key: Value] is a dictionary
    std::size_t close = 0;
    const std::string_view inside = bracketed(text, 0, close);
    if (split_outside_brackets(inside, ':').size() > 1) return {std::string(kArrayType), {}};
    return {std::string(kArrayType), read_stated_type(inside, language, depth + 1).type};
  }
  // A union with one type beside none: Client | None, Client | null.
  if (const auto alternatives = split_outside_brackets(text, '|'); alternatives.size() > 1) {
    std::vector<std::string_view> some;
    for (const std::string_view alternative : alternatives)
      if (!is_one_of(alternative, {"None", "null", "undefined", "nil"})) some.push_back(alternative);
    return some.size() == 1 ? read_stated_type(some.front(), language, depth + 1) : StatedType{};
  }
  const Text reader(text);
  std::size_t at = 0;
  std::string path = reader.path_at(at);
  if (path.empty()) return {};
  const std::string_view last = std::string_view(path).substr(path.rfind('.') + 1);
  std::vector<std::string_view> arguments;
  at = reader.over_space(at);
  if (at < text.size() && (text[at] == '<' || (text[at] == '[' && text.substr(at, 2) != "[]"))) {
    std::size_t close = 0;
    arguments = split_outside_brackets(bracketed(text, at, close), ',');
    at = reader.over_space(close);
  }
  bool array = false;
  while (at < text.size()) {  // what may follow: Client[], Client?, Client*, Client...
    if (text.substr(at, 2) == "[]") {
      array = true;
      at += 2;
    } else if (text.substr(at, 3) == "...") {
      array = true;
      at += 3;
    } else if (std::string_view("?!*&").find(text[at]) != std::string_view::npos || is_space(text[at])) {
      ++at;
    } else {
      break;
    }
  }
  const auto first_argument = [&] {
    return arguments.empty() ? StatedType{} : read_stated_type(arguments.front(), language, depth + 1);
  };
  if (array)
    return {std::string(kArrayType), read_stated_type(text.substr(0, text.find("[]")), language, depth + 1).type};
  if (applies_to(LanguageRule::python_type_wrappers, language) && is_one_of(last, kTypeWrappers))
    return first_argument();
  if (applies_to(LanguageRule::python_type_wrappers, language) && last == "Any") return {{}, {}, true};
  if (is_one_of(last, kPointerTypes) && !arguments.empty()) return first_argument();
  if (is_one_of(last, kNoOneType) || is_one_of(last, kInferred) || is_keyword(path)) return {};
  std::string element = is_one_of(last, kCollections) ? first_argument().type : std::string();
  return {std::move(path), std::move(element)};
}

}  // namespace

StatedType stated_type(std::string_view text, std::string_view language) { return read_stated_type(text, language, 0); }

std::vector<std::string> definition_scope(std::string_view body, std::string_view name, std::string_view language) {
  const bool receiver = applies_to(LanguageRule::receiver_in_definition, language);
  if (name.empty() || (!receiver && !applies_to(LanguageRule::owner_in_definition, language))) return {};
  const Text text(body);
  const std::size_t head = std::min(body.find('{'), body.size());
  if (receiver) {
    // func (s *Server) Start(...) or func (Server) Start(...)
    std::size_t at = text.over_space(0);
    if (body.substr(at, 4) != "func") return {};
    at = text.over_space(at + 4);
    if (text.at(at) != '(') return {};
    at = text.over_space(at + 1);
    std::size_t after = at;
    std::string first = text.path_at(after);
    after = text.over_space(after);
    if (text.at(after) == '*' || is_identifier_start(text.at(after))) {
      if (text.at(after) == '*') after = text.over_space(after + 1);
      first = text.path_at(after);
    }
    if (first.empty()) return {};
    const std::size_t dot = first.rfind('.');
    return {dot == std::string::npos ? first : first.substr(dot + 1)};
  }
  // A test of a fixture, TEST_F(HandlerTest, Parses) named HandlerTest.Parses: the runner makes it a
  // member of a class extending the fixture, so its bare calls are the fixture's.
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    const std::size_t at = text.over_space(0);
    const std::size_t macro_end = text.identifier_end(at);
    if (is_one_of(body.substr(at, macro_end - at), kFixtureTestMacros) && text.at(text.over_space(macro_end)) == '(')
      return {std::string(name.substr(0, dot))};
  }
  // Type::name( or ns::Type<Args>::name( in the head, before the body opens: each scope before a
  // "::", read back from the name. A scope touches its "::": in `bool ::net::f` the type is none.
  // The name is the one its parameters follow, not a type of the same name (std::string
  // Reader::string()).
  for (std::size_t at = body.find(name); at != std::string_view::npos && at < head; at = body.find(name, at + 1)) {
    if ((at > 0 && is_identifier_char(body[at - 1])) || is_identifier_char(text.at(at + name.size()))) continue;
    if (text.at(text.over_space(text.over_type_arguments(text.over_space(at + name.size())))) != '(') continue;
    std::size_t before = text.back_over_space(at);
    if (before > 0 && body[before - 1] == '~') before = text.back_over_space(before - 1);
    std::vector<std::string> scope;
    while (before >= 2 && body[before - 1] == ':' && body[before - 2] == ':') {
      const std::size_t type_end = text.before_type_arguments(before - 2);
      const std::size_t type_start = text.identifier_start(type_end);
      if (type_start == type_end) break;  // `::f`, the global scope
      scope.emplace_back(body.substr(type_start, type_end - type_start));
      before = text.back_over_space(type_start);
    }
    if (!scope.empty()) {
      std::ranges::reverse(scope);
      return scope;
    }
  }
  return {};
}

std::string aliased_type(std::string_view body, std::string_view name, std::string_view language) {
  if (!applies_to(LanguageRule::c_type_aliases, language) || name.empty()) return {};
  const std::string_view text = trim(body.substr(0, body.find(';')));
  std::string_view type;
  if (text.starts_with("using") && text.size() > 5 && is_space(text[5])) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return {};
    type = text.substr(equals + 1);
  } else if (text.starts_with("typedef") && text.size() > 7 && is_space(text[7])) {
    // The type is what stands before the name the typedef declares, its last word.
    const std::size_t at = text.rfind(name);
    if (at == std::string_view::npos || at < 8 || at + name.size() != text.size()) return {};
    type = text.substr(8, at - 8);
  } else {
    return {};
  }
  std::string stated = stated_type(type, language).type;
  return stated == name ? std::string() : stated;
}

std::string definition_owner(std::string_view body, std::string_view name, std::string_view language) {
  auto scope = definition_scope(body, name, language);
  return scope.empty() ? std::string() : std::move(scope.back());
}

namespace {

// Words that may open a field's declaration before its name or type.
constexpr std::array<std::string_view, 17> kFieldWords = {
    "val",   "var",   "let",      "readonly", "private", "public",  "protected", "internal", "static",
    "final", "const", "lateinit", "override", "open",    "mutable", "volatile",  "transient"};

// The end of a declaration's type text that starts at `at` on a line: before a value, the end of
// the statement or of the list it stands in, a comment, or a Go field's tag.
std::size_t type_text_end(std::string_view line, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '<' || c == '[' || c == '(') ++depth;
    if (c == '>' || c == ']' || c == ')') {
      if (depth == 0) return i;  // the end of the list the declaration stands in
      --depth;
    }
    if (depth == 0 && (c == '=' || c == ';' || c == ',' || c == '{' || c == '`' || c == '#' ||
                       (c == '/' && i + 1 < line.size() && line[i + 1] == '/')))
      return i;
  }
  return line.size();
}

// A field declared from `at` of a line where the name comes first, "client: Client" (`colon`) or
// Go's "client *Client": its name and type, or empty ones where the line declares none.
std::pair<std::string, std::string> named_field(std::string_view line, std::size_t at, bool colon,
                                                std::string_view language) {
  const Text text(line);
  const std::size_t name_end = text.identifier_end(at);
  std::size_t after = text.over_space(name_end);
  if (name_end == at) return {};
  if (colon) {
    if (text.at(after) != ':' || text.at(after + 1) == ':') return {};
    after = text.over_space(after + 1);
  } else if (after == name_end || !(is_identifier_start(text.at(after)) || text.at(after) == '*')) {
    return {};  // Go's field is its name, blanks, then its type
  }
  return {std::string(line.substr(at, name_end - at)),
          stated_type(line.substr(after, type_text_end(line, after) - after), language).type};
}

// A field declared from `at` of a line where the type comes first, "Client client;".
std::pair<std::string, std::string> typed_field(std::string_view line, std::size_t at, std::string_view language) {
  const Text text(line);
  std::size_t after = at;
  text.path_at(after);
  after = text.over_space(text.over_type_arguments(text.over_space(after)));
  while (text.at(after) == '*' || text.at(after) == '&') after = text.over_space(after + 1);
  const std::size_t name_end = text.identifier_end(after);
  const char next = text.at(text.over_space(name_end));
  if (name_end == after || (next != ';' && next != '=')) return {};
  return {std::string(line.substr(after, name_end - after)), stated_type(line.substr(at, after - at), language).type};
}

// The fields a class's body declares with a type at the start of a line: "client: Client" where
// names come first (Python's at the class's own indentation only, its methods' locals being
// deeper), "Client client;" where types do, Go's "client *Client" in a struct.
void declared_fields(std::string_view class_body, std::string_view language,
                     std::vector<std::pair<std::string, std::string>>& out) {
  const bool names_first = applies_to(LanguageRule::names_before_types, language);
  const bool types_first = applies_to(LanguageRule::types_before_names, language);
  const bool go = applies_to(LanguageRule::go_declarations, language);
  if (!names_first && !types_first && !go) return;
  const bool by_indentation = applies_to(LanguageRule::fields_by_indentation, language);
  std::optional<std::size_t> class_indent;
  bool header = true;
  for (std::size_t line_start = 0; line_start < class_body.size();) {
    const std::size_t line_end = std::min(class_body.find('\n', line_start), class_body.size());
    const std::string_view line = class_body.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    if (header) {  // the class's own line
      header = false;
      continue;
    }
    std::size_t indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
    if (indent == line.size() || line[indent] == '#') continue;
    if (by_indentation) {
      if (!class_indent) class_indent = indent;
      if (indent != *class_indent) continue;
    }
    const Text text(line);
    std::size_t at = indent;
    for (;;) {  // past the declaration's words
      const std::size_t word_end = text.identifier_end(at);
      if (word_end == at || !is_one_of(line.substr(at, word_end - at), kFieldWords) || !is_space(text.at(word_end)))
        break;
      at = text.over_space(word_end);
    }
    auto field = names_first || go ? named_field(line, at, names_first, language) : typed_field(line, at, language);
    std::string& name = field.first;
    std::string& type = field.second;
    if (name.empty() || type.empty() || is_keyword(name) || is_keyword(type) || is_one_of(type, kNotTypes)) continue;
    if (std::ranges::none_of(out, [&](const auto& known) { return known.first == name; }))
      out.emplace_back(std::move(name), std::move(type));
  }
}

// The type a parameter of a definition in `body` is annotated with where names come first,
// "(self, app: Flask)" giving Flask for app: an occurrence right after "(" or ",".
std::string parameter_annotation(std::string_view body, std::string_view name, std::string_view language) {
  if (!applies_to(LanguageRule::names_before_types, language)) return {};
  const Text text(body);
  for (std::size_t at = body.find(name); at != std::string_view::npos; at = body.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && is_identifier_char(body[at - 1])) || is_identifier_char(text.at(end))) continue;
    const std::size_t before = text.back_over_space(at);
    if (before == 0 || (body[before - 1] != '(' && body[before - 1] != ',')) continue;
    const std::size_t colon = text.over_space(end);
    if (text.at(colon) != ':' || text.at(colon + 1) == ':') continue;
    const std::size_t start = text.over_space(colon + 1);
    const std::string_view rest = body.substr(start, std::min(body.find('\n', start), body.size()) - start);
    std::string type = stated_type(rest.substr(0, type_text_end(rest, 0)), language).type;
    if (!type.empty()) return type;
  }
  return {};
}

// Parameters that are properties: Kotlin's class A(val client: Client), TypeScript's
// constructor(private client: Client).
void parameter_properties(std::string_view class_body, std::string_view language,
                          std::vector<std::pair<std::string, std::string>>& out) {
  if (!applies_to(LanguageRule::names_before_types, language)) return;
  const Text text(class_body);
  for (std::size_t at = 0; at < class_body.size(); ++at) {
    if (class_body[at] != '(' && class_body[at] != ',') continue;
    std::size_t word = text.over_space(at + 1);
    bool property = false;
    for (;;) {
      const std::size_t word_end = text.identifier_end(word);
      const std::string_view modifier = class_body.substr(word, word_end - word);
      if (word_end == word ||
          !is_one_of(modifier, {"val", "var", "private", "public", "protected", "readonly", "internal", "override"}))
        break;
      property = true;
      word = text.over_space(word_end);
    }
    if (!property) continue;
    const std::size_t name_end = text.identifier_end(word);
    const std::size_t colon = text.over_space(name_end);
    if (name_end == word || text.at(colon) != ':' || text.at(colon + 1) == ':') continue;
    const std::size_t start = text.over_space(colon + 1);
    const std::string_view rest = class_body.substr(start);
    std::string type = stated_type(rest.substr(0, type_text_end(rest, 0)), language).type;
    std::string name(class_body.substr(word, name_end - word));
    if (!type.empty() && std::ranges::none_of(out, [&](const auto& known) { return known.first == name; }))
      out.emplace_back(std::move(name), std::move(type));
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> attribute_types(std::string_view class_body,
                                                                 std::string_view language) {
  std::vector<std::pair<std::string, std::string>> out;
  declared_fields(class_body, language, out);
  parameter_properties(class_body, language, out);
  const Text text(class_body);
  for (std::size_t at = 0; at + 5 <= class_body.size(); ++at) {
    // self.name or this.name, where neither is part of a longer name. The two bytes tested first
    // pass over nearly every other place of a long body without a compare.
    if (class_body[at + 4] != '.' || (class_body[at] != 's' && class_body[at] != 't')) continue;
    if (at > 0 && is_identifier_char(class_body[at - 1])) continue;
    if (class_body.compare(at, 5, "self.") != 0 && class_body.compare(at, 5, "this.") != 0) continue;
    const std::size_t after = at + 5;
    const std::size_t name_end = text.identifier_end(after);
    if (name_end == after) continue;
    const std::string_view name = class_body.substr(after, name_end - after);
    std::size_t next = text.over_space(name_end);
    std::string type;
    if (text.at(next) == ':' && text.at(next + 1) != ':' && applies_to(LanguageRule::names_before_types, language)) {
      const std::size_t annotation = text.over_space(next + 1);
      const std::size_t line_end = std::min(class_body.find('\n', annotation), class_body.size());
      const std::string_view rest = class_body.substr(annotation, line_end - annotation);
      const std::size_t end = type_text_end(rest, 0);
      type = stated_type(rest.substr(0, end), language).type;
      next = text.over_space(annotation + end);
    }
    if (type.empty() && text.at(next) == '=' && text.at(next + 1) != '=') {
      std::size_t value = text.over_space(next + 1);
      if (class_body.substr(value, 4) == "new " || class_body.substr(value, 4) == "new	")
        value = text.over_space(value + 4);
      std::string path = text.path_at(value);
      value = text.over_space(text.over_type_arguments(text.over_space(value)));
      if (text.at(value) == '(' && !path.empty())
        type = std::move(path);
      else if (!path.empty() && path.find('.') == std::string::npos)  // self.app = app, app annotated
        type = parameter_annotation(class_body, path, language);
    }
    if (is_keyword(type) || is_one_of(type, kNotTypes)) type.clear();
    // An attribute assigned a value of no type the text states is kept without one: it is the
    // tree's, not a base's from outside it.
    if (type.empty() && !(text.at(next) == '=' && text.at(next + 1) != '=')) continue;
    if (std::ranges::none_of(out, [&](const auto& known) { return known.first == name; }))
      out.emplace_back(std::string(name), std::move(type));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> interface_results(std::string_view body, std::string_view language) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!applies_to(LanguageRule::go_declarations, language)) return out;
  const std::size_t header_end = body.find('\n');
  if (header_end == std::string_view::npos) return out;
  for (std::size_t line_start = header_end + 1; line_start < body.size();) {
    const std::size_t line_end = std::min(body.find('\n', line_start), body.size());
    const std::string_view line = trim(body.substr(line_start, line_end - line_start));
    line_start = line_end + 1;
    const Text text(line);
    const std::size_t name_end = text.identifier_end(0);
    if (name_end == 0 || text.at(name_end) != '(') continue;  // a comment, an embedded interface
    std::size_t close = 0;
    bracketed(line, name_end, close);
    const std::size_t comment = line.find("//", close);
    std::string result = stated_type(line.substr(close, comment - std::min(comment, close)), language).type;
    if (!result.empty() && result != kArrayType) out.emplace_back(std::string(line.substr(0, name_end)), std::move(result));
  }
  return out;
}

std::vector<std::string> embedded_types(std::string_view struct_body, std::string_view language) {
  std::vector<std::string> out;
  if (!applies_to(LanguageRule::go_declarations, language)) return out;
  const std::size_t header_end = struct_body.find('\n');
  if (header_end == std::string_view::npos) return out;
  for (std::size_t line_start = header_end + 1; line_start < struct_body.size();) {
    const std::size_t line_end = std::min(struct_body.find('\n', line_start), struct_body.size());
    const std::string_view line = struct_body.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    std::string_view field = trim(line.substr(0, type_text_end(line, 0)));  // before a tag or a comment
    if (field.starts_with('*')) field = trim(field.substr(1));
    const Text text(field);
    std::size_t end = 0;
    std::string path = text.path_at(end);
    // A field of a name and a type declares an attribute; one of a type alone embeds it.
    if (path.empty() || end != field.size() || is_keyword(path)) continue;
    if (std::ranges::find(out, path) == out.end()) out.push_back(std::move(path));
  }
  return out;
}

std::vector<std::string> base_names(std::string_view declared) {
  // Type arguments and argument lists dropped, at any depth; a text wholly in parentheses
  // (Python's) is read inside them.
  std::string_view text = declared;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.starts_with('(') && text.ends_with(')')) text = text.substr(1, text.size() - 2);
  if (text.starts_with('<') && !text.starts_with("<<")) text.remove_prefix(1);  // Ruby's "< Base"
  std::string flat;
  int depth = 0;
  for (const char c : text) {
    if (c == '(' || c == '[' || c == '<' || c == '{') ++depth;
    if (depth == 0) flat += c;
    if ((c == ')' || c == ']' || c == '>' || c == '}') && depth > 0) --depth;
  }
  static constexpr std::array<std::string_view, 16> kNotBases = {
      "extends", "implements", "with",     "public", "private", "protected", "internal", "virtual",
      "final",   "open",       "abstract", "sealed", "class",   "object",    "override", "Inherits"};
  std::vector<std::string> out;
  const Text reader(flat);
  for (std::size_t at = 0; at < flat.size();) {
    if (!is_identifier_start(flat[at]) || (at > 0 && is_identifier_char(flat[at - 1]))) {
      ++at;
      continue;
    }
    std::size_t end = at;
    std::string path = reader.path_at(end);
    // A keyword argument (metaclass=M) names no base, nor does its value.
    const std::size_t next = reader.over_space(end);
    at = end;
    if (reader.at(next) == '=') {
      at = std::min(flat.find(',', next), flat.size());
      continue;
    }
    if (path.empty() || is_one_of(path, kNotBases)) continue;
    if (std::ranges::find(out, path) == out.end()) out.push_back(std::move(path));
  }
  return out;
}

namespace {

// A site as one JSON array: its name, then receiver, path, head, type, call and flags, the last of
// them left out while they hold their defaults.
constexpr unsigned kScoped = 1, kReference = 2, kInLambda = 4, kPrefix = 8, kElement = 16;

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void append_site(std::string& out, const CallSite& site) {
  const unsigned flags = (site.scoped ? kScoped : 0) | (site.reference ? kReference : 0) |
                         (site.in_lambda ? kInLambda : 0) | (site.prefix ? kPrefix : 0) |
                         (site.element ? kElement : 0);
  std::size_t fields = 1;
  if (site.receiver != Receiver::none || !site.path.empty()) fields = 3;
  if (site.head != Head::unbound || !site.type.empty() || !site.call.empty()) fields = 6;
  if (flags != 0) fields = 7;
  out += '[';
  append_json_string(out, site.name);
  if (fields >= 3) {
    out += ',';
    out += std::to_string(static_cast<int>(site.receiver));
    out += ',';
    append_json_string(out, site.path);
  }
  if (fields >= 6) {
    out += ',';
    out += std::to_string(static_cast<int>(site.head));
    out += ',';
    append_json_string(out, site.type);
    out += ',';
    append_json_string(out, site.call);
  }
  if (fields == 7) {
    out += ',';
    out += std::to_string(flags);
  }
  out += ']';
}

// A reader of the JSON sites_to_json writes (any JSON spacing read too): an object of arrays of
// site arrays, strings with the escapes JSON allows.
class SitesReader {
 public:
  explicit SitesReader(std::string_view text) : text_(text) {}

  Result<std::vector<std::pair<std::string, std::vector<CallSite>>>> read() {
    std::vector<std::pair<std::string, std::vector<CallSite>>> out;
    if (!take('{')) return bad();
    if (take('}')) return finished(std::move(out));
    do {
      auto& [id, sites] = out.emplace_back();
      if (!string(id) || !take(':') || !take('[')) return bad();
      if (!take(']')) {
        do {
          CallSite& site = sites.emplace_back();
          if (!this->site(site)) return bad();
        } while (take(','));
        if (!take(']')) return bad();
      }
    } while (take(','));
    if (!take('}')) return bad();
    return finished(std::move(out));
  }

 private:
  static std::unexpected<Error> bad() { return std::unexpected(Error::parser("Invalid stored call sites")); }

  Result<std::vector<std::pair<std::string, std::vector<CallSite>>>> finished(
      std::vector<std::pair<std::string, std::vector<CallSite>>> out) {
    skip_space();
    if (at_ != text_.size()) return bad();
    return out;
  }

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r'))
      ++at_;
  }
  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool number(unsigned most, unsigned& value) {
    skip_space();
    const std::size_t start = at_;
    value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 3)
      value = value * 10 + static_cast<unsigned>(text_[at_++] - '0');
    return at_ > start && value <= most;
  }
  bool string(std::string& into) {
    if (!take('"')) return false;
    into.clear();
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        into += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escaped = text_[at_++];
      if (escaped == 'u') {
        if (at_ + 4 > text_.size()) return false;
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
          const char h = text_[at_++];
          code = code * 16 + static_cast<unsigned>(h >= '0' && h <= '9'   ? h - '0'
                                                   : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                   : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                                          : 99);
        }
        if (code > 0x7F) return false;  // the writer escapes control characters only
        into += static_cast<char>(code);
      } else {
        const std::string_view plain = "\"\\/bfnrt";
        const std::string_view meant = "\"\\/\b\f\n\r\t";
        const std::size_t which = plain.find(escaped);
        if (which == std::string_view::npos) return false;
        into += meant[which];
      }
    }
    return false;
  }
  bool site(CallSite& site) {
    if (!take('[') || !string(site.name)) return false;
    unsigned receiver = 0, head = 0, flags = 0;
    if (take(',')) {
      if (!number(static_cast<unsigned>(Receiver::expression), receiver) || !take(',') || !string(site.path))
        return false;
      if (take(',')) {
        if (!number(static_cast<unsigned>(Head::returned), head) || !take(',') || !string(site.type) || !take(',') ||
            !string(site.call))
          return false;
        if (take(',') && !number(kScoped | kReference | kInLambda | kPrefix | kElement, flags)) return false;
      }
    }
    site.receiver = static_cast<Receiver>(receiver);
    site.head = static_cast<Head>(head);
    site.scoped = (flags & kScoped) != 0;
    site.reference = (flags & kReference) != 0;
    site.in_lambda = (flags & kInLambda) != 0;
    site.prefix = (flags & kPrefix) != 0;
    site.element = (flags & kElement) != 0;
    return take(']');
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string sites_to_json(std::span<const EntitySites> entities) {
  std::string out = "{";
  bool first_entity = true;
  for (const auto& [id, sites] : entities) {
    if (!first_entity) out += ',';
    first_entity = false;
    append_json_string(out, id);
    out += ":[";
    for (std::size_t i = 0; i < sites.size(); ++i) {
      if (i > 0) out += ',';
      append_site(out, sites[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

Result<std::vector<std::pair<std::string, std::vector<CallSite>>>> sites_from_json(std::string_view text) {
  return SitesReader(text).read();
}

}  // namespace larkspindle::parser
