#include "core/parser/c_family_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/parser/blanked_text.hpp"
#include "core/parser/c_tokens.hpp"
#include "core/parser/reserved_words.hpp"
#include "core/utils/one_of.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_macro_word;
using utils::is_one_of;

// How far the reading looks ahead for a shape, each bound of what it counts; a shape that runs
// longer is not taken for one.
constexpr int kParenthesisTokens = 512;    // up to the `)` closing an argument or parameter list
constexpr int kElementsInFront = 24;       // specifiers, attributes and macro words in front of a declaration
constexpr int kTypeNameTokens = 64;        // of a declaration's type name, qualified and with template arguments
constexpr int kWordsAfterParameters = 16;  // macros and qualifiers between a function's parameters and its end
constexpr int kMacrosAfterType = 8;        // words in capitals between a declaration's type and its name
constexpr int kMacrosAfterClassKey = 8;    // words in capitals between `class`, `struct` or `union` and the name

ByteRange range_of(const CToken& token) { return {token.at, token.at + token.text.size()}; }

// What the braces around a token hold.
enum class Context : std::uint8_t { scope, body, init };

struct Level {
  Context context = Context::scope;
  int parens = 0;               // ( and [ open at this level
  std::string_view class_name;  // of the class whose body this is
  bool unwrapped = false;       // its braces are blanked: `NS_START { ... }`
};

// Where the reading stands: the open braces, and what the declaration or statement under way at
// the innermost one has shown so far.
struct ReadingState {
  std::vector<Level> levels{Level{}};
  bool at_start = true;  // the next token begins a declaration or statement
  int tokens = 0;        // of the declaration or statement under way
  bool closed_paren = false;
  bool assigned = false;
  bool operator_name = false;  // between `operator` and its parameters: `operator=` assigns nothing
  bool type_parens = false;    // in `__attribute__((...))` or `decltype(...)`, which are no parameters
  bool type_key = false;  // class, struct, union or namespace
  bool enum_key = false;
  bool extern_key = false;
  std::string_view class_name;  // the name after class, struct or union
  int template_angles = 0;      // open < of a template header
  CToken previous;
  CToken before_previous;

  Level& top() { return levels.back(); }
  const Level& top() const { return levels.back(); }

  void begin_declaration() {
    at_start = true;
    tokens = 0;
    closed_paren = assigned = operator_name = type_key = enum_key = extern_key = false;
    class_name = {};
  }
};

bool is_keyword(std::string_view word) { return is_reserved_word(word, "cpp"); }

// CUDA's qualifiers, which its grammar reads, spelled as the implementation's reserved words are.
constexpr std::array<std::string_view, 9> kCudaQualifiers = {
    "__global__", "__device__", "__host__", "__shared__", "__constant__", "__managed__", "__launch_bounds__",
    "__forceinline__", "__noinline__"};

// A word that names a macro of the implementation or the project: in capitals, or reserved
// (`__fortify_function`, `__nonnull ((1))`).
bool is_macro_spelling(std::string_view word) {
  return is_macro_word(word) || (word.starts_with("__") && !is_one_of(word, kCudaQualifiers));
}

constexpr std::array<std::string_view, 20> kSpecifiers = {
    "static",       "extern",        "inline",   "__inline", "__inline__", "virtual",      "explicit",
    "friend",       "constexpr",     "consteval", "constinit", "thread_local", "_Thread_local", "register",
    "mutable",      "const",         "volatile", "_Noreturn", "__extension__", "__forceinline"};
constexpr std::array<std::string_view, 5> kAttributeWords = {"__attribute__", "__attribute", "__declspec", "alignas",
                                                              "_Alignas"};
constexpr std::array<std::string_view, 5> kTypeOperators = {"decltype", "typeof", "__typeof__", "__typeof",
                                                             "_Atomic"};
// Words that begin a declaration's type, or a declaration that needs none.
constexpr std::array<std::string_view, 36> kTypeStarts = {
    "void",      "char",      "short",    "int",      "long",          "float",          "double",    "signed",
    "unsigned",  "bool",      "_Bool",    "wchar_t",  "char8_t",       "char16_t",       "char32_t",  "auto",
    "__int128",  "_Complex",  "class",    "struct",   "union",         "enum",           "namespace", "template",
    "typename",  "decltype",  "using",    "typedef",  "concept",       "static_assert",  "operator",  "__int64",
    "__complex__", "__float128", "_Static_assert", "__signed__"};
constexpr std::array<std::string_view, 16> kPrimitiveTypes = {
    "void",    "char",     "short",    "int",      "long",     "float",    "double",  "signed",
    "unsigned", "bool",    "_Bool",    "wchar_t",  "__int128", "_Complex", "__signed__", "auto"};
// The standard type names the grammars read as primitive types, as they read `int`.
constexpr std::array<std::string_view, 20> kGrammarTypeNames = {
    "size_t",      "ssize_t",  "ptrdiff_t", "intptr_t", "uintptr_t", "charptr_t", "nullptr_t",
    "max_align_t", "int8_t",   "int16_t",   "int32_t",  "int64_t",   "uint8_t",   "uint16_t",
    "uint32_t",    "uint64_t", "char8_t",   "char16_t", "char32_t",  "char64_t"};
// What may follow a declaration's parameters besides macros.
constexpr std::array<std::string_view, 7> kAfterParameters = {"const",  "volatile", "noexcept", "override",
                                                             "final",  "throw",    "mutable"};
constexpr std::array<std::string_view, 6> kPointerWords = {"const", "volatile", "restrict", "__restrict",
                                                          "__restrict__", "__unaligned"};
// What may stand between a function's parameters and its body.
constexpr std::array<std::string_view, 6> kBeforeBody = {"const", "noexcept", "override", "final", "mutable",
                                                        "volatile"};

