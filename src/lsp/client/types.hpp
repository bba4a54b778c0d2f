// The LSP 3.17 result types the client reads, with hand-written readers. Each reader states the
// protocol's shape: required members must be there with the right JSON type; unknown members are
// ignored. A type whose result may be null says so with `kNullable`.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lsp/client/protocol.hpp"

namespace larkspindle::lsp::types {

template <class T>
using Read = std::expected<T, std::string>;

struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;  // UTF-16 code units
  static Read<Position> from_json(const Json& v);
  Json to_json() const;
};

struct Range {
  Position start;
  Position end;
  static Read<Range> from_json(const Json& v);
  Json to_json() const;
};

// Declares the codec of a record whose members are read and written through its field table.
#define LSP_RECORD_CODEC(T)                \
  static Read<T> from_json(const Json& v); \
  Json to_json() const

struct Location {
  std::string uri;
  Range range;
  LSP_RECORD_CODEC(Location);
};

struct LocationLink {
  std::optional<Range> origin_selection_range;
  std::string target_uri;
  Range target_range;
  Range target_selection_range;
  static Read<LocationLink> from_json(const Json& v);
};

struct SymbolInformation {
  std::string name;
  std::int32_t kind = 0;
  std::optional<bool> deprecated;
  Location location;
  std::optional<std::string> container_name;
  static Read<SymbolInformation> from_json(const Json& v);
};

struct DocumentSymbol {
  std::string name;
  std::optional<std::string> detail;
  std::int32_t kind = 0;
  std::optional<bool> deprecated;
  Range range;
  Range selection_range;
  std::optional<std::vector<DocumentSymbol>> children;
  static Read<DocumentSymbol> from_json(const Json& v);
};

// "textDocument/documentSymbol": the flat form is tried first, so an empty list reads as flat.
struct DocumentSymbolResponse {
  std::variant<std::vector<SymbolInformation>, std::vector<DocumentSymbol>> value;
  static constexpr bool kNullable = true;
  static Read<DocumentSymbolResponse> from_json(const Json& v);
};

// "textDocument/definition" and kin: one Location, then a list of Location, then of LocationLink.
struct GotoDefinitionResponse {
  std::variant<Location, std::vector<Location>, std::vector<LocationLink>> value;
  static constexpr bool kNullable = true;
  static Read<GotoDefinitionResponse> from_json(const Json& v);
};

// "textDocument/hover": `contents` is a MarkedString, a list of them, or MarkupContent; kept as sent.
struct Hover {
  Json contents;
  std::optional<Range> range;
  static constexpr bool kNullable = true;
  static Read<Hover> from_json(const Json& v);
};

struct InitializeResult {
  Json capabilities;  // the LSP 3.17 ServerCapabilities members the server sent, nothing else
  std::optional<std::string> server_name;
  static constexpr bool kNullable = false;
  static Read<InitializeResult> from_json(const Json& v);
};

// A result that is a list of T, or null.
template <class T>
struct ListOf {
  std::vector<T> items;
  static constexpr bool kNullable = true;
  static Read<ListOf> from_json(const Json& v) {
    if (!v.is_array()) return std::unexpected("invalid type: " + describe_json_kind(v) + ", expected a sequence");
    ListOf out;
    out.items.reserve(v.size());
    for (const auto& item : v) {
      auto read = T::from_json(item);
      if (!read) return std::unexpected(std::move(read.error()));
      out.items.push_back(std::move(*read));
    }
    return out;
  }
};

// --- Shared pieces -------------------------------------------------------------------------------

struct TextDocumentIdentifier {
  std::string uri;
  LSP_RECORD_CODEC(TextDocumentIdentifier);
};

struct TextEdit {
  Range range;
  std::string new_text;
  LSP_RECORD_CODEC(TextEdit);
};

struct AnnotatedTextEdit {
  Range range;
  std::string new_text;
  std::string annotation_id;
  LSP_RECORD_CODEC(AnnotatedTextEdit);
};

struct InsertReplaceEdit {
  std::string new_text;
  Range insert;
  Range replace;
  LSP_RECORD_CODEC(InsertReplaceEdit);
};

