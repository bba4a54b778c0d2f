#include "core/parser/relations/left_out_lines.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <iterator>
#include <unordered_set>

#include "core/model/language_rules.hpp"
#include "core/parser/relations/syntax.hpp"
#include "core/utils/one_of.hpp"

namespace larkspindle::parser {

using relations::field_child;
using relations::node_text;
using relations::node_type;
using utils::is_one_of;

namespace {

// What Linux's compilers define for every file.
constexpr std::array<std::string_view, 11> kDefinedOnLinux = {
    "__linux__", "__linux", "linux",    "__gnu_linux__", "__unix__",       "__unix",
    "unix",      "__ELF__", "__GNUC__", "__STDC__",      "__STDC_HOSTED__"};

// Defined by one build on Linux and not another: the language a header is compiled as, the
// compiler, the machine, a release or debug build.
constexpr std::array<std::string_view, 12> kUndecided = {"__cplusplus", "__OBJC__", "__clang__", "__x86_64__",
                                                         "__aarch64__", "__i386__", "__arm__",   "__riscv",
                                                         "__powerpc__", "NDEBUG",   "DEBUG",     "_DEBUG"};

// Conditionals nest no deeper than this; a deeper one is kept whole.
constexpr int kMaxDepth = 64;

enum class Truth : std::uint8_t { no, yes, unknown };

Truth negated(Truth t) { return t == Truth::unknown ? t : t == Truth::yes ? Truth::no : Truth::yes; }

// The nodes a file's definitions stand in, at its top level: what a conditional, a namespace or
// an extern "C" block holds.
bool holds_definitions(std::string_view type) {
  return is_one_of(type, {"translation_unit", "linkage_specification", "namespace_definition", "declaration_list"});
}

bool is_conditional(std::string_view type) { return is_one_of(type, {"preproc_if", "preproc_ifdef"}); }

class Reader {
 public:
  explicit Reader(std::string_view source) : source_(source) {}

  // The macros the file defines, read before any condition is.
  void read_definitions(TSNode node, int depth) {
    if (depth > kMaxDepth) return;
    for (std::uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
      const TSNode child = ts_node_named_child(node, i);
      const std::string_view type = node_type(child);
      if (type == "preproc_def" || type == "preproc_function_def") {
        defined_.insert(text(field_child(child, "name")));
      } else if (holds_definitions(type) || type.starts_with("preproc_")) {
        read_definitions(child, depth + 1);
      }
    }
  }

  void read_branches(TSNode node, int depth) {
    if (depth > kMaxDepth) return;
    for (std::uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i) {
      const TSNode child = ts_node_named_child(node, i);
      const std::string_view type = node_type(child);
      if (is_conditional(type))
        read_conditional(child, depth + 1);
      else if (holds_definitions(type))
        read_branches(child, depth + 1);
    }
  }

  LeftOutLines take() { return std::move(out_); }

 private:
  // A null node (a tree mended around an error) has no text.
  std::string_view text(TSNode node) const {
    return ts_node_is_null(node) ? std::string_view() : node_text(node, source_);
  }

  Truth defined(std::string_view name) const {
    if (name.empty() || is_one_of(name, kUndecided) || defined_.contains(name)) return Truth::unknown;
    return is_one_of(name, kDefinedOnLinux) ? Truth::yes : Truth::no;
  }

