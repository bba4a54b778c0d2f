#include "core/parser/relations/call_sites.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "core/model/language_rules.hpp"
#include "core/parser/relations/filters.hpp"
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

// The type a declaration or assignment of `variable` in the body gives it, as written; empty when
// the body states none. The first statement found decides.
class StatedTypes {
 public:
  // `text` is the body stripped of comments and strings; `original` the body as written, where a
  // type annotation may be quoted (Python's forward references: app: "Flask").
  StatedTypes(const Text& text, std::string_view original, std::string_view language)
      : text_(text), original_(original), language_(language) {}

  const std::string& of(const std::string& variable) {
    const auto [found, added] = known_.try_emplace(variable);
    if (added) found->second = find(variable);
    return found->second;
  }

 private:
  static bool names_variable(std::string_view body, std::size_t at, std::size_t end) {
    return !(at > 0 && (is_identifier_char(body[at - 1]) || body[at - 1] == '.')) &&
           !(end < body.size() && is_identifier_char(body[end]));
  }

  std::string find(std::string_view variable) const {
    const std::string_view body = text_.view();
    for (std::size_t at = body.find(variable); at != std::string_view::npos; at = body.find(variable, at + 1)) {
      const std::size_t end = at + variable.size();
      if (!names_variable(body, at, end)) continue;
      if (std::string type = assigned(end); !type.empty()) return type;
      if (std::string type = declared(at, end); !type.empty()) return type;
    }
    if (applies_to(LanguageRule::names_before_types, language_)) return quoted(variable);
    return {};
  }

  // `variable: "Type"` in the body as written.
  std::string quoted(std::string_view variable) const {
    const Text original(original_);
    for (std::size_t at = original_.find(variable); at != std::string_view::npos;
         at = original_.find(variable, at + 1)) {
      const std::size_t end = at + variable.size();
      if (!names_variable(original_, at, end)) continue;
      std::size_t after = original.over_space(end);
      if (original.at(after) != ':' || original.at(after + 1) == ':') continue;
      after = original.over_space(after + 1);
      const char quote = original.at(after);
      if (quote != '"' && quote != '\'') continue;
      ++after;
      std::string path = original.path_at(after);
      if (original.at(after) == quote) return type_word(std::move(path));
    }
    return {};
  }

  // `variable = Type(...)`, `:= Type{...}`, `= new Type(...)`, `= &Type{...}`, `= Type.new(...)`.
  std::string assigned(std::size_t end) const {
    std::size_t at = text_.over_space(end);
    if (text_.at(at) == ':' && text_.at(at + 1) == '=')
      at += 2;
    else if (text_.at(at) == '=' && text_.at(at + 1) != '=')
      at += 1;
    else
      return {};
    at = text_.over_space(at);
    if (text_.view().substr(at, 4) == "new " || text_.view().substr(at, 4) == "new\t") at = text_.over_space(at + 4);
    if (text_.at(at) == '&') at = text_.over_space(at + 1);
    std::string path = text_.path_at(at);
    if (path.empty()) return {};
    at = text_.over_space(text_.over_type_arguments(text_.over_space(at)));
    if (text_.at(at) != '(' && text_.at(at) != '{') return {};
    if (path.ends_with(".new")) path.resize(path.size() - 4);  // Ruby's Type.new(...)
    return path;
  }