struct Command {
  std::string title;
  std::string command;
  std::optional<std::vector<Json>> arguments;
  LSP_RECORD_CODEC(Command);
};

struct CodeDescription {
  std::string href;
  LSP_RECORD_CODEC(CodeDescription);
};

struct DiagnosticRelatedInformation {
  Location location;
  std::string message;
  LSP_RECORD_CODEC(DiagnosticRelatedInformation);
};

struct Diagnostic {
  Range range;
  std::optional<std::int32_t> severity;
  std::optional<std::variant<std::int32_t, std::string>> code;
  std::optional<CodeDescription> code_description;
  std::optional<std::string> source;
  std::string message;
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<std::vector<DiagnosticRelatedInformation>> related_information;
  std::optional<Json> data;
  LSP_RECORD_CODEC(Diagnostic);
};

// --- Workspace edits ("textDocument/rename", code actions) ---------------------------------------

struct OptionalVersionedTextDocumentIdentifier {
  std::string uri;
  std::optional<std::int32_t> version;  // null: the edit is for the file on disk
  LSP_RECORD_CODEC(OptionalVersionedTextDocumentIdentifier);
};

struct TextDocumentEdit {
  OptionalVersionedTextDocumentIdentifier text_document;
  // An annotated edit is a text edit with one more member, so it is tried first.
  std::vector<std::variant<AnnotatedTextEdit, TextEdit>> edits;
  LSP_RECORD_CODEC(TextDocumentEdit);
};

struct FileOptions {  // CreateFileOptions, RenameFileOptions and DeleteFileOptions in one
  std::optional<bool> overwrite;
  std::optional<bool> ignore_if_exists;
  std::optional<bool> recursive;
  std::optional<bool> ignore_if_not_exists;
  LSP_RECORD_CODEC(FileOptions);
};

struct CreateFile {
  static constexpr std::string_view kKind = "create";
  std::string uri;
  std::optional<FileOptions> options;
  std::optional<std::string> annotation_id;
  LSP_RECORD_CODEC(CreateFile);
};

struct RenameFile {
  static constexpr std::string_view kKind = "rename";
  std::string old_uri;
  std::string new_uri;
  std::optional<FileOptions> options;
  std::optional<std::string> annotation_id;
  LSP_RECORD_CODEC(RenameFile);
};

struct DeleteFile {
  static constexpr std::string_view kKind = "delete";
  std::string uri;
  std::optional<FileOptions> options;
  std::optional<std::string> annotation_id;
  LSP_RECORD_CODEC(DeleteFile);
};

struct ChangeAnnotation {
  std::string label;
  std::optional<bool> needs_confirmation;
  std::optional<std::string> description;
  LSP_RECORD_CODEC(ChangeAnnotation);
};

// `documentChanges` is a list of TextDocumentEdit or a mixed list with file operations; one list
// of the four kinds holds both. The file operations are told apart by their `kind`.
using DocumentChange = std::variant<TextDocumentEdit, CreateFile, RenameFile, DeleteFile>;

struct WorkspaceEdit {
  std::optional<std::map<std::string, std::vector<TextEdit>>> changes;
  std::optional<std::vector<DocumentChange>> document_changes;
  std::optional<std::map<std::string, ChangeAnnotation>> change_annotations;
  static constexpr bool kNullable = true;
  LSP_RECORD_CODEC(WorkspaceEdit);
};

// --- Completion ----------------------------------------------------------------------------------

struct CompletionItemLabelDetails {
  std::optional<std::string> detail;
  std::optional<std::string> description;
  LSP_RECORD_CODEC(CompletionItemLabelDetails);
};