  // Only what a build without flags decides; an identifier stands for its value, 0 when undefined
  // and nonzero for the compiler's own.
  Truth value(TSNode node, int depth) const {
    if (ts_node_is_null(node) || depth > kMaxDepth) return Truth::unknown;
    const std::string_view type = node_type(node);
    if (type == "identifier") return defined(text(node));
    if (type == "preproc_defined") return defined(text(ts_node_named_child(node, 0)));
    if (type == "number_literal") {
      std::string_view digits = text(node);
      while (!digits.empty() && is_one_of(digits.substr(digits.size() - 1), {"u", "U", "l", "L"}))
        digits.remove_suffix(1);
      if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
      if (digits.empty() ||
          !std::ranges::all_of(digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return Truth::unknown;
      return std::ranges::all_of(digits, [](char c) { return c == '0'; }) ? Truth::no : Truth::yes;
    }
    if (type == "parenthesized_expression") return value(ts_node_named_child(node, 0), depth + 1);
    if (type != "unary_expression" && type != "binary_expression") return Truth::unknown;
    const std::string_view op = text(field_child(node, "operator"));
    if (type == "unary_expression" && op == "!") return negated(value(field_child(node, "argument"), depth + 1));
    if (type == "binary_expression" && (op == "&&" || op == "||")) {
      const Truth left = value(field_child(node, "left"), depth + 1);
      const Truth right = value(field_child(node, "right"), depth + 1);
      const Truth decisive = op == "&&" ? Truth::no : Truth::yes;
      if (left == decisive || right == decisive) return decisive;
      return left == Truth::unknown || right == Truth::unknown ? Truth::unknown : negated(decisive);
    }
    return Truth::unknown;
  }

  Truth condition(TSNode branch) const {
    const std::string_view type = node_type(branch);
    if (type == "preproc_else") return Truth::yes;
    if (type == "preproc_if" || type == "preproc_elif") return value(field_child(branch, "condition"), 0);
    const Truth is_defined = defined(text(field_child(branch, "name")));
    const TSNode directive = ts_node_child(branch, 0);
    if (ts_node_is_null(directive)) return Truth::unknown;
    return is_one_of(node_type(directive), {"#ifndef", "#elifndef"}) ? negated(is_defined) : is_defined;
  }

  // A conditional's branches in order: a branch is left out when its condition is false or a
  // branch before it is taken for certain.
  void read_conditional(TSNode node, int depth) {
    bool taken_before = false;
    for (TSNode branch = node; !ts_node_is_null(branch) && depth <= kMaxDepth; ++depth) {
      const TSNode alternative = field_child(branch, "alternative");
      const Truth holds = condition(branch);
      if (taken_before || holds == Truth::no) {
        const std::uint32_t first = ts_node_start_point(branch).row + 1;
        // The alternative's line is its own; the last branch ends at #endif.
        const std::uint32_t last =
            ts_node_is_null(alternative) ? ts_node_end_point(branch).row + 1 : ts_node_start_point(alternative).row;
        if (last >= first) out_.push_back({first, last});
      } else {
        // Its condition, its name and its alternative are none of the nodes read_branches follows.
        read_branches(branch, depth + 1);
      }
      taken_before = taken_before || holds == Truth::yes;
      branch = alternative;
    }
  }

  std::string_view source_;
  std::unordered_set<std::string_view> defined_;
  LeftOutLines out_;
};

}  // namespace

LeftOutLines left_out_lines(const TSTree& tree, std::string_view source, std::string_view language) {
  if (!model::applies_to(model::LanguageRule::default_build_branches, language)) return {};
  const TSNode root = ts_tree_root_node(&tree);
  Reader reader(source);
  reader.read_definitions(root, 0);
  reader.read_branches(root, 0);
  return reader.take();
}

std::uint32_t left_out_span(const LeftOutLines& lines, std::uint32_t line) {
  const auto after = std::ranges::upper_bound(lines, line, {}, &LineSpan::first);
  if (after == lines.begin() || std::prev(after)->last < line) return 0;
  return static_cast<std::uint32_t>(after - lines.begin());
}

std::optional<std::string> left_out_lines_to_json(std::span<const LineSpan> lines) {
  if (lines.empty()) return std::nullopt;
  nlohmann::json out = nlohmann::json::array();
  for (const LineSpan& span : lines) out.push_back({span.first, span.last});
  return out.dump();
}

LeftOutLines left_out_lines_from_json(std::string_view text) {
  const nlohmann::json in = nlohmann::json::parse(text, nullptr, false);
  if (!in.is_array()) return {};
  LeftOutLines out;
  for (const nlohmann::json& span : in) {
    if (!span.is_array() || span.size() != 2 || !span[0].is_number_unsigned() || !span[1].is_number_unsigned())
      return {};
    out.push_back({span[0].get<std::uint32_t>(), span[1].get<std::uint32_t>()});
  }
  if (!std::ranges::is_sorted(out, {}, &LineSpan::first)) return {};
  return out;
}

}  // namespace larkspindle::parser
