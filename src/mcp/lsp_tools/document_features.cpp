// The tools that describe one document as an editor would paint it: highlights, linked-editing
// ranges, selection ranges, colours, inlay hints, semantic tokens, links and folding ranges. Each
// sends one request about the file and converts the answer; a null answer is an empty result.
#include "lsp/results/document_features.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "lsp/client/requests.hpp"
#include "lsp/queries/navigation.hpp"
#include "lsp/results/convert.hpp"
#include "mcp/lsp_tools/bodies.hpp"

// Every argument of a co_await expression here is a named object: g++ 12 may destroy the
// temporaries of such an expression twice.
namespace larkspindle::mcp::lsp_tools {
namespace {

namespace tools = lsp::tools;
namespace types = lsp::types;
using lsp::Json;

// A request about one file: its params are {"textDocument": {"uri"}} and the method's own members.
struct FileRequest {
  // Moved out by ask_about_file, so it is empty once the document has been opened; a call without
  // the argument arrives here as an empty text.
  std::string file_path;
  std::string method;
  // Starts as an empty object, not null, because update() accepts only an object; requests that
  // need nothing beyond the document leave it as it is.
  Json members = Json::object();
};

// The request is taken by value so that the coroutine's frame owns it across the suspensions,
// while the translator is only referenced and must outlive the task. Callers look at the result
// twice: first at the outer layer for a failure, then at the inner one for a null answer.
template <class R>
lsp::async::Task<lsp::LspResult<lsp::Decoded<R>>> ask_about_file(lsp::Translator& translator, FileRequest request) {
  // The document is opened first because both the URI in the params and the client that sends the
  // request come from it.
  auto document = co_await lsp::queries::open_document(translator, std::move(request.file_path));
  if (!document) co_return std::unexpected(std::move(document.error()));
  Json params = {{"textDocument", {{"uri", std::move(document->uri)}}}};
  // Merges at the top level, giving for example {"textDocument": {"uri": ...}, "position":
  // {"line": 3, "character": 7}}. A member named "textDocument" would replace the one set above.
  params.update(request.members);
  auto answer = co_await lsp::request<R>(document->client, request.method, std::move(params));
  co_return answer;
}

Json position_json(tools::Position2D position) { return {{"line", position.line}, {"character", position.character}}; }

Json range_json(const tools::Range& range) {
  return {{"start", position_json(range.start)}, {"end", position_json(range.end)}};
}

// Names a number that has no name in the switch, so that it reaches the caller instead of failing
// the answer: ("InlayHintKind", 7) gives "InlayHintKind(7)".
std::string numbered_kind(std::string_view table_name, std::int32_t kind) {
  return fmt::format("{}({})", table_name, kind);
}

// An absent kind stays absent; no default is filled in for it.
std::optional<std::string> highlight_kind(std::optional<std::int32_t> kind) {
  if (!kind) return std::nullopt;
  switch (*kind) {
    case 1:
      return "Text";
    case 2:
      return "Read";
    case 3:
      return "Write";
    default:
      return numbered_kind("DocumentHighlightKind", *kind);
  }
}

std::optional<std::string> inlay_hint_kind(std::optional<std::int32_t> kind) {
  if (!kind) return std::nullopt;
  switch (*kind) {
    case 1:
      return "Type";
    case 2:
      return "Parameter";
    default:
      return numbered_kind("InlayHintKind", *kind);
  }
}

// The protocol's components are single-precision numbers: the value the server's text reads as
// in single precision, widened exactly. Beyond the single-precision range it is infinite.
double single_precision(double component) {
  // A NaN compares false with everything, so the range test below would not catch it; it is handed
  // back as it came.
  if (std::isnan(component)) return component;
  // Tested before the cast, since converting a double outside float's range is undefined
  // behaviour. The sign is kept: -1e39 becomes negative infinity.
  if (std::fabs(component) > std::numeric_limits<float>::max()) {
    return std::copysign(std::numeric_limits<double>::infinity(), component);
  }
  // The narrowing rounds and the widening does not: 0.5 stays 0.5, while 0.1 comes out as about
  // 0.10000000149.
  return static_cast<double>(static_cast<float>(component));
}

// An integer from 0 to 2^32 - 1, else nothing.
std::optional<std::uint32_t> exact_u32(const Json& value) {
  // The type test comes first because get() throws on a text or an object. It also refuses 3.0,
  // which is stored as a floating-point number. Only values not stored as unsigned are read as
  // signed for the sign test. 4294967295 passes and 4294967296 does not.
  if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) ||
      value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// The positions that count: {"line", "character"} objects or [line, character] pairs, each part an
// unsigned 32-bit integer; every other element is skipped.
Json selection_positions(const Arguments& arguments) {
  Json out = Json::array();
  // The arguments are dereferenced unchecked: handle_lsp_tool puts an empty object in place of
  // missing ones before it runs a body.
  const auto it = arguments->find("positions");
  if (it == arguments->end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    // Declared afresh for each element, so that a half-valid one cannot borrow a part from the
    // element before it.
    std::optional<std::uint32_t> line, character;
    // The contains() tests must precede the lookups, as operator[] on a const object requires the
    // key to exist.
    if (element.is_object() && element.contains("line") && element.contains("character")) {
      line = exact_u32(element["line"]);
      character = exact_u32(element["character"]);
    } else if (element.is_array() && element.size() == 2) {
      line = exact_u32(element[0]);
      character = exact_u32(element[1]);
    }
    // Skipped elements leave no gap: [[1, 2], "x", [3, 4]] sends two positions, and the server's
    // ranges correspond to those two, not to the three given.
    if (line && character) out.push_back(position_json({*line, *character}));
  }
  return out;
}

// For an answer that was decoded but breaks a rule checked in this file; the tool then fails with
// this error instead of returning part of a result.
lsp::LspError undecodable(std::string reason) {
  return lsp::LspError::json("Failed to deserialize response: " + reason);
}

// The two layers differ in meaning: an empty optional is a range without a kind, an unexpected
// value is a kind that is not known. The comparison is exact, so "Comment" with a capital is
// refused. Unlike the numbered kinds above, an unknown one has no fallback name.
std::expected<std::optional<std::string>, std::string> folding_kind(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  if (*kind == "comment") return "Comment";
  if (*kind == "imports") return "Imports";
  if (*kind == "region") return "Region";
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of `comment`, `imports`, `region`", *kind));
}

}  // namespace

LARKSPINDLE_LSP_TOOL_BODY(get_highlights_impl) {
  // A missing "character" reads as 0. A missing "line" would too, but when a file is given
  // handle_lsp_tool refuses such a call before this body runs.
  auto [file_path, position] = read_position(arguments);
  Json members = {{"position", position_json(position)}};
  FileRequest request{std::move(file_path), "textDocument/documentHighlight", std::move(members)};
  auto answer = co_await ask_about_file<types::ListOf<types::DocumentHighlight>>(*translator, std::move(request));
  if (!answer) co_return lsp_failure(answer.error());
  tools::HighlightList result;
  if (*answer) {
    for (const auto& highlight : (*answer)->items) {
      result.highlights.push_back({tools::range_from_lsp(highlight.range), highlight_kind(highlight.kind)});
    }
  }
  co_return record_text(result);
}

LARKSPINDLE_LSP_TOOL_BODY(get_linked_editing_range_impl) {
  auto [file_path, position] = read_position(arguments);
  Json members = {{"position", position_json(position)}};
  FileRequest request{std::move(file_path), "textDocument/linkedEditingRange", std::move(members)};
  auto answer = co_await ask_about_file<types::LinkedEditingRanges>(*translator, std::move(request));
  if (!answer) co_return lsp_failure(answer.error());
  tools::LinkedEditingInfo result;
  if (*answer) {
    for (const auto& range : (*answer)->ranges) result.ranges.push_back(tools::range_from_lsp(range));
    // One pattern covers the whole set of ranges, so it sits beside the list and not in its
    // entries.
    result.word_pattern = (*answer)->word_pattern;
  }
  co_return record_text(result);
}

// "line" and "character" are not read: a symbol name only supplies the file.
LARKSPINDLE_LSP_TOOL_BODY(get_selection_range_impl) {
  // When no position counts, the request is still sent, with an empty list.
  Json members = {{"positions", selection_positions(arguments)}};
  FileRequest request{text_arg(arguments, "file_path"), "textDocument/selectionRange", std::move(members)};
  auto answer = co_await ask_about_file<types::ListOf<types::SelectionRange>>(*translator, std::move(request));
  if (!answer) co_return lsp_failure(answer.error());
  tools::SelectionRangeList result;
  if (*answer) {
    for (const auto& range : (*answer)->items) result.ranges.push_back(tools::convert_selection_range(range));
  }
  co_return record_text(result);
}

LARKSPINDLE_LSP_TOOL_BODY(get_colors_impl) {
  // No members are given, so the params hold the document alone.
  FileRequest request{text_arg(arguments, "file_path"), "textDocument/documentColor"};
  auto answer = co_await ask_about_file<types::ListOf<types::ColorInformation>>(*translator, std::move(request));
  if (!answer) co_return lsp_failure(answer.error());
  tools::ColorList result;
  if (*answer) {
    for (const auto& [range, color] : (*answer)->items) {
      result.colors.push_back({tools::range_from_lsp(range),
                               {single_precision(color.red), single_precision(color.green),
                                single_precision(color.blue), single_precision(color.alpha)}});
    }
  }
  co_return record_text(result);
}

// The range is sent as given: no default end, no check of its order.
LARKSPINDLE_LSP_TOOL_BODY(get_inlay_hints_impl) {
  // An absent bound reads as 0: with only "start_line" 10 given, the range sent runs from 10:0
  // back to 0:0.
  const tools::Range range{{u32_arg(arguments, "start_line", 0), u32_arg(arguments, "start_character", 0)},
                           {u32_arg(arguments, "end_line", 0), u32_arg(arguments, "end_character", 0)}};
  Json members = {{"range", range_json(range)}};
  FileRequest request{text_arg(arguments, "file_path"), "textDocument/inlayHint", std::move(members)};
  auto answer = co_await ask_about_file<types::ListOf<types::InlayHint>>(*translator, std::move(request));
  if (!answer) co_return lsp_failure(answer.error());
  tools::InlayHintList result;
  if (*answer) {
    for (const auto& hint : (*answer)->items) {
      std::string label;
      // A label is either one text or a list of parts. The parts are joined without a separator,
      // so "x", ": " and "int" become "x: int"; only their text is kept.
      if (const auto* text = std::get_if<std::string>(&hint.label)) {
        label = *text;
      } else {
        for (const auto& part : std::get<std::vector<types::InlayHintLabelPart>>(hint.label)) label += part.value;
      }
      // The tooltip may be a plain text or an object with a text "value"; any other shape counts
      // as no tooltip.
      result.hints.push_back({{hint.position.line, hint.position.character},
                              std::move(label),
                              inlay_hint_kind(hint.kind),
                              plain_or_markup_text(hint.tooltip)});
    }
  }
  co_return record_text(result);
}

LARKSPINDLE_LSP_TOOL_BODY(get_semantic_tokens_impl) {
  FileRequest request{text_arg(arguments, "file_path"), "textDocument/semanticTokens/full"};
  auto answer = co_await ask_about_file<types::SemanticTokens>(*translator, std::move(request));
  if (!answer) co_return lsp_failure(answer.error());
  tools::SemanticTokensInfo result;
  if (*answer) {
    // Each token takes five consecutive numbers, so 10 numbers are two tokens and 12 fail the
    // call. An empty list passes. The numbers are handed on as the server encoded them, not turned
    // into absolute positions.
    if ((*answer)->data.size() % 5 != 0) co_return lsp_failure(undecodable("Length is not divisible by 5"));
    result = {(*answer)->result_id, std::move((*answer)->data)};
  }
  co_return record_text(result);
}

LARKSPINDLE_LSP_TOOL_BODY(get_links_impl) {
  FileRequest request{text_arg(arguments, "file_path"), "textDocument/documentLink"};
  auto answer = co_await ask_about_file<types::ListOf<types::DocumentLink>>(*translator, std::move(request));
  if (!answer) co_return lsp_failure(answer.error());
  tools::DocumentLinkList result;
  if (*answer) {
    // Not const, so that the texts can be moved out of the answer, which is not used again.
    for (auto& link : (*answer)->items) {
      // A link without a target is still listed. Absent `data` becomes a JSON null.
      result.links.push_back({tools::range_from_lsp(link.range), std::move(link.target), std::move(link.tooltip),
                              link.data.value_or(nullptr)});
    }
  }
  co_return record_text(result);
}

LARKSPINDLE_LSP_TOOL_BODY(get_folding_ranges_impl) {
  FileRequest request{text_arg(arguments, "file_path"), "textDocument/foldingRange"};
  auto answer = co_await ask_about_file<types::ListOf<types::FoldingRange>>(*translator, std::move(request));
  if (!answer) co_return lsp_failure(answer.error());
  tools::FoldingRangeList result;
  if (*answer) {
    for (const auto& range : (*answer)->items) {
      auto kind = folding_kind(range.kind);  // one unknown kind fails the whole answer
      if (!kind) co_return lsp_failure(undecodable(std::move(kind.error())));
      // The start and end characters are passed on as the server gave them, with no line length
      // filled in. The kind has passed the check above, but its inner optional may still be empty.
      result.ranges.push_back(
          {range.start_line, range.start_character, range.end_line, range.end_character, std::move(*kind)});
    }
  }
  co_return record_text(result);
}

}  // namespace larkspindle::mcp::lsp_tools