struct CompletionItem {
  std::string label;
  std::optional<CompletionItemLabelDetails> label_details;
  std::optional<std::int32_t> kind;
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<std::string> detail;
  std::optional<Json> documentation;  // a string or MarkupContent, kept as sent
  std::optional<bool> deprecated;
  std::optional<bool> preselect;
  std::optional<std::string> sort_text;
  std::optional<std::string> filter_text;
  std::optional<std::string> insert_text;
  std::optional<std::int32_t> insert_text_format;
  std::optional<std::int32_t> insert_text_mode;
  std::optional<std::variant<TextEdit, InsertReplaceEdit>> text_edit;
  std::optional<std::string> text_edit_text;
  std::optional<std::vector<TextEdit>> additional_text_edits;
  std::optional<std::vector<std::string>> commit_characters;
  std::optional<Command> command;
  std::optional<Json> data;
  static constexpr bool kNullable = false;  // "completionItem/resolve"
  LSP_RECORD_CODEC(CompletionItem);
};

struct CompletionList {
  bool is_incomplete = false;
  std::optional<Json> item_defaults;
  std::vector<CompletionItem> items;
  LSP_RECORD_CODEC(CompletionList);
};

// "textDocument/completion": a list of items, then a CompletionList.
struct CompletionResponse {
  std::variant<std::vector<CompletionItem>, CompletionList> value;
  static constexpr bool kNullable = true;
  static Read<CompletionResponse> from_json(const Json& v);
};

// --- Code actions --------------------------------------------------------------------------------

struct CodeActionDisabled {
  std::string reason;
  LSP_RECORD_CODEC(CodeActionDisabled);
};

struct CodeAction {
  std::string title;
  std::optional<std::string> kind;
  std::optional<std::vector<Diagnostic>> diagnostics;
  std::optional<bool> is_preferred;
  std::optional<CodeActionDisabled> disabled;
  std::optional<WorkspaceEdit> edit;
  std::optional<Command> command;
  std::optional<Json> data;
  static constexpr bool kNullable = false;  // "codeAction/resolve"
  LSP_RECORD_CODEC(CodeAction);
};

// One entry of a "textDocument/codeAction" answer: a Command (its `command` is a string), then a
// CodeAction (whose `command`, if any, is an object).
struct CodeActionOrCommand {
  std::variant<Command, CodeAction> value;
  static Read<CodeActionOrCommand> from_json(const Json& v);
};

// --- Symbols, highlights, linked editing ---------------------------------------------------------

struct WorkspaceSymbolLocation {  // the `{ uri }` form of a workspace symbol's location
  std::string uri;
  LSP_RECORD_CODEC(WorkspaceSymbolLocation);
};

struct WorkspaceSymbol {
  std::string name;
  std::int32_t kind = 0;
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<std::string> container_name;
  std::variant<Location, WorkspaceSymbolLocation> location;
  std::optional<Json> data;
  LSP_RECORD_CODEC(WorkspaceSymbol);
};

// "workspace/symbol": a list of SymbolInformation, then a list of WorkspaceSymbol.
struct WorkspaceSymbolResponse {
  std::variant<std::vector<SymbolInformation>, std::vector<WorkspaceSymbol>> value;
  static constexpr bool kNullable = true;
  static Read<WorkspaceSymbolResponse> from_json(const Json& v);
};

struct DocumentHighlight {
  Range range;
  std::optional<std::int32_t> kind;
  LSP_RECORD_CODEC(DocumentHighlight);
};

struct LinkedEditingRanges {
  std::vector<Range> ranges;
  std::optional<std::string> word_pattern;
  static constexpr bool kNullable = true;
  LSP_RECORD_CODEC(LinkedEditingRanges);
};

// --- Call and type hierarchies -------------------------------------------------------------------

// LSP 3.17 defines the call and the type hierarchy's items apart, with the same members.
struct HierarchyItem {
  std::string name;
  std::int32_t kind = 0;
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<std::string> detail;
  std::string uri;
  Range range;
  Range selection_range;
  std::optional<Json> data;
  LSP_RECORD_CODEC(HierarchyItem);
};
using CallHierarchyItem = HierarchyItem;
using TypeHierarchyItem = HierarchyItem;

struct CallHierarchyIncomingCall {
  CallHierarchyItem from;
  std::vector<Range> from_ranges;
  LSP_RECORD_CODEC(CallHierarchyIncomingCall);
};