  // A declaration: `variable: Type` where names come first, `Type variable` where types do, Go's
  // `variable Type` and `variable *Type`.
  std::string declared(std::size_t at, std::size_t end) const {
    if (applies_to(LanguageRule::names_before_types, language_)) {
      std::size_t after = text_.over_space(end);
      if (text_.at(after) != ':' || text_.at(after + 1) == ':') return {};
      after = text_.over_space(after + 1);
      while (text_.at(after) == '&' || text_.at(after) == '*') after = text_.over_space(after + 1);
      if (text_.view().substr(after, 4) == "mut ") after = text_.over_space(after + 4);
      std::string path = text_.path_at(after);
      // Typing's wrappers: Optional[Client] states Client; Union[A, B] and Any state no one type.
      const std::string_view last = std::string_view(path).substr(path.rfind('.') + 1);
      if (is_one_of(last, kTypeWrappers) && text_.at(text_.over_space(after)) == '[') {
        after = text_.over_space(text_.over_space(after) + 1);
        path = text_.path_at(after);
      } else if (is_one_of(last, kNoOneType)) {
        return {};
      }
      return type_word(std::move(path));
    }
    if (applies_to(LanguageRule::types_before_names, language_)) {
      const char next = text_.at(text_.over_space(end));
      if (next == '\0' || std::string_view("=;,)[:{").find(next) == std::string_view::npos) return {};
      std::size_t before = text_.back_over_space(at);
      while (before > 0 && (text_.at(before - 1) == '*' || text_.at(before - 1) == '&'))
        before = text_.back_over_space(before - 1);
      before = text_.before_type_arguments(before);
      return type_word(text_.path_before(before).first);
    }
    if (applies_to(LanguageRule::go_declarations, language_)) {
      std::size_t after = text_.over_space(end);
      if (text_.at(after) == '*') after = text_.over_space(after + 1);
      std::string path = text_.path_at(after);
      const char next = text_.at(text_.over_space(after));
      return next == ',' || next == ')' || next == '=' || next == '\n' || next == '{' ? type_word(std::move(path))
                                                                                      : std::string();
    }
    return {};
  }

  static std::string type_word(std::string path) {
    if (path.empty() || is_keyword(path) || is_one_of(path, kNotTypes)) return {};
    return path;
  }

  const Text& text_;
  std::string_view original_;
  std::string_view language_;
  std::unordered_map<std::string, std::string> known_;
};

// The type a call whose called name `called` starts at `word` constructs: Type::new(x) and
// Type.new(x) (Rust's and Ruby's constructors), new Type(x), and Type(x) for a capitalised name
// (Python, Kotlin, Swift); empty for any other call.
std::string constructed_type(const Text& text, std::size_t word, std::string_view called) {
  if (called.empty()) return {};
  const std::size_t before = text.back_over_space(word);
  if (called == "new") {
    const auto sep = text.separator_before(before);
    if (!sep || (text.at(*sep) != '.' && !text.scope_at(*sep))) return {};
    const std::size_t type_end = text.back_over_space(*sep);
    const std::size_t type_start = text.identifier_start(type_end);
    return std::string(text.view().substr(type_start, type_end - type_start));
  }
  if (text.separator_before(before)) return {};  // a method's result
  const std::size_t keyword = text.identifier_start(before);
  if (text.view().substr(keyword, before - keyword) == "new") return std::string(called);
  if (called.front() >= 'A' && called.front() <= 'Z' &&
      std::ranges::any_of(called, [](char ch) { return ch >= 'a' && ch <= 'z'; }))
    return std::string(called);
  return {};
}

// What the name whose first character is at `start` is called on.
struct ReadReceiver {
  Receiver receiver = Receiver::none;
  std::string path;
  bool scoped = false;       // the separator before the name is "::"
  bool constructed = false;  // named: the receiver is a value just constructed, of type `path`
  bool defined = false;      // the name follows a definition word: it is defined here, not called
};

ReadReceiver read_receiver(const Text& text, std::size_t start, std::string_view language) {
  ReadReceiver out;
  const std::size_t before = text.back_over_space(start);
  const auto sep = text.separator_before(before);
  if (!sep) {
    const std::size_t word_start = text.identifier_start(before);
    out.defined =
        word_start < before && is_one_of(text.view().substr(word_start, before - word_start), kDefinitionWords);
    return out;
  }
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
    // super().f(x) and super(Type, self).f(x); a value just constructed, Type::new(x).f(y),
    // new Type(x).f(y) or Type(x).f(y), is of its type; any other call, index or literal names
    // nothing.
    if (c == ')' && parts.empty())
      if (const auto open = text.opening_paren(at - 1)) {
        const std::size_t end = text.back_over_space(*open);
        const std::size_t word = text.identifier_start(end);
        const std::string_view called = text.view().substr(word, end - word);
        if (called == "super") {
          out.receiver = Receiver::super;
          return out;
        }
        if (std::string type = constructed_type(text, word, called); !type.empty()) {
          out.receiver = Receiver::named;
          out.path = type;
          out.constructed = true;
          return out;
        }
      }
    out.receiver = Receiver::expression;
    return out;
  }
  std::reverse(parts.begin(), parts.end());
  // Rust's self::, super:: and crate:: name modules, whose functions a bare name reaches too.
  if (scoped_head && applies_to(LanguageRule::module_path_words, language) &&
      is_one_of(parts.front(), {"self", "super", "crate"})) {
    if (parts.size() == 1) return out;
    parts.erase(parts.begin());
  }
  const std::string_view head = parts.front();
  const bool php_scope = scoped_head && applies_to(LanguageRule::php_scope_words, language);
  if (parts.size() == 1 && (is_one_of(head, kSelfWords) || (php_scope && is_one_of(head, {"self", "static"})))) {
    out.receiver = Receiver::self;
    return out;
  }
  if (parts.size() == 1 && (is_one_of(head, kSuperWords) || (php_scope && head == "parent") ||
                            (head == "base" && applies_to(LanguageRule::base_is_super, language)))) {
    out.receiver = Receiver::super;
    return out;
  }
  out.receiver = Receiver::named;
  for (const std::string_view part : parts) {
    if (!out.path.empty()) out.path += '.';
    out.path += part;
  }
  return out;
}

