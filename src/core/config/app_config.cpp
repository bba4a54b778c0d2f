#include "core/config/app_config.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <spanstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::config {

std::string default_db_url() { return "sqlite://larkspindle.db"; }
std::string default_output_format() { return "json"; }

namespace {

using Texts = std::vector<std::string>;
using OptPath = std::optional<std::filesystem::path>;
using Overrides = std::unordered_map<std::string, LanguageConfig>;

// ---------------------------------------------------------------------------------------------
// The document as a tree. yaml-cpp's own Node cannot tell `key:` from `key: ~` and keeps only the
// last of two equal keys, so the tree is built from the parser's events instead.

struct Node {
  enum class Type { Empty, Null, Scalar, Sequence, Mapping };
  // What a scalar's tag says of it, all the reader asks; a file may hold millions of nodes, so no
  // tag text is kept.
  enum class Tag : std::uint8_t {
    plain,    // "?": untagged and unquoted, read by its form
    boolean,  // tag:yaml.org,2002:bool
    integer,  // tag:yaml.org,2002:int
    other,    // "!" (quoted or block) or any other tag
  };
  Type type = Type::Empty;
  Tag tag = Tag::other;
  YAML::Mark mark;
  std::string value;  // scalar text
  // A sequence's items; a mapping's keys and values, each key followed by its value.
  std::vector<std::shared_ptr<const Node>> children;

  // A mapping's entries, as (key, value) pairs in document order.
  auto entries() const {
    return std::views::iota(std::size_t{0}, children.size() / 2) | std::views::transform([this](std::size_t i) {
             return std::pair<const std::shared_ptr<const Node>&, const std::shared_ptr<const Node>&>(
                 children[2 * i], children[2 * i + 1]);
           });
  }
};
using NodePtr = std::shared_ptr<const Node>;

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Thrown by the event handler, caught in from_yaml.
struct TreeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool is_null_word(std::string_view word) { return word == "~" || word == "null" || word == "Null" || word == "NULL"; }

// yaml-cpp reads the escapes \N and \_ as the single bytes 0x85 and 0xA0, where YAML means the
// characters U+0085 and U+00A0. In a text read from UTF-8 those are the only bytes that are not
// UTF-8, so each byte that is not is the character of its value.
std::string escaped_bytes_as_characters(std::string_view value) {
  std::string out;
  utils::for_each_char(value, [&](char32_t c, std::size_t start, std::size_t end) {
    const std::string_view read = value.substr(start, end - start);
    // A byte that is not UTF-8 reads as a U+FFFD one byte long.
    out += c == 0xFFFD && read.size() == 1 ? utils::latin1_to_utf8(read) : std::string(read);
    return true;
  });
  return out;
}

// Where the node whose mark is at `pos` begins: past its anchor and tag, and the blanks, line
// breaks and comments around them.
std::size_t past_properties(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos;
    } else if (c == '#' || c == '&' || c == '!') {
      pos = std::min(text.size(), text.find_first_of(c == '#' ? "\n" : " \t\r\n", pos));
    } else {
      break;
    }
  }
  return pos;
}

// Whether the quoted text opened at `open` is closed before the input ends: a double-quoted one by
// a quote no backslash escapes, a single-quoted one by a quote that is not doubled.
bool quote_closes(std::string_view text, std::size_t open) {
  const char quote = text[open];
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (quote == '"' || i + 1 == text.size() || text[i + 1] != '\'') return true;
      ++i;
    }
  }
  return false;
}

// Builds the tree of one document. Aliases share the anchored node (no copy), so nested aliases
// cannot blow the tree up.
class TreeBuilder final : public YAML::EventHandler {
 public:
  // `text` as the parser reads it; the parser's marks do not count a byte-order mark.
  explicit TreeBuilder(std::string_view text) : text_(text.starts_with(kByteOrderMark) ? text.substr(3) : text) {}