struct CallHierarchyOutgoingCall {
  CallHierarchyItem to;
  std::vector<Range> from_ranges;
  LSP_RECORD_CODEC(CallHierarchyOutgoingCall);
};

// --- Pull diagnostics ----------------------------------------------------------------------------

struct FullDocumentDiagnosticReport {
  static constexpr std::string_view kKind = "full";
  std::optional<std::string> result_id;
  std::vector<Diagnostic> items;
  LSP_RECORD_CODEC(FullDocumentDiagnosticReport);
};

struct UnchangedDocumentDiagnosticReport {
  static constexpr std::string_view kKind = "unchanged";
  std::string result_id;
  LSP_RECORD_CODEC(UnchangedDocumentDiagnosticReport);
};

using DocumentDiagnosticReport = std::variant<FullDocumentDiagnosticReport, UnchangedDocumentDiagnosticReport>;

// "textDocument/diagnostic": the report of the document (told apart by `kind`) and the reports of
// related documents, by URI.
struct DocumentDiagnosticReportResult {
  DocumentDiagnosticReport report;
  std::optional<std::map<std::string, DocumentDiagnosticReport>> related_documents;
  static constexpr bool kNullable = false;
  static Read<DocumentDiagnosticReportResult> from_json(const Json& v);
};

// --- Inlay hints, links, folding, selection, tokens, colours -------------------------------------

struct InlayHintLabelPart {
  std::string value;
  std::optional<Json> tooltip;  // a string or MarkupContent, kept as sent
  std::optional<Location> location;
  std::optional<Command> command;
  LSP_RECORD_CODEC(InlayHintLabelPart);
};

struct InlayHint {
  Position position;
  std::variant<std::string, std::vector<InlayHintLabelPart>> label;
  std::optional<std::int32_t> kind;
  std::optional<std::vector<TextEdit>> text_edits;
  std::optional<Json> tooltip;
  std::optional<bool> padding_left;
  std::optional<bool> padding_right;
  std::optional<Json> data;
  LSP_RECORD_CODEC(InlayHint);
};

struct DocumentLink {
  Range range;
  std::optional<std::string> target;
  std::optional<std::string> tooltip;
  std::optional<Json> data;
  LSP_RECORD_CODEC(DocumentLink);
};

struct FoldingRange {
  std::uint32_t start_line = 0;
  std::optional<std::uint32_t> start_character;
  std::uint32_t end_line = 0;
  std::optional<std::uint32_t> end_character;
  std::optional<std::string> kind;
  std::optional<std::string> collapsed_text;
  LSP_RECORD_CODEC(FoldingRange);
};

struct SelectionRange {
  Range range;
  std::shared_ptr<SelectionRange> parent;  // the enclosing range, absent at the outermost
  LSP_RECORD_CODEC(SelectionRange);
};

struct SemanticTokens {
  std::optional<std::string> result_id;
  std::vector<std::uint32_t> data;
  static constexpr bool kNullable = true;
  LSP_RECORD_CODEC(SemanticTokens);
};

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
  LSP_RECORD_CODEC(Color);
};

struct ColorInformation {
  Range range;
  Color color;
  LSP_RECORD_CODEC(ColorInformation);
};

// --- Params --------------------------------------------------------------------------------------

struct TextDocumentPositionParams {
  TextDocumentIdentifier text_document;
  Position position;
  LSP_RECORD_CODEC(TextDocumentPositionParams);
};
using GotoDefinitionParams = TextDocumentPositionParams;
using HoverParams = TextDocumentPositionParams;
using DocumentHighlightParams = TextDocumentPositionParams;
using LinkedEditingRangeParams = TextDocumentPositionParams;
using CallHierarchyPrepareParams = TextDocumentPositionParams;
using TypeHierarchyPrepareParams = TextDocumentPositionParams;

// The params of the methods that name only the document.
struct TextDocumentParams {
  TextDocumentIdentifier text_document;
  LSP_RECORD_CODEC(TextDocumentParams);
};
using DocumentSymbolParams = TextDocumentParams;
using DocumentLinkParams = TextDocumentParams;
using FoldingRangeParams = TextDocumentParams;
using SemanticTokensParams = TextDocumentParams;
using DocumentColorParams = TextDocumentParams;