bool is_specifier(const CToken& token) {
  return token.kind == CTokenKind::word && is_one_of(token.text, kSpecifiers);
}
bool is_cv(const CToken& token) { return token.is("const") || token.is("volatile"); }

// One element in front of a declaration.
struct Element {
  enum class Kind : std::uint8_t { specifier, cv, macro } kind;
  ByteRange range;
  bool caps = false;              // a macro word in capitals
  bool spelled_as_macro = false;  // in capitals or reserved
  bool starts_line = false;
  bool call = false;   // with its argument list
  bool alone = false;  // a word alone on its line
  bool ends_line = false;  // nothing follows it on its line
};

// What follows the elements in front of a declaration.
enum class Rest : std::uint8_t {
  declaration,  // a whole declaration: its type is there, or it needs none
  declarator,   // only a declarator: the last element in front is its type
  block,
  other,
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), tokens_(text) {}

  std::vector<ByteRange> run() {
    for (CToken token = tokens_.next(); token.kind != CTokenKind::end; token = tokens_.next()) {
      if (token.kind == CTokenKind::directive) {
        directive(token);
        continue;
      }
      if (skipped(token)) continue;
      if (state_.at_start && token.kind == CTokenKind::word && state_.top().parens == 0 &&
          state_.top().context != Context::init) {
        declaration_start(token);
        if (skipped(token)) continue;
      }
      if (token.kind == CTokenKind::word && state_.previous.is(")")) {
        after_parameters(token);
        if (skipped(token)) continue;
      }
      if (state_.top().context == Context::init && token.kind == CTokenKind::word) {
        initializer_word(token);
        if (skipped(token)) continue;
      }
      if (token.is("::")) member_pointer_type(token);
      if (token.is("*")) old_style_pointer_definition(token);
      if (token.kind == CTokenKind::word && state_.previous.is("(")) {
        cast_opening_condition(token);
        if (skipped(token)) continue;
      }
      if (token.kind == CTokenKind::word && is_macro_word(token.text) && state_.previous.is("]")) {
        macro_after_array(token);
        if (skipped(token)) continue;
      }
      if (token.is("(")) calling_convention();
      if (token.kind == CTokenKind::word && state_.previous.is("if")) {
        macro_after_if(token);
        if (skipped(token)) continue;
      }
      if (token.kind == CTokenKind::word && is_macro_word(token.text) && state_.previous.kind == CTokenKind::word) {
        macro_after_name(token);
        if (skipped(token)) continue;
      }
      read(token);
      ++tokens_read_;
      state_.before_previous = std::exchange(state_.previous, token);
    }
    return std::move(blanks_);
  }

 private:
  struct Group {
    ReadingState at_open;
    std::vector<ByteRange> directives;
    std::size_t branch_tokens = 0;  // tokens_read_ where the current branch began
    std::size_t branches = 0;       // ended so far
    // The branch read when the group is read as one branch: the first, or the first one ending
    // in a declarator when the first ends in K&R parameter declarations.
    std::size_t kept = 0;
    std::optional<ReadingState> after_kept;
    bool first_ends_declarations = false;
    bool in_body = false;
    bool in_scope = false;
    bool inside_declaration = false;  // it begins after a declaration's first token
    bool inside_parameter = false;    // in parentheses, it begins after a parameter's first token
    bool dead = false;  // #if 0
    bool unbalanced = false;
    bool opens_body = false;
    bool ends_inside = false;
  };

  // ---- tokens in order

  void read(const CToken& token) {
    ReadingState& s = state_;
    Level& level = s.top();
    ++s.tokens;
    if (token.kind == CTokenKind::word) {
      s.at_start = false;
      const std::string_view word = token.text;
      if (s.previous.is("class") || s.previous.is("struct") || s.previous.is("union")) s.class_name = word;
      if (level.parens == 0) {
        if (word == "class" || word == "struct" || word == "union" || word == "namespace") s.type_key = true;
        if (word == "enum") s.enum_key = true;
        if (word == "operator") s.operator_name = true;
        if (word == "extern") s.extern_key = true;
      }
      if ((word == "class" || word == "struct" || word == "union") && s.template_angles == 0 &&
          !s.previous.is("enum"))
        class_head();
      if (word == "enum" && level.parens == 0) enum_head();
      if (word == "template" && s.template_angles == 0) {
        CTokens ahead = tokens_;
        if (ahead.next().is("<")) s.template_angles = -1;  // opened by the next token
      }
      return;
    }
    if (token.kind != CTokenKind::punct) {
      s.at_start = false;
      return;
    }
    const std::string_view p = token.text;
    if (p == "{") {
      if (token.at == unwrap_at_) {
        blank(range_of(token));
        s.levels.push_back(Level{Context::scope, 0, {}, true});
      } else {
        s.levels.push_back(Level{brace_context(), 0, s.type_key ? s.class_name : std::string_view()});
      }
      s.begin_declaration();
      return;
    }
    if (p == "}") {
      if (level.unwrapped) blank(range_of(token));
      if (s.levels.size() > 1) s.levels.pop_back();
      s.begin_declaration();
      return;
    }
    s.at_start = false;
    if (p == "(" && !s.previous.is("operator")) s.operator_name = false;
    if (p == "(" && level.parens == 0)
      s.type_parens = is_one_of(s.previous.text, kAttributeWords) || is_one_of(s.previous.text, kTypeOperators);
    if (p == "(" || p == "[") ++level.parens;
    if (p == "[[") level.parens += 2;
    if (p == ")" || p == "]" || p == "]]") {
      level.parens = std::max(0, level.parens - static_cast<int>(p.size()));
      if (level.parens == 0 && p == ")" && !std::exchange(s.type_parens, false)) s.closed_paren = true;
    }
    if (level.parens > 0) return;
    if (p == ";") s.begin_declaration();
    if (p == "=" && !s.operator_name) s.assigned = true;
    if (p == "<" && s.template_angles != 0) s.template_angles = s.template_angles < 0 ? 1 : s.template_angles + 1;
    if (p == ">" && s.template_angles > 0 && --s.template_angles == 0) s.begin_declaration();
    if (p == ":") {
      const bool access = s.previous.is("public") || s.previous.is("private") || s.previous.is("protected");
      if ((access && level.context == Context::scope) || level.context == Context::body) s.begin_declaration();
    }
  }

  Context brace_context() const {
    const ReadingState& s = state_;
    const Level& level = s.top();
    const CToken& before = s.previous;
    const bool after_head = before.is(")") || before.is("]") || is_one_of(before.text, kBeforeBody);
    if (level.parens > 0) return after_head ? Context::body : Context::init;
    if (level.context == Context::init || s.assigned || s.enum_key) return Context::init;
    if (s.type_key) return Context::scope;
    if (level.context == Context::body) {
      const bool statement = s.at_start || after_head || before.is("else") || before.is("do") || before.is("try") ||
                             before.is(";") || before.is(":");
      return statement ? Context::body : Context::init;
    }
    if (s.extern_key && !s.closed_paren) return Context::scope;
    return s.closed_paren || s.at_start ? Context::body : Context::init;
  }

  // ---- declarations

  bool alone_on_line(const CToken& token) const {
    return token.starts_line && line_ends_at(token.at + token.text.size());
  }

  // Whether nothing but blanks and comments follows the byte `at` on its line.
  bool line_ends_at(std::size_t at) const {
    while (at < text_.size()) {
      const char c = text_[at];
      if (c == '\n') return true;
      if (utils::is_ascii_blank(c)) {
        ++at;
      } else if (text_.compare(at, 2, "//") == 0) {
        return true;
      } else if (text_.compare(at, 2, "/*") == 0) {
        const std::size_t end = text_.find("*/", at + 2);
        if (end == std::string_view::npos) return true;
        if (text_.substr(at, end - at).find('\n') != std::string_view::npos) return true;
        at = end + 2;
      } else {
        return false;
      }
    }
    return true;
  }

  bool is_macro_token(const CToken& token) const {
    return token.kind == CTokenKind::word && (is_macro_spelling(token.text) || alone_on_line(token)) &&
           !is_keyword(token.text);
  }

  // Past a balanced ( ... ) whose "(" is the last token read; the end of its ")", or none.
  static std::optional<std::size_t> past_parentheses(CTokens& ahead) {
    int depth = 1;
    for (int budget = kParenthesisTokens; budget > 0; --budget) {
      const CToken token = ahead.next();
      if (token.kind == CTokenKind::end) return std::nullopt;
      if (token.is("(")) ++depth;
      if (token.is(")") && --depth == 0) return token.at + 1;
    }
    return std::nullopt;
  }

  // The next token that is not a directive.
  static CToken next_code(CTokens& ahead) {
    CToken token = ahead.next();
    while (token.kind == CTokenKind::directive) token = ahead.next();
    return token;
  }

  // A word just read and the argument list opening right after it, if one does: the bytes both
  // span and the token after them, with `ahead` left past that token. None when the list does not
  // close within kParenthesisTokens.
  struct WordAndArguments {
    ByteRange range;
    CToken next;
  };
  static std::optional<WordAndArguments> word_and_arguments(const CToken& word, CTokens& ahead) {
    ByteRange range = range_of(word);
    CToken next = next_code(ahead);
    if (next.is("(")) {
      const auto end = past_parentheses(ahead);
      if (!end) return std::nullopt;
      range.end = *end;
      next = next_code(ahead);
    }
    return WordAndArguments{range, next};
  }

  // The elements in front of the declaration that `first` begins; `rest` becomes the token after
  // them and `ahead` stands after it. False when they cannot be read.
  bool read_elements(const CToken& first, CTokens& ahead, std::vector<Element>& elements, CToken& rest) const {
    CToken token = first;
    for (int budget = kElementsInFront; budget > 0; --budget) {
      if (token.kind != CTokenKind::word && !token.is("[[")) break;
      if (token.is("[[")) {
        int depth = 2;
        const std::size_t start = token.at;
        while (depth > 0 && token.kind != CTokenKind::end) {
          token = next_code(ahead);
          if (token.is("[[")) depth += 2;
          if (token.is("[")) ++depth;
          if (token.is("]")) --depth;
          if (token.is("]]")) depth -= 2;
        }
        if (token.kind == CTokenKind::end) return false;
        elements.push_back({Element::Kind::specifier, {start, token.at + 2}});
      } else if (is_specifier(token)) {
        elements.push_back({is_cv(token) ? Element::Kind::cv : Element::Kind::specifier, range_of(token)});
        if (token.is("extern")) {
          CTokens after = ahead;
          if (next_code(after).kind == CTokenKind::literal) ahead = after;
        }
      } else if (is_one_of(token.text, kAttributeWords)) {
        CTokens after = ahead;
        if (!next_code(after).is("(")) return false;
        const auto end = past_parentheses(after);
        if (!end) return false;
        ahead = after;
        elements.push_back({Element::Kind::specifier, {token.at, *end}});
      } else if (is_macro_token(token)) {
        ByteRange range = range_of(token);
        CTokens after = ahead;
        const CToken next = next_code(after);
        if (is_macro_spelling(token.text) && next.is("(") && !next.starts_line) {
          const auto end = past_parentheses(after);
          if (!end) return false;
          range.end = *end;
          ahead = after;
        }
        const bool call = range.end > token.at + token.text.size();
        elements.push_back({Element::Kind::macro, range, is_macro_word(token.text), is_macro_spelling(token.text),
                            token.starts_line, call, !call && alone_on_line(token), line_ends_at(range.end)});
      } else {
        break;
      }
      token = next_code(ahead);
    }
    rest = token;
    return true;
  }

  // What `first` and the tokens after it begin.
  static Rest rest_of(const CToken& first, CTokens ahead) {
    if (first.is("{")) return Rest::block;
    if (first.is("::") || first.is("~")) return Rest::declaration;
    if (first.is("*") || first.is("&") || first.is("(")) return Rest::declarator;
    if (first.kind != CTokenKind::word) return Rest::other;
    if (is_one_of(first.text, kTypeStarts)) return Rest::declaration;
    if (is_keyword(first.text)) return Rest::other;
    // A type's name, qualified and with template arguments, then a declarator's name.
    CToken token = next_code(ahead);
    std::string_view component = first.text;  // of the qualified name, the last read
    for (int budget = kTypeNameTokens; budget > 0; --budget) {
      if (token.is("<")) {
        int depth = 1;
        while (depth > 0 && budget-- > 0) {
          token = next_code(ahead);
          if (token.kind == CTokenKind::end || token.is(";") || token.is("{") || token.is("}")) return Rest::declarator;
          if (token.is("<")) ++depth;
          if (token.is(">")) --depth;
        }
        token = next_code(ahead);
      } else if (token.is("::")) {
        token = next_code(ahead);
        if (token.is("~") || token.is("operator")) return Rest::declaration;
        if (token.kind != CTokenKind::word) return Rest::declarator;
        // `logger::logger(` defines a constructor, which needs no type.
        const bool constructor = token.text == component;
        component = token.text;
        token = next_code(ahead);
        if (constructor && token.is("(")) return Rest::declaration;
      } else {
        break;
      }
    }
    while (token.is("*") || token.is("&") || (token.kind == CTokenKind::word && is_one_of(token.text, kPointerWords)))
      token = next_code(ahead);
    if (token.kind == CTokenKind::word && (!is_keyword(token.text) || token.text == "operator"))
      return Rest::declaration;
    return Rest::declarator;
  }

  void declaration_start(const CToken& first) {
    if (first.kind != CTokenKind::word) return;
    CTokens ahead = tokens_;
    std::vector<Element> elements;
    CToken rest_first;
    if (!read_elements(first, ahead, elements, rest_first)) return;
    const CTokens ahead_of_rest = ahead;
    const auto is_macro = [](const Element& e) { return e.kind == Element::Kind::macro; };
    const auto last_macro = std::ranges::find_if(elements.rbegin(), elements.rend(), is_macro);
    if (last_macro == elements.rend()) {
      for (const ByteRange& range : macros_after_type(rest_first, ahead)) blank_unread(range);
      return;
    }
    const Rest rest = rest_of(rest_first, ahead);
    if (state_.top().context == Context::body && blank_statement_macros(elements, rest, ahead)) return;
    if (state_.top().context == Context::body && elements.size() == 1 && elements[0].caps && elements[0].call &&
        rest_first.is(";") && arguments_hold_type(elements[0].range)) {
      // `CHECK(e, double, 1);`: a macro given a type, no expression the grammar can read, would end
      // the function and take the next ones with it.
      blank_unread({elements[0].range.start, rest_first.at + 1});
      return;
    }
    std::optional<std::size_t> kept;  // the element that stays as the declaration's type
    switch (rest) {
      case Rest::declaration:
        break;
      case Rest::declarator: {
        // A constructor needs no type: `FMT_CONSTEXPR buffer(T* p) : ptr_(p) {}` in class buffer.
        if (!state_.top().class_name.empty() && rest_first.text == state_.top().class_name) break;
        // `BOOL const x` keeps BOOL; `FMT_CONSTEXPR explicit X(...)` needs no type.
        const bool only_cv_after =
            std::all_of(last_macro.base(), elements.end(), [](const Element& e) { return e.kind == Element::Kind::cv; });
        if (!only_cv_after) break;
        kept = static_cast<std::size_t>(std::distance(elements.begin(), last_macro.base()) - 1);
        break;
      }
      case Rest::block:
        if (state_.top().context == Context::scope && state_.top().class_name.empty() && elements.size() == 1 &&
            elements[0].caps && elements[0].range.end == first.at + first.text.size()) {
          // `TOML_NAMESPACE_START {` opens a namespace: what it holds is read as declarations.
          unwrap_at_ = rest_first.at;
          break;
        }
        // `TEST_END` alone on its line, or `CHECK_TYPE(int16_t, 0)` on lines of its own, then
        // `TEST_BEGIN(test_b) {`: the lines stand for declarations of their own, and the call
        // opening the block for the function it defines, as alone.
        if (state_.top().context == Context::scope && elements.size() > 1 && elements.back().caps &&
            elements.back().call && std::all_of(elements.begin(), elements.end() - 1, [&](const Element& e) {
              return is_macro(e) && (e.alone || (e.caps && e.call && e.starts_line && e.ends_line));
            })) {
          kept = elements.size() - 1;
          break;
        }
        // `FMT_TRY {`, `__catch(...) {` in a body; at file scope `TEST(Suite, Case) {` is the
        // function it defines.
        if (state_.top().context != Context::body ||
            !std::ranges::all_of(elements, [&](const Element& e) { return is_macro(e) && e.spelled_as_macro; }))
          return;
        break;
      case Rest::other: {
        if (state_.top().context != Context::scope) return;
        // `BOOST_STATIC_ASSERT(x);`, `FMT_UNCHECKED_ITERATOR(It);` in a class: a declaration that is
        // only a macro call declares nothing a grammar can see.
        const bool one_call = elements.size() == 1 && elements[0].caps && elements[0].range.end > range_of(first).end;
        if (one_call && rest_first.is(";") && first.text != state_.top().class_name) {
          blank_unread({elements[0].range.start, rest_first.at + 1});
          return;
        }
        // `FMT_END_NAMESPACE` on the last lines of a file or a scope: nothing follows to declare.
        if (!(rest_first.kind == CTokenKind::end || rest_first.is("}")) ||
            !std::ranges::all_of(elements, [&](const Element& e) { return is_macro(e) && e.starts_line; }))
          return;
        break;
      }
    }
    for (std::size_t i = 0; i < elements.size(); ++i)
      if (is_macro(elements[i]) && kept != i) blank_unread(elements[i].range);
    if (!kept) {
      CTokens after_type = ahead_of_rest;
      for (const ByteRange& range : macros_after_type(rest_first, after_type)) blank_unread(range);
    }
  }

  // Whether one of the arguments of the macro call at `call`, or of a macro call in capitals that
  // is one of them, is a type the grammars read as such (`CHECK(e, double, 1)`,
  // `CHECK_TYPE(int16_t, 0)`, `CHECK_TYPE(WRAP(uint16_t), 0)`, `va_arg_like(ap, struct node *)`),
  // which no expression holds outside parentheses of its own.
  bool arguments_hold_type(ByteRange call) const {
    CTokens tokens(text_.substr(call.start, call.end - call.start));
    int depth = 0;
    bool inner_call = false;  // the parentheses at depth 2 are a macro call's arguments
    CToken previous;
    for (CToken token = tokens.next(); token.kind != CTokenKind::end; previous = token, token = tokens.next()) {
      if (token.is("(") && ++depth == 2) inner_call = previous.kind == CTokenKind::word && is_macro_word(previous.text);
      if (token.is(")")) --depth;
      if ((depth == 1 || (depth == 2 && inner_call)) && token.kind == CTokenKind::word &&
          (is_one_of(token.text, kPrimitiveTypes) || is_one_of(token.text, kGrammarTypeNames) || token.is("struct") ||
           token.is("union") || token.is("enum")))
        return true;
    }
    return false;
  }

  // `EXPECT_ABORT_BEGIN` alone on its line in a body, before `ASSERT_INT_ARRAY(p, p, 1);`, a call
  // or the body's end: a statement of its own, which no grammar reads without its semicolon. Such
  // a word before a declarator (`HANDLE\n  h = open();`) stays its type. `ahead` stands after the
  // rest's first token.
  bool blank_statement_macros(const std::vector<Element>& elements, Rest rest, CTokens ahead) {
    std::size_t lone = 0;
    while (lone < elements.size() && elements[lone].kind == Element::Kind::macro && elements[lone].caps &&
           elements[lone].alone)
      ++lone;
    if (lone == 0 || (lone == elements.size() && rest == Rest::declarator && !next_code(ahead).is("("))) return false;
    for (std::size_t i = 0; i < lone; ++i) blank_unread(elements[i].range);
    return true;
  }

  // `static inline void _X_ATTRIBUTE_PRINTF(1, 0)\nVErrorF(...)`: words in capitals between a
  // declaration's type and the name of the function it declares.
  static std::vector<ByteRange> macros_after_type(const CToken& first, CTokens& ahead) {
    CToken token = first;
    if (token.kind != CTokenKind::word) return {};
    if (is_one_of(token.text, kPrimitiveTypes)) {
      while (token.kind == CTokenKind::word && is_one_of(token.text, kPrimitiveTypes)) token = next_code(ahead);
    } else if (token.is("struct") || token.is("union") || token.is("enum") || token.is("class")) {
      token = next_code(ahead);
      if (token.kind != CTokenKind::word) return {};
      token = next_code(ahead);
    } else if (!is_keyword(token.text) && !is_macro_word(token.text)) {
      token = next_code(ahead);
      while (token.is("::")) {
        token = next_code(ahead);
        if (token.kind != CTokenKind::word) return {};
        token = next_code(ahead);
      }
    } else {
      return {};
    }
    while (token.is("*") || token.is("&") || (token.kind == CTokenKind::word && is_one_of(token.text, kPointerWords)))
      token = next_code(ahead);
    if (token.kind == CTokenKind::word && !is_keyword(token.text) && !is_macro_word(token.text)) {
      // `local const z_crc_t FAR crc_table[]`: what stood first was a macro in lower case (zlib's
      // `local` for static), this word is the type.
      CTokens after = ahead;
      if (const CToken next = next_code(after); next.kind == CTokenKind::word && is_macro_word(next.text)) {
        token = next;
        ahead = after;
      }
    }
    std::vector<ByteRange> macros;
    for (int budget = kMacrosAfterType; budget > 0 && token.kind == CTokenKind::word && is_macro_word(token.text);
         --budget) {
      CTokens after = ahead;
      const auto word = word_and_arguments(token, after);
      if (!word) return {};
      CToken next = word->next;
      // `void JEMALLOC_NOTHROW *je_malloc(`: the pointer is the declarator's; `FOO(int x) {` is
      // the function FOO itself.
      while (next.is("*") || next.is("&")) next = next_code(after);
      if (next.kind != CTokenKind::word || is_keyword(next.text)) return {};
      macros.push_back(word->range);
      ahead = after;
      token = next;
    }
    if (macros.empty() || token.kind != CTokenKind::word || is_keyword(token.text)) return {};
    const CToken after_name = next_code(ahead);
    // `const uch ZLIB_INTERNAL _dist_code[]`, `int FAR count = 0;`: a variable's name, never a
    // macro itself (`int __REDIRECT (fscanf, ...) __wur;`).
    const bool variable = !is_macro_spelling(token.text) &&
                          (after_name.is("[") || after_name.is("=") || after_name.is(";") || after_name.is(","));
    const bool wrapped_parameters =
        is_macro_word(after_name.text) && next_code(ahead).is("(") && next_code(ahead).is("(");
    if (!after_name.is("(") && !variable && !wrapped_parameters) return {};
    return macros;
  }

  // `f(void) __THROW __nonnull ((1));`, `void f() const FMT_NOEXCEPT {`: macros after a
  // declaration's parameters, before its end, body or a constructor's initializers.
  void after_parameters(const CToken& first) {
    const ReadingState& s = state_;
    if (s.top().context != Context::scope || s.top().parens != 0 || !s.closed_paren || s.assigned || s.type_key)
      return;
    CTokens ahead = tokens_;
    std::vector<ByteRange> macros;
    CToken token = first;
    for (int budget = kWordsAfterParameters; budget > 0 && token.kind == CTokenKind::word; --budget) {
      const bool macro = is_macro_spelling(token.text) && !is_keyword(token.text);
      if (!macro && !is_one_of(token.text, kAfterParameters)) return;
      CTokens after = ahead;
      const auto word = word_and_arguments(token, after);
      if (!word) return;
      if (macro) macros.push_back(word->range);
      ahead = after;
      token = word->next;
    }
    if (macros.empty() || !(token.is(";") || token.is("{") || token.is("=") || token.is(",") || token.is(":")))
      return;
    for (const ByteRange& range : macros) blank_unread(range);
  }

  // Whether the parentheses whose "(" is the last token read open a parameter list (`()`,
  // `(void)`, `(const char* s)`, `(T x)`) rather than a macro's arguments (`(mu)`, `(a, b)`).
  static bool look_like_parameters(CTokens ahead) {
    const CToken first = next_code(ahead);
    if (first.is(")") || is_one_of(first.text, kTypeStarts) || is_specifier(first)) return true;
    const CToken second = next_code(ahead);
    return first.kind == CTokenKind::word &&
           (second.kind == CTokenKind::word || second.is("*") || second.is("&") || second.is("::") || second.is("<"));
  }

  // `static T min BOOST_PREVENT_MACRO_SUBSTITUTION () {`: a word in capitals between the name of
  // a function and its parameters; `int num_done GUARDED_BY(mu);`: an attribute macro after the
  // name of a variable.
  void macro_after_name(const CToken& token) {
    // The word before is the name only when a type stands before it (`long min`, `null<> f`);
    // after a specifier it is the type of a function named in capitals (`inline uint32_t F(`).
    const ReadingState& s = state_;
    const CToken& type_end = s.before_previous;
    const bool after_type = type_end.is(">") || type_end.is("*") || type_end.is("&") ||
                            is_one_of(type_end.text, kPrimitiveTypes) ||
                            (type_end.kind == CTokenKind::word && !is_keyword(type_end.text) &&
                             !is_specifier(type_end) && !is_one_of(type_end.text, kAttributeWords));
    if (s.top().context != Context::scope || s.top().parens != 0 || s.tokens < 2 || s.assigned || !after_type ||
        is_keyword(s.previous.text) || is_specifier(s.previous) || is_macro_word(s.previous.text) ||
        is_one_of(s.previous.text, kPrimitiveTypes))
      return;
    CTokens ahead = tokens_;
    const CToken open = next_code(ahead);
    if (!open.is("(")) return;
    if (CTokens inside = ahead; next_code(inside).is("(")) {
      // `adler32 OF((uLong adler, uInt len));`: a macro wrapping the parameters, for compilers
      // that take none, whose inner parentheses are the parameters.
      const auto end = past_parentheses(ahead);
      if (!end) return;
      blank_unread({token.at, open.at + 1});
      blank_unread({*end - 1, *end});
      return;
    }
    const bool parameters = look_like_parameters(ahead);
    const auto end = past_parentheses(ahead);
    if (!end) return;
    const CToken after = next_code(ahead);
    if (after.is("{") || after.is(":") || is_one_of(after.text, kBeforeBody) || (parameters && after.is(";"))) {
      blank_unread(range_of(token));
    } else if (after.is(";") || after.is("=") || after.is(",")) {
      blank_unread({token.at, *end});
    }
  }

  // `static ListType Module::*getSublistAccess(GlobalVariable*) {` in class Module: no grammar
  // reads a member function returning a pointer to member, read as one returning a pointer.
  void member_pointer_type(const CToken& token) {
    const ReadingState& s = state_;
    if (s.top().class_name.empty() || s.top().context != Context::scope || s.top().parens != 0 || s.tokens < 2 ||
        s.previous.kind != CTokenKind::word || s.assigned)
      return;
    CTokens ahead = tokens_;
    if (next_code(ahead).is("*")) blank({s.previous.at, token.at + token.text.size()});
  }

  // `typedef BOOL (PASCAL *LPFN_ACCEPTEX)(SOCKET s);`: a calling convention before the name of a
  // function pointer, after which the grammar reads `BOOL (...)` as a macro's call; the "(" is
  // the token being read.
  void calling_convention() {
    const ReadingState& s = state_;
    const CToken& type_end = s.previous;
    const bool after_type = type_end.is("*") || is_one_of(type_end.text, kPrimitiveTypes) ||
                            (type_end.kind == CTokenKind::word && !is_keyword(type_end.text));
    if (s.top().context != Context::scope || s.top().parens != 0 || s.assigned || !after_type) return;
    CTokens ahead = tokens_;
    const CToken convention = next_code(ahead);
    if (convention.kind != CTokenKind::word || !is_macro_spelling(convention.text) || is_keyword(convention.text))
      return;
    if (next_code(ahead).is("*") && next_code(ahead).kind == CTokenKind::word && next_code(ahead).is(")") &&
        next_code(ahead).is("("))
      blank_unread(range_of(convention));
  }

  // `CompactionStats stats_[config::kNumLevels] GUARDED_BY(mutex_);`: an attribute macro after an
  // array's size.
  void macro_after_array(const CToken& token) {
    const ReadingState& s = state_;
    if (s.top().context != Context::scope || s.top().parens != 0 || s.assigned || s.tokens < 3) return;
    CTokens ahead = tokens_;
    if (!next_code(ahead).is("(")) return;
    const auto end = past_parentheses(ahead);
    if (!end) return;
    const CToken after = next_code(ahead);
    if (after.is(";") || after.is("=") || after.is(",")) blank_unread({token.at, *end});
  }

  // `static char *okname (error) int error; {`: the grammars read old-style parameter declarations
  // after a declarator without a pointer only; the pointers, the return type's, are blanked. The
  // "*" is the token being read.
  void old_style_pointer_definition(const CToken& star) {
    const ReadingState& s = state_;
    if (s.top().context != Context::scope || s.top().parens != 0 || s.assigned || s.tokens == 0 || s.type_key ||
        s.top().class_name.size() > 0)
      return;
    CTokens ahead = tokens_;
    std::vector<ByteRange> stars{range_of(star)};
    CToken token = next_code(ahead);
    for (; token.is("*"); token = next_code(ahead)) stars.push_back(range_of(token));
    if (token.kind != CTokenKind::word || is_keyword(token.text) || !next_code(ahead).is("(")) return;
    // The parameters' names, then the declaration of the first.
    for (int budget = kParenthesisTokens; budget > 0; --budget) {
      token = next_code(ahead);
      if (token.kind != CTokenKind::word || is_keyword(token.text)) return;
      token = next_code(ahead);
      if (token.is(")")) break;
      if (!token.is(",")) return;
    }
    const CToken next = next_code(ahead);
    if (next.kind != CTokenKind::word || is_macro_spelling(next.text) || is_one_of(next.text, kAfterParameters) ||
        (is_keyword(next.text) && !is_one_of(next.text, kTypeStarts) && !next.is("register")))
      return;
    // The declarations end where the body begins.
    CToken previous = next;
    for (int budget = kParenthesisTokens; budget > 0; --budget) {
      token = next_code(ahead);
      if (token.kind == CTokenKind::end || token.is("=") || token.is("}")) return;
      if (token.is("{")) {
        if (!previous.is(";")) return;
        break;
      }
      previous = token;
    }
    blank(stars.front());
    for (std::size_t i = 1; i < stars.size(); ++i) blank_unread(stars[i]);
  }

  // `if (unsigned(id) < unsigned(size()))`: a functional cast by a sized type opening a
  // condition, which the grammar takes for the start of a declaration there and so loses the
  // class around; without its type it is an expression in parentheses.
  void cast_opening_condition(const CToken& token) {
    constexpr std::array<std::string_view, 4> kSizedTypes = {"unsigned", "signed", "long", "short"};
    const ReadingState& s = state_;
    if (s.top().context != Context::body || !is_one_of(token.text, kSizedTypes) ||
        !(s.before_previous.is("if") || s.before_previous.is("while") || s.before_previous.is("switch")))
      return;
    CTokens ahead = tokens_;
    if (const CToken open = next_code(ahead); !open.is("(")) return;
    const CToken inside = next_code(ahead);
    if (inside.is("*") || inside.is("&") || inside.is(")")) return;
    blank_unread(range_of(token));
  }

  // `if FMT_CONSTEXPR20 (n > 0)`: a macro standing for `constexpr`, or one wrapping the condition.
  void macro_after_if(const CToken& token) {
    if (!is_macro_spelling(token.text) || is_keyword(token.text)) return;
    CTokens ahead = tokens_;
    if (next_code(ahead).is("(")) blank_unread(range_of(token));
  }

  // `class FMT_API format_error : ...`, `class FMT_SO_VISIBILITY("default") format_error`: the
  // words in capitals before the name, with their arguments.
  void class_head() {
    CTokens ahead = tokens_;
    std::vector<ByteRange> words;
    CToken token = next_code(ahead);
    for (int budget = kMacrosAfterClassKey; budget > 0 && token.kind == CTokenKind::word && is_macro_word(token.text);
         --budget) {
      CTokens after = ahead;
      const auto word = word_and_arguments(token, after);
      if (!word) return;
      if (word->next.kind != CTokenKind::word) break;  // the name itself
      words.push_back(word->range);
      ahead = after;
      token = word->next;
    }
    if (words.empty() || token.kind != CTokenKind::word || is_keyword(token.text)) return;
    const CToken next = next_code(ahead);
    if (!next.is("{") && !next.is(":") && !next.is("final") && !next.is("<")) return;
    for (const ByteRange& range : words) blank_unread(range);
  }

  // `enum type FMT_ENUM_UNDERLYING_TYPE(unsigned char) {`: a word in capitals between an enum's
  // name and its body.
  void enum_head() {
    CTokens ahead = tokens_;
    CToken token = next_code(ahead);
    if (token.is("class") || token.is("struct")) token = next_code(ahead);
    if (token.kind != CTokenKind::word || is_keyword(token.text) || is_macro_word(token.text)) return;
    token = next_code(ahead);
    if (token.kind != CTokenKind::word || !is_macro_word(token.text)) return;
    ByteRange range = range_of(token);
    CTokens after = ahead;
    if (next_code(after).is("(")) {
      const auto end = past_parentheses(after);
      if (!end) return;
      range.end = *end;
      ahead = after;
    }
    if (next_code(ahead).is("{")) blank_unread(range);
  }

  // `BINOPS` alone on its line among the entries of a table, where it stands for entries of its own.
  void initializer_word(const CToken& token) {
    if (!alone_on_line(token) || is_keyword(token.text)) return;
    if (!state_.previous.is(",") && !state_.previous.is("{")) return;
    CTokens ahead = tokens_;
    const CToken next = next_code(ahead);
    if (next.kind != CTokenKind::word && next.kind != CTokenKind::literal && next.kind != CTokenKind::number &&
        !next.is("{"))
      return;
    blank_unread(range_of(token));
  }

  // ---- directives

  void directive(const CToken& token) {
    const std::string_view name = c_directive_name(token.text);
    if (name == "if" || name == "ifdef" || name == "ifndef") {
      open_group(token);
    } else if (name == "elif" || name == "else" || name == "elifdef" || name == "elifndef") {
      next_branch(token);
    } else if (name == "endif") {
      close_group(token);
    } else if (state_.top().context == Context::init || state_.top().parens > 0) {
      // No grammar reads a #define or #include among a table's entries or a call's arguments.
      blank(range_of(token));
    } else {
      blank_continued_comments(token);
    }
  }

  void open_group(const CToken& token) {
    Group group;
    group.at_open = state_;
    group.directives.push_back(range_of(token));
    group.branch_tokens = tokens_read_;
    const Level& level = state_.top();
    group.in_body = level.context == Context::body && level.parens == 0;
    group.in_scope = level.context == Context::scope && level.parens == 0;
    group.inside_declaration = !state_.at_start;
    group.inside_parameter = level.parens > 0 && !state_.previous.is("(") && !state_.previous.is(",");
    const std::string_view name = c_directive_name(token.text);
    std::string_view condition = token.text.substr(token.text.find(name) + name.size());
    condition = condition.substr(std::min(condition.find_first_not_of(" \t"), condition.size()));
    group.dead = condition.starts_with("0") && (condition.size() == 1 || !utils::is_ascii_word_char(condition[1]));
    groups_.push_back(std::move(group));
  }

  void end_branch(Group& group) {
    const ReadingState& now = state_;
    const ReadingState& open = group.at_open;
    if (now.levels.size() != open.levels.size() || now.top().parens != open.top().parens) group.unbalanced = true;
    for (std::size_t i = open.levels.size(); i < now.levels.size(); ++i)
      if (now.levels[i].context == Context::body) group.opens_body = true;
    const bool read_any = tokens_read_ > group.branch_tokens;
    const CToken& last = now.previous;
    if (read_any && !last.is(";") && !last.is("}") && !last.is("{") && !last.is(",") && !last.is(":"))
      group.ends_inside = true;
    const std::size_t branch = group.branches++;
    if (branch == 0) {
      group.after_kept = now;
      group.first_ends_declarations = read_any && last.is(";");
    } else if (group.first_ends_declarations && group.kept == 0 && read_any && last.is(")")) {
      group.kept = branch;
      group.after_kept = now;
    }
  }

  void next_branch(const CToken& token) {
    if (groups_.empty()) return;
    Group& group = groups_.back();
    end_branch(group);
    state_ = group.at_open;
    group.branch_tokens = tokens_read_;
    group.directives.push_back(range_of(token));
  }

  void close_group(const CToken& token) {
    if (groups_.empty()) return;
    Group group = std::move(groups_.back());
    groups_.pop_back();
    end_branch(group);
    group.directives.push_back(range_of(token));
    CTokens ahead = tokens_;
    const CToken next = next_code(ahead);
    const bool body_follows = next.is("{");
    const bool splits_parameter = group.inside_parameter || (group.at_open.top().parens > 0 && !next.is(")") && !next.is(","));
    const bool read_as_first =
        !group.dead && (splits_parameter || (group.in_body && (group.unbalanced || group.ends_inside)) ||
                        (group.in_scope && (group.inside_declaration || (group.ends_inside && body_follows) ||
                                            (group.unbalanced && group.opens_body))));
    if (read_as_first) {
      if (!(group.in_scope && body_follows)) group.kept = 0;
      for (std::size_t i = 0; i + 1 < group.directives.size(); ++i) {
        blank(group.directives[i]);
        if (i != group.kept) blank({group.directives[i].end, group.directives[i + 1].start});
      }
      blank(group.directives.back());
    }
    if (group.branches > 1) state_ = std::move(*group.after_kept);
  }

  // Block comments inside a directive continued over several lines, which the grammars read as
  // the directive's end.
  void blank_continued_comments(const CToken& token) {
    const std::string_view text = token.text;
    if (text.find('\n') == std::string_view::npos) return;
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
      const char c = text[at];
      if (c == '"' || c == '\'') {
        for (++at; at < text.size() && text[at] != c && text[at] != '\n'; at += text[at] == '\\' ? 2 : 1) {
        }
      } else if (c == '/' && text[at + 1] == '*') {
        const std::size_t end = text.find("*/", at + 2);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end + 2;
        blank({token.at + at, token.at + stop});
        at = stop - 1;
      } else if (c == '/' && text[at + 1] == '/') {
        return;
      }
    }
  }

  void blank(ByteRange range) {
    if (range.start < range.end) blanks_.push_back(range);
  }

  // Blanks text not read yet, whose tokens the reading then passes over as the grammar will.
  void blank_unread(ByteRange range) {
    blank(range);
    unread_.push_back(range);
  }

  bool skipped(const CToken& token) {
    while (!unread_.empty() && unread_.front().end <= token.at) unread_.erase(unread_.begin());
    return std::ranges::any_of(unread_, [&](const ByteRange& r) { return r.start <= token.at && token.at < r.end; });
  }

  std::string_view text_;
  CTokens tokens_;
  ReadingState state_;
  std::vector<Group> groups_;
  std::vector<ByteRange> blanks_;
  std::vector<ByteRange> unread_;  // blanked ahead of the reading, in order
  std::size_t tokens_read_ = 0;
  std::size_t unwrap_at_ = std::string_view::npos;  // the `{` of a namespace a macro opens
};

}  // namespace

std::optional<std::string> c_family_parse_text(std::string_view text) {
  const std::vector<ByteRange> blanks = Reader(text).run();
  if (blanks.empty()) return std::nullopt;
  return blank_ranges(text, blanks);
}

}  // namespace larkspindle::parser