bool is_runtime_name(std::string_view name, std::string_view language) {
  return cross_file::is_common_builtin(name, cross_file::has_builtin_names(language) ? language : "");
}

// A bare keyword or runtime name (those of the caller's language where it has a list, else of
// every language), and a member of a runtime object (console.log, fmt.Println, Math.max). A
// method may bear a keyword's name (Foo::new, obj.delete).
bool is_filtered(std::string_view name, const ReadReceiver& read, std::string_view language) {
  if (read.receiver == Receiver::named) {
    const std::string_view head = std::string_view(read.path).substr(0, read.path.find('.'));
    return is_runtime_name(head, language);
  }
  if (read.receiver != Receiver::none) return false;
  return is_keyword(name) || is_one_of(name, kDefinitionWords) || is_runtime_name(name, language) ||
         cross_file::is_runtime_function(name, language);
}

}  // namespace

std::vector<CallSite> extract_call_sites(std::string_view body, std::string_view own_name, std::string_view language,
                                         std::string_view original) {
  const Text text(body);
  StatedTypes stated(text, original, language);
  std::vector<CallSite> out;
  bool first = true;
  for (std::size_t at = 0; at < body.size();) {
    if (!is_identifier_start(body[at]) || (at > 0 && is_identifier_char(body[at - 1]))) {
      ++at;
      continue;
    }
    const std::size_t end = text.identifier_end(at);
    const std::size_t next = text.over_space(end);
    if (text.at(next) != '(') {
      at = end;
      continue;
    }
    const std::string_view name = body.substr(at, end - at);
    ReadReceiver read = read_receiver(text, at, language);
    at = end;
    // The first name of a body opens its definition when it is the entity's own or follows a
    // definition word.
    const bool filtered = is_filtered(name, read, language);
    const bool opens_definition = first && (read.defined || name == own_name);
    if (!filtered) first = false;
    if (opens_definition || read.defined || filtered) continue;
    CallSite site{
        std::string(name), read.receiver, std::move(read.path), {}, read.scoped && read.receiver == Receiver::named};
    if (read.constructed)
      site.receiver_type = site.path;
    else if (site.receiver == Receiver::named && site.path.find('.') == std::string::npos)
      site.receiver_type = stated.of(site.path);
    if (std::ranges::find(out, site) == out.end()) out.push_back(std::move(site));
  }
  return out;
}

std::optional<CallSite> read_call_site(std::string_view callee, std::string_view language) {
  const Text text(callee);
  std::size_t end = text.back_over_space(callee.size());
  if (end > 0 && callee[end - 1] == '!') end = text.back_over_space(end - 1);  // a Rust macro
  end = text.back_over_space(text.before_type_arguments(end));
  const std::size_t start = text.identifier_start(end);
  if (start == end) return std::nullopt;
  ReadReceiver read = read_receiver(text, start, language);
  if (read.defined) return std::nullopt;
  return CallSite{std::string(callee.substr(start, end - start)),
                  read.receiver,
                  std::move(read.path),
                  {},
                  read.scoped && read.receiver == Receiver::named};
}