struct ReferenceContext {
  bool include_declaration = false;
  LSP_RECORD_CODEC(ReferenceContext);
};

struct ReferenceParams {
  TextDocumentIdentifier text_document;
  Position position;
  ReferenceContext context;
  LSP_RECORD_CODEC(ReferenceParams);
};

struct CompletionContext {
  std::int32_t trigger_kind = 1;  // invoked
  std::optional<std::string> trigger_character;
  LSP_RECORD_CODEC(CompletionContext);
};

struct CompletionParams {
  TextDocumentIdentifier text_document;
  Position position;
  std::optional<CompletionContext> context;
  LSP_RECORD_CODEC(CompletionParams);
};

struct CodeActionContext {
  std::vector<Diagnostic> diagnostics;
  std::optional<std::vector<std::string>> only;
  std::optional<std::int32_t> trigger_kind;
  LSP_RECORD_CODEC(CodeActionContext);
};

struct CodeActionParams {
  TextDocumentIdentifier text_document;
  Range range;
  CodeActionContext context;
  LSP_RECORD_CODEC(CodeActionParams);
};

struct WorkspaceSymbolParams {
  std::string query;
  LSP_RECORD_CODEC(WorkspaceSymbolParams);
};

struct FormattingOptions {
  std::uint32_t tab_size = 4;
  bool insert_spaces = true;
  std::optional<bool> trim_trailing_whitespace;
  std::optional<bool> insert_final_newline;
  std::optional<bool> trim_final_newlines;
  LSP_RECORD_CODEC(FormattingOptions);
};

struct DocumentFormattingParams {
  TextDocumentIdentifier text_document;
  FormattingOptions options;
  LSP_RECORD_CODEC(DocumentFormattingParams);
};

struct DocumentRangeFormattingParams {
  TextDocumentIdentifier text_document;
  Range range;
  FormattingOptions options;
  LSP_RECORD_CODEC(DocumentRangeFormattingParams);
};

struct RenameParams {
  TextDocumentIdentifier text_document;
  Position position;
  std::string new_name;
  LSP_RECORD_CODEC(RenameParams);
};

// "callHierarchy/incomingCalls" and "callHierarchy/outgoingCalls" take the same params.
struct CallHierarchyIncomingCallsParams {
  CallHierarchyItem item;
  LSP_RECORD_CODEC(CallHierarchyIncomingCallsParams);
};
using CallHierarchyOutgoingCallsParams = CallHierarchyIncomingCallsParams;

// "typeHierarchy/subtypes" and "typeHierarchy/supertypes" take the same params.
struct TypeHierarchySubtypesParams {
  TypeHierarchyItem item;
  LSP_RECORD_CODEC(TypeHierarchySubtypesParams);
};
using TypeHierarchySupertypesParams = TypeHierarchySubtypesParams;

struct DocumentDiagnosticParams {
  TextDocumentIdentifier text_document;
  std::optional<std::string> identifier;
  std::optional<std::string> previous_result_id;
  LSP_RECORD_CODEC(DocumentDiagnosticParams);
};

struct InlayHintParams {
  TextDocumentIdentifier text_document;
  Range range;
  LSP_RECORD_CODEC(InlayHintParams);
};

struct SelectionRangeParams {
  TextDocumentIdentifier text_document;
  std::vector<Position> positions;
  LSP_RECORD_CODEC(SelectionRangeParams);
};

#undef LSP_RECORD_CODEC

// Any JSON value, null included ("shutdown").
struct AnyValue {
  Json value;
  static constexpr bool kNullable = false;
  static Read<AnyValue> from_json(const Json& v) { return AnyValue{v}; }
};

// `capabilities` reduced to the members LSP 3.17 ServerCapabilities defines; members sent as null
// count as absent. Not an object: an error.
Read<Json> server_capabilities(const Json& capabilities);

}  // namespace larkspindle::lsp::types
