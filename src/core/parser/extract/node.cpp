/*
 * Wraps tree-sitter's node calls for the extractors: null nodes become nullopt, and byte ranges
 * become views into the caller's source. A body goes through node_text and then capped_body, so
 * the size cap applies before anything is copied. The views borrow from source, which must outlive
 * them; bodies are owned strings.
 */
#include "core/parser/extract/node.hpp"

#include <limits>

#include "core/log.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

const log::Logger logger{"larkspindle_core::parser::entity_extraction"};

std::uint32_t line_number(std::uint32_t row) {
  // Rows count from 0; the largest row stays as it is, because adding 1 would wrap it to 0.
  return row == std::numeric_limits<std::uint32_t>::max() ? row : row + 1;
}

}  // namespace

std::optional<TSNode> field_child(TSNode node, std::string_view field) {
  const TSNode child = ts_node_child_by_field_name(node, field.data(), static_cast<std::uint32_t>(field.size()));
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

std::optional<TSNode> parent_node(TSNode node) {
  const TSNode parent = ts_node_parent(node);
  if (ts_node_is_null(parent)) return std::nullopt;
  return parent;
}

std::string_view node_text(TSNode node, std::string_view source) {
  const std::uint32_t start = ts_node_start_byte(node);
  const std::uint32_t end = ts_node_end_byte(node);
  if (end >= start && end <= source.size()) return source.substr(start, end - start);
  logger()->warn("Invalid byte range from tree-sitter: {}..{} for content length {}", start, end, source.size());
  return {};
}

std::string extract_body_text(TSNode node, std::string_view source) { return capped_body(node_text(node, source)); }

std::string capped_body(std::string_view text) {
  if (text.size() <= kBodyCapBytes) return std::string(text);
  // The cut may fall short of the cap to keep a character whole, and the marker comes on top of
  // the cap.
  std::string body(text.substr(0, utils::prefix_within(text, kBodyCapBytes)));
  body += kBodyTruncationMarker;
  return body;
}

model::SourceLocation node_location(TSNode node, std::string_view source) {
  const TSPoint start = ts_node_start_point(node);
  const TSPoint end = ts_node_end_point(node);
  const std::uint32_t end_byte = ts_node_end_byte(node);
  if (end.column == 0 && end.row > start.row && end_byte > 0 && end_byte <= source.size() &&
      source[end_byte - 1] == '\n') {
    // A node that takes its last line's line feed (a one-line #define) ends on that line, at the
    // line feed, else line look-ups would put it around the declaration that follows.
    const std::size_t line_feed = end_byte - 1;
    const std::size_t line_start = line_feed == 0 ? 0 : source.rfind('\n', line_feed - 1) + 1;
    return {line_number(start.row), end.row, start.column, static_cast<std::uint32_t>(line_feed - line_start)};
  }
  return {line_number(start.row), line_number(end.row), start.column, end.column};
}

std::optional<TSNode> child_of_type(TSNode node, std::string_view type) {
  return find_child(node, [&](TSNode child) { return node_type(child) == type; });
}

}  // namespace larkspindle::parser