  NodePtr root() const { return root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override { settle_null(nullptr); }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    settle_null(&mark);
    auto node = std::make_shared<Node>();
    // The parser reports an empty value at the mark of whatever follows it. A null written out is
    // a null word at the mark that no later event shares.
    node->type = null_word_at(mark) ? Node::Type::Null : Node::Type::Empty;
    node->mark = mark;
    if (node->type == Node::Type::Null) pending_null_ = node;
    add(node, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    settle_null(&mark);
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw TreeError(located("recursive alias", mark));
    add(found->second, YAML::NullAnchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    settle_null(&mark);
    refuse_unclosed_quote(mark);
    auto node = std::make_shared<Node>();
    node->type = tag == kNullTag ? Node::Type::Null : Node::Type::Scalar;
    node->mark = mark;
    node->tag = tag == "?"                        ? Node::Tag::plain
                : tag == "tag:yaml.org,2002:bool" ? Node::Tag::boolean
                : tag == "tag:yaml.org,2002:int"  ? Node::Tag::integer
                                                  : Node::Tag::other;
    node->value = utils::is_valid_utf8(value) ? value : escaped_bytes_as_characters(value);
    add(node, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(Node::Type::Sequence, mark, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(Node::Type::Mapping, mark, anchor);
  }
  void OnMapEnd() override { close(); }

  static std::string located(std::string_view problem, const YAML::Mark& mark) {
    return fmt::format("{} at line {} column {}", problem, mark.line + 1, mark.column + 1);
  }

 private:
  struct Open {
    std::shared_ptr<Node> node;
    YAML::anchor_t anchor;
  };

  // yaml-cpp takes a quoted text that the input ends in after a line break as closed.
  void refuse_unclosed_quote(const YAML::Mark& mark) const {
    if (mark.pos < 0) return;
    const std::size_t start = past_properties(text_, static_cast<std::size_t>(mark.pos));
    if (start == text_.size() || (text_[start] != '"' && text_[start] != '\'') || quote_closes(text_, start)) return;
    const std::size_t line_start = text_.rfind('\n', start) + 1;  // 0 on the first line
    YAML::Mark quote;
    quote.pos = static_cast<int>(start);
    quote.line = static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    quote.column = static_cast<int>(start - line_start);
    throw TreeError(located("unclosed quote", quote));
  }

  bool null_word_at(const YAML::Mark& mark) const {
    if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= text_.size()) return false;
    const std::string_view rest = text_.substr(static_cast<std::size_t>(mark.pos));
    const std::size_t end = rest.find_first_of(" \t\r\n,]}:#");
    return is_null_word(rest.substr(0, end));
  }

  // A null word whose mark the next event shares was the next node, not the value.
  void settle_null(const YAML::Mark* next) {
    if (pending_null_ && next && next->pos == pending_null_->mark.pos) pending_null_->type = Node::Type::Empty;
    pending_null_.reset();
  }

  void open(Node::Type type, const YAML::Mark& mark, YAML::anchor_t anchor) {
    settle_null(&mark);
    auto node = std::make_shared<Node>();
    node->type = type;
    node->mark = mark;
    stack_.push_back({node, anchor});
  }

  void close() {
    Open done = std::move(stack_.back());
    stack_.pop_back();
    add(done.node, done.anchor);
  }

  void add(const NodePtr& node, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = node;
    if (stack_.empty()) {
      root_ = node;
      return;
    }
    // A mapping's events come key, value, key, value.
    stack_.back().node->children.push_back(node);
  }

  std::string_view text_;
  std::vector<Open> stack_;
  std::unordered_map<YAML::anchor_t, NodePtr> anchors_;
  std::shared_ptr<Node> pending_null_;
  NodePtr root_;
};

// ---------------------------------------------------------------------------------------------
// Field tables: one per record, in declaration order. Reader and writer both walk them.

template <class R>
using Member = std::variant<bool R::*, std::uint32_t R::*, std::uint64_t R::*, std::string R::*, OptPath R::*,
                            Texts R::*, Overrides R::*, DatabaseConfig R::*, ProcessingConfig R::*, AnalysisConfig R::*,
                            ParserConfig R::*, LoggingConfig R::*, OutputConfig R::*>;

template <class R>
struct Field {
  std::string_view key;
  Member<R> member;
};

template <class R>
struct Record;

#define LS_FIELD(R, name) \
  Field<R> { #name, &R::name }

template <>
struct Record<AppConfig> {
  static constexpr std::string_view name = "AppConfig";
  static inline const std::vector<Field<AppConfig>> fields{
      LS_FIELD(AppConfig, database), LS_FIELD(AppConfig, processing), LS_FIELD(AppConfig, analysis),
      LS_FIELD(AppConfig, parser),   LS_FIELD(AppConfig, logging),    LS_FIELD(AppConfig, output)};
};
template <>
struct Record<DatabaseConfig> {
  static constexpr std::string_view name = "DatabaseConfig";
  static inline const std::vector<Field<DatabaseConfig>> fields{LS_FIELD(DatabaseConfig, url),
                                                                LS_FIELD(DatabaseConfig, pool_size)};
};
template <>
struct Record<ProcessingConfig> {
  static constexpr std::string_view name = "ProcessingConfig";
  static inline const std::vector<Field<ProcessingConfig>> fields{LS_FIELD(ProcessingConfig, max_file_size)};
};
template <>
struct Record<AnalysisConfig> {
  static constexpr std::string_view name = "AnalysisConfig";
  static inline const std::vector<Field<AnalysisConfig>> fields{
      LS_FIELD(AnalysisConfig, enable_embeddings),  LS_FIELD(AnalysisConfig, embedding_model),
      LS_FIELD(AnalysisConfig, detect_dead_code),   LS_FIELD(AnalysisConfig, analyze_complexity),
      LS_FIELD(AnalysisConfig, detect_code_smells), LS_FIELD(AnalysisConfig, analyze_cross_file)};
};
template <>
struct Record<ParserConfig> {
  static constexpr std::string_view name = "ParserConfig";
  static inline const std::vector<Field<ParserConfig>> fields{LS_FIELD(ParserConfig, error_recovery),
                                                              LS_FIELD(ParserConfig, language_overrides)};
};
template <>
struct Record<LanguageConfig> {
  static constexpr std::string_view name = "LanguageConfig";
  static inline const std::vector<Field<LanguageConfig>> fields{
      LS_FIELD(LanguageConfig, function_nodes),      LS_FIELD(LanguageConfig, class_nodes),
      LS_FIELD(LanguageConfig, enum_nodes),          LS_FIELD(LanguageConfig, interface_nodes),
      LS_FIELD(LanguageConfig, generic_nodes),       LS_FIELD(LanguageConfig, async_nodes),
      LS_FIELD(LanguageConfig, pattern_nodes),       LS_FIELD(LanguageConfig, annotation_nodes),
      LS_FIELD(LanguageConfig, documentation_nodes), LS_FIELD(LanguageConfig, import_nodes),
      LS_FIELD(LanguageConfig, inheritance_nodes),   LS_FIELD(LanguageConfig, implementation_nodes),
      LS_FIELD(LanguageConfig, call_nodes),          LS_FIELD(LanguageConfig, type_reference_nodes),
      LS_FIELD(LanguageConfig, error_recovery),      LS_FIELD(LanguageConfig, max_recursion_depth)};
};
template <>
struct Record<LoggingConfig> {
  static constexpr std::string_view name = "LoggingConfig";
  static inline const std::vector<Field<LoggingConfig>> fields{
      LS_FIELD(LoggingConfig, level), LS_FIELD(LoggingConfig, log_file),    LS_FIELD(LoggingConfig, console),
      LS_FIELD(LoggingConfig, file),  LS_FIELD(LoggingConfig, secure_mode), LS_FIELD(LoggingConfig, sanitize_paths)};
};
template <>
struct Record<OutputConfig> {
  static constexpr std::string_view name = "OutputConfig";
  static inline const std::vector<Field<OutputConfig>> fields{
      LS_FIELD(OutputConfig, format), LS_FIELD(OutputConfig, verbose), LS_FIELD(OutputConfig, output_dir),
      LS_FIELD(OutputConfig, colored)};
};

#undef LS_FIELD

template <class T>
concept IsRecord = requires {
  Record<T>::name;
};

// ---------------------------------------------------------------------------------------------
// Reading

using Status = std::optional<YamlError>;  // nullopt: fine

bool is_plain(const Node& n) { return n.type == Node::Type::Scalar && n.tag == Node::Tag::plain; }

std::optional<bool> bool_word(std::string_view v) {
  if (v == "true" || v == "True" || v == "TRUE") return true;
  if (v == "false" || v == "False" || v == "FALSE") return false;
  return std::nullopt;
}

// Whole numbers as YAML's core schema writes them: decimal with an optional sign, 0x and 0o.
struct Integer {
  bool negative = false;
  bool overflow = false;
  std::uint64_t magnitude = 0;
};
std::optional<Integer> integer_of(std::string_view v) {
  Integer out;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    out.negative = v[0] == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'o')) {
    base = v[1] == 'x' ? 16 : 8;
    v.remove_prefix(2);
  }
  if (v.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out.magnitude, base);
  if (end != v.data() + v.size()) return std::nullopt;
  out.overflow = ec == std::errc::result_out_of_range;
  return out;
}

bool looks_like_float(std::string_view v) {
  if (v == ".inf" || v == "-.inf" || v == "+.inf" || v == ".nan" || v == ".NaN" || v == ".Inf") return true;
  double d = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  return ec == std::errc() && end == v.data() + v.size();
}

std::string describe(const Node& n) {
  switch (n.type) {
    case Node::Type::Empty:
    case Node::Type::Null:
      return "null";
    case Node::Type::Sequence:
      return "sequence";
    case Node::Type::Mapping:
      return "map";
    case Node::Type::Scalar:
      break;
  }
  const std::string shown = utils::shown_value(n.value);
  if (is_plain(n)) {
    if (bool_word(n.value)) return fmt::format("boolean `{}`", shown);
    if (integer_of(n.value)) return fmt::format("integer `{}`", shown);
    if (looks_like_float(n.value)) return fmt::format("floating point `{}`", shown);
  }
  return fmt::format("string \"{}\"", shown);
}

class Reader {
 public:
  explicit Reader(std::vector<UnknownKey>* unknown) : unknown_(unknown) {}

  template <IsRecord R>
  Status read(R& out, const Node& node) {
    if (node.type == Node::Type::Empty) return std::nullopt;  // `section:` alone: all defaults
    if (node.type != Node::Type::Mapping)
      return fail(node, fmt::format("invalid type: {}, expected struct {}", describe(node), Record<R>::name));
    std::vector<bool> seen(Record<R>::fields.size(), false);
    for (const auto& [key, value] : node.entries()) {
      if (key->type != Node::Type::Scalar)
        return fail(*key, fmt::format("invalid type: {}, expected field identifier", describe(*key)));
      const auto field = std::ranges::find(Record<R>::fields, key->value, &Field<R>::key);
      if (field == Record<R>::fields.end()) {
        skipped<R>(key->value);
        continue;
      }
      const auto i = static_cast<std::size_t>(field - Record<R>::fields.begin());
      if (seen[i]) return fail(*key, fmt::format("duplicate field `{}`", field->key));
      seen[i] = true;
      path_.push_back(std::string(field->key));
      Status status = std::visit([&](auto member) { return read(out.*member, *value); }, field->member);
      path_.pop_back();
      if (status) return status;
    }
    return std::nullopt;
  }

  Status read(bool& out, const Node& node) {
    const bool tagged = node.type == Node::Type::Scalar && node.tag == Node::Tag::boolean;
    if (is_plain(node) || tagged) {
      if (auto word = bool_word(node.value)) {
        out = *word;
        return std::nullopt;
      }
    }
    return fail(node, fmt::format("invalid type: {}, expected a boolean", describe(node)));
  }

  Status read(std::uint32_t& out, const Node& node) { return read_unsigned(out, node, "u32"); }
  Status read(std::uint64_t& out, const Node& node) { return read_unsigned(out, node, "u64"); }

  Status read(std::string& out, const Node& node) {
    if (node.type == Node::Type::Empty) {
      out.clear();
      return std::nullopt;
    }
    if (node.type != Node::Type::Scalar)
      return fail(node, fmt::format("invalid type: {}, expected a string", describe(node)));
    out = node.value;
    return std::nullopt;
  }

  Status read(OptPath& out, const Node& node) {
    if (node.type == Node::Type::Empty || node.type == Node::Type::Null) {
      out.reset();
      return std::nullopt;
    }
    if (node.type != Node::Type::Scalar)
      return fail(node, fmt::format("invalid type: {}, expected a path", describe(node)));
    out = std::filesystem::path(node.value);
    return std::nullopt;
  }

  Status read(Texts& out, const Node& node) {
    out.clear();
    if (node.type == Node::Type::Empty) return std::nullopt;
    if (node.type != Node::Type::Sequence)
      return fail(node, fmt::format("invalid type: {}, expected a sequence", describe(node)));
    for (const NodePtr& item : node.children) {
      if (Status status = read(out.emplace_back(), *item)) return status;
    }
    return std::nullopt;
  }

  Status read(Overrides& out, const Node& node) {
    out.clear();
    if (node.type == Node::Type::Empty) return std::nullopt;
    if (node.type != Node::Type::Mapping)
      return fail(node, fmt::format("invalid type: {}, expected a map", describe(node)));
    for (const auto& [key, value] : node.entries()) {
      std::string language;
      if (Status status = read(language, *key)) return status;
      path_.push_back(language);
      LanguageConfig entry;
      Status status = read(entry, *value);
      path_.pop_back();
      if (status) return status;
      out.insert_or_assign(std::move(language), std::move(entry));  // a later entry replaces
    }
    return std::nullopt;
  }

 private:
  template <class U>
  Status read_unsigned(U& out, const Node& node, std::string_view width) {
    const bool tagged = node.type == Node::Type::Scalar && node.tag == Node::Tag::integer;
    if (is_plain(node) || tagged) {
      if (auto number = integer_of(node.value)) {
        if ((number->negative && number->magnitude != 0) || number->overflow ||
            number->magnitude > std::numeric_limits<U>::max())
          return fail(node,
                      fmt::format("invalid value: integer `{}`, expected {}", utils::shown_value(node.value), width));
        out = static_cast<U>(number->magnitude);
        return std::nullopt;
      }
    }
    return fail(node, fmt::format("invalid type: {}, expected {}", describe(node), width));
  }

  template <IsRecord R>
  void skipped(std::string_view key) {
    if (unknown_ == nullptr) return;
    std::string place;
    for (const std::string& part : path_) place += part + ".";
    place += key;
    const auto nearest = std::ranges::min(Record<R>::fields, {},
                                          [&](const Field<R>& field) { return utils::edit_distance(key, field.key); });
    unknown_->push_back({std::move(place), std::string(nearest.key)});
  }

  Status fail(const Node& node, std::string_view problem) const {
    std::string where;
    for (const std::string& part : path_) where += (where.empty() ? "" : ".") + part;
    const std::string text = TreeBuilder::located(problem, node.mark);
    return YamlError{where.empty() ? text : fmt::format("{}: {}", where, text)};
  }

  std::vector<std::string> path_;
  std::vector<UnknownKey>* unknown_;
};

// Keeps the first of each place listed more than once (a key repeated in one record, a record read
// twice under one name), in linear time.
void keep_first_of_each(std::vector<UnknownKey>& unknown) {
  std::vector<bool> repeated(unknown.size());
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(unknown.size());
    for (std::size_t i = 0; i < unknown.size(); ++i) repeated[i] = !seen.insert(unknown[i].path).second;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    if (repeated[i]) continue;
    if (kept != i) unknown[kept] = std::move(unknown[i]);
    ++kept;
  }
  unknown.resize(kept);
}

// ---------------------------------------------------------------------------------------------
// Writing

// True when `text` reads back as the same string when written plain, by any YAML 1.1 or 1.2
// reader: no indicator up front, nothing a resolver would take for a null, boolean or number.
bool plain_safe(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`=<").find(text.front()) != std::string_view::npos) return false;
  if (std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  if (text.front() == '.' || text.front() == '+') return false;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return false;
  if (text.find_first_of(",[]{}") != std::string_view::npos) return false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || u >= 0x80) return false;  // controls; non-ASCII is quoted to be safe
  }
  std::string lower;
  for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::vector<std::string_view> resolvable{"~",  "null", "true", "false", "yes",
                                                        "no", "on",   "off",  "y",     "n"};
  for (const std::string_view word : resolvable)
    if (lower == word) return false;
  return true;
}

std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  std::int64_t i = 0;
  const auto n = static_cast<std::int64_t>(text.size());
  while (i < n) {
    const std::int64_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, n, c);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    // Controls, C1, the YAML 1.1 line breaks and the byte order mark are escaped.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0xfeff) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out + "\"";
}

// A literal block keeps multi-line texts readable; texts it cannot carry exactly go quoted.
bool literal_safe(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return false;
  if (text.front() == ' ' || text.front() == '\n' || text.back() == ' ') return false;
  if (text.find(" \n") != std::string_view::npos) return false;
  std::int64_t i = 0;
  const auto n = static_cast<std::int64_t>(text.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, n, c);
    if ((c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0xfeff)
      return false;
  }
  return true;
}

class Writer {
 public:
  template <IsRecord R>
  Status write(const R& record, int indent) {
    for (const Field<R>& field : Record<R>::fields) {
      out_ += std::string(static_cast<std::size_t>(indent), ' ');
      out_ += field.key;
      out_ += ':';
      const std::string_view key = field.key;
      Status status = std::visit([&](auto member) { return value(record.*member, indent, key); }, field.member);
      if (status) return status;
    }
    return std::nullopt;
  }

  std::string take() { return std::move(out_); }

 private:
  template <IsRecord R>
  Status value(const R& record, int indent, std::string_view) {
    out_ += '\n';
    return write(record, indent + 2);
  }
  Status value(bool v, int, std::string_view) {
    out_ += v ? " true\n" : " false\n";
    return std::nullopt;
  }
  Status value(std::uint32_t v, int, std::string_view) { return number(v); }
  Status value(std::uint64_t v, int, std::string_view) { return number(v); }
  Status value(const std::string& v, int indent, std::string_view key) {
    if (!utils::is_valid_utf8(v)) return YamlError{fmt::format("{}: text is not valid UTF-8", key)};
    out_ += ' ';
    scalar(v, indent);
    return std::nullopt;
  }
  Status value(const OptPath& v, int indent, std::string_view key) {
    if (!v) {
      out_ += " null\n";
      return std::nullopt;
    }
    if (!utils::is_valid_utf8(v->native()))
      return YamlError{fmt::format("{}: path contains invalid UTF-8 characters", key)};
    return value(v->native(), indent, key);
  }
  Status value(const Texts& v, int indent, std::string_view key) {
    if (v.empty()) {
      out_ += " []\n";
      return std::nullopt;
    }
    out_ += '\n';
    for (const std::string& item : v) {
      if (!utils::is_valid_utf8(item)) return YamlError{fmt::format("{}: text is not valid UTF-8", key)};
      out_ += std::string(static_cast<std::size_t>(indent), ' ') + "- ";
      scalar(item, indent);
    }
    return std::nullopt;
  }
  Status value(const Overrides& v, int indent, std::string_view key) {
    if (v.empty()) {
      out_ += " {}\n";
      return std::nullopt;
    }
    out_ += '\n';
    for (const auto& [language, entry] : v) {
      if (!utils::is_valid_utf8(language)) return YamlError{fmt::format("{}: text is not valid UTF-8", key)};
      const std::string margin(static_cast<std::size_t>(indent + 2), ' ');
      const std::string name = plain_safe(language) ? language : double_quoted(language);
      // YAML bounds an implicit key at 1024 characters; a longer one goes after "? " on a line of its own.
      if (name.size() > 1024) {
        out_ += margin + "? " + name + "\n" + margin + ":\n";
      } else {
        out_ += margin + name + ":\n";
      }
      if (Status status = write(entry, indent + 4)) return status;
    }
    return std::nullopt;
  }

  Status number(std::uint64_t v) {
    out_ += fmt::format(" {}\n", v);
    return std::nullopt;
  }

  // A text value after "key: " or "- " at `indent`.
  void scalar(std::string_view text, int indent) {
    if (plain_safe(text)) {
      out_ += text;
      out_ += '\n';
      return;
    }
    if (!literal_safe(text)) {
      out_ += double_quoted(text);
      out_ += '\n';
      return;
    }
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    out_ += trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n";
    const std::string margin(static_cast<std::size_t>(indent + 2), ' ');
    std::string_view body = text.substr(0, text.size() - trailing);
    for (std::size_t start = 0;;) {
      const std::size_t end = body.find('\n', start);
      const std::string_view line = body.substr(start, end == std::string_view::npos ? end : end - start);
      if (!line.empty()) out_ += margin;
      out_ += line;
      out_ += '\n';
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    for (std::size_t i = 1; i < trailing; ++i) out_ += '\n';
  }

  std::string out_;
};

// YAML's printable characters: tab, line feed, carriage return, U+0020 to U+007E, U+0085, U+00A0
// to U+D7FF, U+E000 to U+FFFD and from U+10000 on.
bool yaml_printable(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The error for the first character of `text` (valid UTF-8) YAML does not allow, with its line and
// column (counted in bytes from 1).
std::optional<YamlError> first_non_printable(std::string_view text) {
  std::optional<YamlError> found;
  std::size_t line = 1;
  std::size_t line_start = 0;
  utils::for_each_char(text, [&](char32_t c, std::size_t start, std::size_t end) {
    if (c == '\n') {
      ++line;
      line_start = end;
    }
    if (yaml_printable(c)) return true;
    const std::string what = c == 0 ? "NUL byte" : fmt::format("non-printable character U+{:04X}", static_cast<std::uint32_t>(c));
    found = YamlError{fmt::format("{} in input at line {} column {}", what, line, start - line_start + 1)};
    return false;
  });
  return found;
}

}  // namespace

YamlResult<std::string> AppConfig::to_yaml() const {
  Writer writer;
  if (Status status = writer.write(*this, 0)) return std::unexpected(std::move(*status));
  return writer.take();
}

YamlResult<AppConfig> AppConfig::from_yaml(std::string_view text, std::vector<UnknownKey>* unknown) {
  if (!utils::is_valid_utf8(text)) return std::unexpected(YamlError{"input is not valid UTF-8"});
  // YAML allows only printable characters in a stream (a double-quoted text names others by
  // escapes), and yaml-cpp reads others as bytes they are not (not always UTF-8) instead of
  // failing: the text would read as something it does not say, or not write back at all.
  if (auto refused = first_non_printable(text)) return std::unexpected(std::move(*refused));
  NodePtr root;
  try {
    std::ispanstream stream{std::span<const char>(text.data(), text.size())};  // read in place, not copied
    YAML::Parser parser(stream);
    TreeBuilder first(text);
    if (!parser.HandleNextDocument(first)) return AppConfig{};
    root = first.root();
    TreeBuilder second(text);
    if (parser.HandleNextDocument(second))
      return std::unexpected(YamlError{"deserializing from YAML containing more than one document is not supported"});
  } catch (const YAML::Exception& e) {
    return std::unexpected(YamlError{TreeBuilder::located(e.msg, e.mark)});
  } catch (const TreeError& e) {
    return std::unexpected(YamlError{e.what()});
  }
  AppConfig config;
  if (!root || root->type == Node::Type::Empty) return config;
  Reader reader(unknown);
  if (Status status = reader.read(config, *root)) return std::unexpected(std::move(*status));
  // Without the tree beside it: a file may hold millions of unknown keys.
  root.reset();
  if (unknown != nullptr) keep_first_of_each(*unknown);
  return config;
}

}  // namespace larkspindle::config
