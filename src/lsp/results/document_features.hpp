// The records of the tools that describe one document as an editor would paint it: highlights,
// linked-editing ranges, selection ranges, colours, inlay hints, semantic tokens, links and folding
// ranges, each with the result object that carries it. Written only, never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lsp/results/records.hpp"

namespace larkspindle::lsp::tools {

struct HighlightInfo {
  Range range;
  std::optional<std::string> kind;  // "Read"; "DocumentHighlightKind(7)" outside the protocol's table
  static constexpr std::string_view kName = "HighlightInfo";
  static constexpr auto fields() {
    return std::tuple{field("range", &HighlightInfo::range), field("kind", &HighlightInfo::kind)};
  }
};
struct HighlightList {
  std::vector<HighlightInfo> highlights;
  static constexpr std::string_view kName = "HighlightList";
  static constexpr auto fields() { return std::tuple{field("highlights", &HighlightList::highlights)}; }
};

struct LinkedEditingInfo {
  std::vector<Range> ranges;
  std::optional<std::string> word_pattern;
  static constexpr std::string_view kName = "LinkedEditingInfo";
  static constexpr auto fields() {
    return std::tuple{field("ranges", &LinkedEditingInfo::ranges),
                      field("word_pattern", &LinkedEditingInfo::word_pattern)};
  }
};

struct SelectionRangeList {
  std::vector<SelectionRange> ranges;  // one chain per position asked, in the server's order
  static constexpr std::string_view kName = "SelectionRangeList";
  static constexpr auto fields() { return std::tuple{field("ranges", &SelectionRangeList::ranges)}; }
};

// Components are single-precision values (the protocol's type) widened exactly; one that is not
// finite is written as null.
struct ColorValue {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
  static constexpr std::string_view kName = "ColorValue";
  static constexpr auto fields() {
    return std::tuple{field("red", &ColorValue::red), field("green", &ColorValue::green),
                      field("blue", &ColorValue::blue), field("alpha", &ColorValue::alpha)};
  }
};
struct DocumentColorInfo {
  Range range;
  ColorValue color;
  static constexpr std::string_view kName = "DocumentColorInfo";
  static constexpr auto fields() {
    return std::tuple{field("range", &DocumentColorInfo::range), field("color", &DocumentColorInfo::color)};
  }
};
struct ColorList {
  std::vector<DocumentColorInfo> colors;
  static constexpr std::string_view kName = "ColorList";
  static constexpr auto fields() { return std::tuple{field("colors", &ColorList::colors)}; }
};

struct InlayHintInfo {
  Position2D position;
  std::string label;                   // label parts' values joined with nothing between them
  std::optional<std::string> kind;     // "Type", "Parameter"; "InlayHintKind(5)" outside the table
  std::optional<std::string> tooltip;  // a markup tooltip's value alone
  static constexpr std::string_view kName = "InlayHintInfo";
  static constexpr auto fields() {
    return std::tuple{field("position", &InlayHintInfo::position), field("label", &InlayHintInfo::label),
                      field("kind", &InlayHintInfo::kind), field("tooltip", &InlayHintInfo::tooltip)};
  }
};
struct InlayHintList {
  std::vector<InlayHintInfo> hints;
  static constexpr std::string_view kName = "InlayHintList";
  static constexpr auto fields() { return std::tuple{field("hints", &InlayHintList::hints)}; }
};

// The tokens in the protocol's relative encoding, five integers each; the legend is the server's.
struct SemanticTokensInfo {
  std::optional<std::string> result_id;
  std::vector<std::uint32_t> data;
  static constexpr std::string_view kName = "SemanticTokensInfo";
  static constexpr auto fields() {
    return std::tuple{field("result_id", &SemanticTokensInfo::result_id), field("data", &SemanticTokensInfo::data)};
  }
};

struct DocumentLinkInfo {
  Range range;
  std::optional<std::string> target;  // the URI as the server sent it, not a path
  std::optional<std::string> tooltip;
  Json data;  // null when the server gave none
  static constexpr std::string_view kName = "DocumentLinkInfo";
  static constexpr auto fields() {
    return std::tuple{field("range", &DocumentLinkInfo::range), field("target", &DocumentLinkInfo::target),
                      field("tooltip", &DocumentLinkInfo::tooltip), field("data", &DocumentLinkInfo::data)};
  }
};
struct DocumentLinkList {
  std::vector<DocumentLinkInfo> links;
  static constexpr std::string_view kName = "DocumentLinkList";
  static constexpr auto fields() { return std::tuple{field("links", &DocumentLinkList::links)}; }
};

struct FoldingRangeInfo {
  std::uint32_t start_line = 0;
  std::optional<std::uint32_t> start_character;
  std::uint32_t end_line = 0;
  std::optional<std::uint32_t> end_character;
  std::optional<std::string> kind;  // "Comment", "Imports" or "Region"
  static constexpr std::string_view kName = "FoldingRangeInfo";
  static constexpr auto fields() {
    return std::tuple{field("start_line", &FoldingRangeInfo::start_line),
                      field("start_character", &FoldingRangeInfo::start_character),
                      field("end_line", &FoldingRangeInfo::end_line),
                      field("end_character", &FoldingRangeInfo::end_character), field("kind", &FoldingRangeInfo::kind)};
  }
};
struct FoldingRangeList {
  std::vector<FoldingRangeInfo> ranges;
  static constexpr std::string_view kName = "FoldingRangeList";
  static constexpr auto fields() { return std::tuple{field("ranges", &FoldingRangeList::ranges)}; }
};

}  // namespace larkspindle::lsp::tools