std::vector<std::string> definition_scope(std::string_view body, std::string_view name, std::string_view language) {
  if (!applies_to(LanguageRule::owner_in_definition, language) || name.empty()) return {};
  const Text text(body);
  const std::size_t head = std::min(body.find('{'), body.size());
  if (language == "go") {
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
  // Type::name( or ns::Type<Args>::name( in the head, before the body opens: each scope before a
  // "::", read back from the name. A scope touches its "::": in `bool ::net::f` the type is none.
  for (std::size_t at = body.find(name); at != std::string_view::npos && at < head; at = body.find(name, at + 1)) {
    if ((at > 0 && is_identifier_char(body[at - 1])) || is_identifier_char(text.at(at + name.size()))) continue;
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

std::string definition_owner(std::string_view body, std::string_view name, std::string_view language) {
  auto scope = definition_scope(body, name, language);
  return scope.empty() ? std::string() : std::move(scope.back());
}

namespace {

// Words that may open a field's declaration before its name or type.
constexpr std::array<std::string_view, 17> kFieldWords = {
    "val",   "var",   "let",      "readonly", "private", "public",  "protected", "internal", "static",
    "final", "const", "lateinit", "override", "open",    "mutable", "volatile",  "transient"};

// The fields a class's body declares with a type at the start of a line: "client: Client" where
// names come first (Python's at the class's own indentation only, its methods' locals being
// deeper), "Client client;" where types do.
void declared_fields(std::string_view class_body, std::string_view language,
                     std::vector<std::pair<std::string, std::string>>& out) {
  const bool names_first = applies_to(LanguageRule::names_before_types, language);
  const bool types_first = applies_to(LanguageRule::types_before_names, language);
  if (!names_first && !types_first) return;
  const bool by_indentation = language == "python";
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
    std::string name, type;
    if (names_first) {
      const std::size_t name_end = text.identifier_end(at);
      std::size_t after = text.over_space(name_end);
      if (name_end == at || text.at(after) != ':' || text.at(after + 1) == ':') continue;
      name = line.substr(at, name_end - at);
      after = text.over_space(after + 1);
      const char quote = text.at(after);
      if (quote == '"' || quote == '\'') ++after;
      type = text.path_at(after);
    } else {
      std::size_t after = at;
      type = text.path_at(after);
      after = text.over_space(text.over_type_arguments(text.over_space(after)));
      while (text.at(after) == '*' || text.at(after) == '&') after = text.over_space(after + 1);
      const std::size_t name_end = text.identifier_end(after);
      const char next = text.at(text.over_space(name_end));
      if (name_end == after || (next != ';' && next != '=')) continue;
      name = line.substr(after, name_end - after);
    }
    if (name.empty() || type.empty() || is_keyword(name) || is_keyword(type) || is_one_of(type, kNotTypes)) continue;
    if (std::ranges::none_of(out, [&](const auto& known) { return known.first == name; }))
      out.emplace_back(std::move(name), std::move(type));
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> attribute_types(std::string_view class_body,
                                                                 std::string_view language) {
  std::vector<std::pair<std::string, std::string>> out;
  declared_fields(class_body, language, out);
  const Text text(class_body);
  for (std::size_t at = 0; at < class_body.size(); ++at) {
    // self.name or this.name, where neither is part of a longer name.
    if (at > 0 && is_identifier_char(class_body[at - 1])) continue;
    std::size_t after;
    if (class_body.compare(at, 5, "self.") == 0)
      after = at + 5;
    else if (class_body.compare(at, 5, "this.") == 0)
      after = at + 5;
    else
      continue;
    const std::size_t name_end = text.identifier_end(after);
    if (name_end == after) continue;
    const std::string_view name = class_body.substr(after, name_end - after);
    std::size_t next = text.over_space(name_end);
    std::string type;
    if (text.at(next) == ':' && text.at(next + 1) != ':' && applies_to(LanguageRule::names_before_types, language)) {
      std::size_t annotation = text.over_space(next + 1);
      type = text.path_at(annotation);
      next = text.over_space(annotation);
    }
    if (type.empty() && text.at(next) == '=' && text.at(next + 1) != '=') {
      std::size_t value = text.over_space(next + 1);
      if (class_body.substr(value, 4) == "new " || class_body.substr(value, 4) == "new	")
        value = text.over_space(value + 4);
      std::string path = text.path_at(value);
      value = text.over_space(text.over_type_arguments(text.over_space(value)));
      if (text.at(value) == '(' && !path.empty()) type = std::move(path);
    }
    if (type.empty() || is_keyword(type) || is_one_of(type, kNotTypes)) continue;
    if (std::ranges::none_of(out, [&](const auto& known) { return known.first == name; }))
      out.emplace_back(std::string(name), std::move(type));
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

}  // namespace larkspindle::parser
