// The LSP 3.17 types the client sends and reads. A record lists its members in a `fields()` table
// read and written in the protocol's form (codec/codec.hpp): required members must be there with
// the right JSON type, an optional member may be missing or null, unknown members are ignored. The
// answers that are a choice of shapes have hand-written readers. A type whose result may be null
// says so with `kNullable`.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "lsp/client/protocol.hpp"
#include "lsp/codec/codec.hpp"

namespace larkspindle::lsp::types {

template <class T>
using Read = std::expected<T, std::string>;

using codec::field;

// Declares the codec of a record read and written through its `fields()` table (types.cpp
// defines them), under the name its read faults give.
#define LSP_RECORD_CODEC(T)                     \
  static constexpr std::string_view kName = #T; \
  static Read<T> from_json(const Json& v);      \
  Json to_json() const

// The same for a record the client only reads.
#define LSP_READ_CODEC(T)                       \
  static constexpr std::string_view kName = #T; \
  static Read<T> from_json(const Json& v)

struct Position {
  std::uint32_t line = 0;
  // A character above U+FFFF counts as two: in a text of `a`, U+1F600 and `b`, the `b` is at 3,
  // not at 2 as code points or at 5 as UTF-8 bytes would have it.
  std::uint32_t character = 0;  // UTF-16 code units
  LSP_RECORD_CODEC(Position);
  static constexpr auto fields() {
    return std::tuple{field("line", &Position::line), field("character", &Position::character)};
  }
};

// `end` is exclusive: from character 4 to character 7 of one line covers three code units, 4, 5
// and 6. Equal ends make an empty range, which marks a point between characters.
struct Range {
  Position start;
  Position end;
  LSP_RECORD_CODEC(Range);
  static constexpr auto fields() { return std::tuple{field("start", &Range::start), field("end", &Range::end)}; }
};

struct Location {
  std::string uri;
  Range range;
  LSP_RECORD_CODEC(Location);
  static constexpr auto fields() { return std::tuple{field("uri", &Location::uri), field("range", &Location::range)}; }
};

// A definition answer with more detail than Location: target_range is the whole target, such as a
// function with its body, and target_selection_range is the part to reveal, such as its name, and
// lies inside it.
struct LocationLink {
  std::optional<Range> origin_selection_range;
  std::string target_uri;
  Range target_range;
  Range target_selection_range;
  LSP_READ_CODEC(LocationLink);
  static constexpr auto fields() {
    return std::tuple{field("originSelectionRange", &LocationLink::origin_selection_range),
                      field("targetUri", &LocationLink::target_uri), field("targetRange", &LocationLink::target_range),
                      field("targetSelectionRange", &LocationLink::target_selection_range)};
  }
};

// The flat symbol form: nesting is at most hinted at by container_name, which is a display text
// and not enough to rebuild a tree. The required `location` is what a DocumentSymbol lacks, so
// lists of the two can be told apart.
struct SymbolInformation {
  std::string name;
  // An integer, not an enum, so a kind the client doesn't know still reads; code that maps it to a
  // name needs a fallback.
  std::int32_t kind = 0;
  std::optional<bool> deprecated;
  Location location;
  std::optional<std::string> container_name;
  LSP_READ_CODEC(SymbolInformation);
  static constexpr auto fields() {
    return std::tuple{field("name", &SymbolInformation::name), field("kind", &SymbolInformation::kind),
                      field("deprecated", &SymbolInformation::deprecated),
                      field("location", &SymbolInformation::location),
                      field("containerName", &SymbolInformation::container_name)};
  }
};

// The nested symbol form. It has no URI of its own: the ranges belong to the document the request
// named.
struct DocumentSymbol {
  std::string name;
  std::optional<std::string> detail;
  std::int32_t kind = 0;
  std::optional<bool> deprecated;
  Range range;
  Range selection_range;
  // The type holds itself here, which works because std::vector accepts an element type that is
  // still incomplete; a bare std::optional<DocumentSymbol> would not compile. Code that walks the
  // tree must allow for absent as well as empty children.
  std::optional<std::vector<DocumentSymbol>> children;
  LSP_READ_CODEC(DocumentSymbol);
  static constexpr auto fields() {
    return std::tuple{
        field("name", &DocumentSymbol::name),        field("detail", &DocumentSymbol::detail),
        field("kind", &DocumentSymbol::kind),        field("deprecated", &DocumentSymbol::deprecated),
        field("range", &DocumentSymbol::range),      field("selectionRange", &DocumentSymbol::selection_range),
        field("children", &DocumentSymbol::children)};
  }
};

// "textDocument/documentSymbol": the flat form is tried first, so an empty list reads as flat.
struct DocumentSymbolResponse {
  // A list of nested symbols falls through to the second form because its entries have no
  // `location`. Swapping the two would also change what an empty list gives.
  std::variant<std::vector<SymbolInformation>, std::vector<DocumentSymbol>> value;
  static constexpr bool kNullable = true;
  static Read<DocumentSymbolResponse> from_json(const Json& v);
};

// "textDocument/definition" and kin: one Location, then a list of Location, then of LocationLink.
struct GotoDefinitionResponse {
  // The alternatives are told apart by shape: an object is a single Location, and a list of links
  // fails as Locations for want of `uri`. An empty list reads as an empty list of Location, so
  // "nothing found" has to be tested there, besides a null result.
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
  // The server's order is kept, duplicates included. An empty list stays distinct from a null
  // result, which from_json below doesn't accept.
  std::vector<T> items;
  static constexpr bool kNullable = true;
  static Read<ListOf> from_json(const Json& v) {
    if (!v.is_array()) return std::unexpected("invalid type: " + describe_json_kind(v) + ", expected a sequence");
    ListOf out;
    out.items.reserve(v.size());
    for (const auto& item : v) {
      auto read = T::from_json(item);
      // All or nothing: with three entries of which the second is bad, the first is thrown away
      // and the third is not looked at.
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
  static constexpr auto fields() { return std::tuple{field("uri", &TextDocumentIdentifier::uri)}; }
};

// An empty range inserts `new_text` at that point, and an empty `new_text` deletes the range. The
// edits in one list refer to the document as it was before any of them, so apply them from the end
// backwards: inserting 3 characters at character 2 first would move the place meant by an edit at
// character 10 to 13.
struct TextEdit {
  Range range;
  std::string new_text;
  LSP_RECORD_CODEC(TextEdit);
  static constexpr auto fields() {
    return std::tuple{field("range", &TextEdit::range), field("newText", &TextEdit::new_text)};
  }
};

struct AnnotatedTextEdit {
  Range range;
  std::string new_text;
  // A key of WorkspaceEdit::change_annotations. It is required, and that alone separates this
  // record from a TextEdit.
  std::string annotation_id;
  LSP_RECORD_CODEC(AnnotatedTextEdit);
  static constexpr auto fields() {
    return std::tuple{field("range", &AnnotatedTextEdit::range), field("newText", &AnnotatedTextEdit::new_text),
                      field("annotationId", &AnnotatedTextEdit::annotation_id)};
  }
};

// A completion edit with two possible spans: `insert` keeps the text after the cursor, `replace`
// overwrites it. With the cursor after `fo` in `foobar`, putting `format` over `insert` gives
// `formatobar`, and over `replace` it gives `format`.
struct InsertReplaceEdit {
  std::string new_text;
  Range insert;
  Range replace;
  LSP_RECORD_CODEC(InsertReplaceEdit);
  static constexpr auto fields() {
    return std::tuple{field("newText", &InsertReplaceEdit::new_text), field("insert", &InsertReplaceEdit::insert),
                      field("replace", &InsertReplaceEdit::replace)};
  }
};

struct Command {
  std::string title;
  std::string command;
  std::optional<std::vector<Json>> arguments;
  LSP_RECORD_CODEC(Command);
  static constexpr auto fields() {
    return std::tuple{field("title", &Command::title), field("command", &Command::command),
                      field("arguments", &Command::arguments)};
  }
};

struct CodeDescription {
  std::string href;
  LSP_RECORD_CODEC(CodeDescription);
  static constexpr auto fields() { return std::tuple{field("href", &CodeDescription::href)}; }
};

struct DiagnosticRelatedInformation {
  Location location;
  std::string message;
  LSP_RECORD_CODEC(DiagnosticRelatedInformation);
  static constexpr auto fields() {
    return std::tuple{field("location", &DiagnosticRelatedInformation::location),
                      field("message", &DiagnosticRelatedInformation::message)};
  }
};

// Read from the server and also written back in CodeActionContext, so a member missing from the
// table would be lost on the round trip.
struct Diagnostic {
  Range range;
  std::optional<std::int32_t> severity;
  // Servers send either form: 2304 takes the integer alternative, "E0308" the string one. Code
  // that compares codes must handle both.
  std::optional<std::variant<std::int32_t, std::string>> code;
  std::optional<CodeDescription> code_description;
  std::optional<std::string> source;
  std::string message;
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<std::vector<DiagnosticRelatedInformation>> related_information;
  std::optional<Json> data;
  LSP_RECORD_CODEC(Diagnostic);
  static constexpr auto fields() {
    return std::tuple{
        field("range", &Diagnostic::range),   field("severity", &Diagnostic::severity),
        field("code", &Diagnostic::code),     field("codeDescription", &Diagnostic::code_description),
        field("source", &Diagnostic::source), field("message", &Diagnostic::message),
        field("tags", &Diagnostic::tags),     field("relatedInformation", &Diagnostic::related_information),
        field("data", &Diagnostic::data)};
  }
};

// --- Workspace edits ("textDocument/rename", code actions) ---------------------------------------

struct OptionalVersionedTextDocumentIdentifier {
  // The edits fit one state of this document: when a version is given and the open text has moved
  // on, their positions no longer hold.
  std::string uri;
  std::optional<std::int32_t> version;  // null: the edit is for the file on disk
  LSP_RECORD_CODEC(OptionalVersionedTextDocumentIdentifier);
  static constexpr auto fields() {
    return std::tuple{field("uri", &OptionalVersionedTextDocumentIdentifier::uri),
                      field("version", &OptionalVersionedTextDocumentIdentifier::version)};
  }
};

struct TextDocumentEdit {
  // Were TextEdit first among the forms in `edits`, an entry with `annotationId` would match it,
  // unknown members being ignored, and the annotation would vanish without an error.
  OptionalVersionedTextDocumentIdentifier text_document;
  // An annotated edit is a text edit with one more member, so it is tried first.
  std::vector<std::variant<AnnotatedTextEdit, TextEdit>> edits;
  LSP_RECORD_CODEC(TextDocumentEdit);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &TextDocumentEdit::text_document),
                      field("edits", &TextDocumentEdit::edits)};
  }
};

// One record serves the three operations because their member names don't clash. Creating and
// renaming use `overwrite` and `ignore_if_exists`, deleting uses the other two; when both of the
// first pair are set, LSP lets `overwrite` win.
struct FileOptions {  // CreateFileOptions, RenameFileOptions and DeleteFileOptions in one
  std::optional<bool> overwrite;
  std::optional<bool> ignore_if_exists;
  std::optional<bool> recursive;
  std::optional<bool> ignore_if_not_exists;
  LSP_RECORD_CODEC(FileOptions);
  static constexpr auto fields() {
    return std::tuple{
        field("overwrite", &FileOptions::overwrite), field("ignoreIfExists", &FileOptions::ignore_if_exists),
        field("recursive", &FileOptions::recursive), field("ignoreIfNotExists", &FileOptions::ignore_if_not_exists)};
  }
};

// `kind` is not in the field table: kKind holds the value that marks this operation among the
// DocumentChange alternatives. Without it a DeleteFile would look the same, as both have just
// `uri`, `options` and `annotationId`.
struct CreateFile {
  static constexpr std::string_view kKind = "create";
  std::string uri;
  std::optional<FileOptions> options;
  std::optional<std::string> annotation_id;
  LSP_RECORD_CODEC(CreateFile);
  static constexpr auto fields() {
    return std::tuple{field("uri", &CreateFile::uri), field("options", &CreateFile::options),
                      field("annotationId", &CreateFile::annotation_id)};
  }
};

struct RenameFile {
  static constexpr std::string_view kKind = "rename";
  std::string old_uri;
  std::string new_uri;
  std::optional<FileOptions> options;
  std::optional<std::string> annotation_id;
  LSP_RECORD_CODEC(RenameFile);
  static constexpr auto fields() {
    return std::tuple{field("oldUri", &RenameFile::old_uri), field("newUri", &RenameFile::new_uri),
                      field("options", &RenameFile::options), field("annotationId", &RenameFile::annotation_id)};
  }
};

struct DeleteFile {
  static constexpr std::string_view kKind = "delete";
  std::string uri;
  std::optional<FileOptions> options;
  std::optional<std::string> annotation_id;
  LSP_RECORD_CODEC(DeleteFile);
  static constexpr auto fields() {
    return std::tuple{field("uri", &DeleteFile::uri), field("options", &DeleteFile::options),
                      field("annotationId", &DeleteFile::annotation_id)};
  }
};

struct ChangeAnnotation {
  std::string label;
  std::optional<bool> needs_confirmation;
  std::optional<std::string> description;
  LSP_RECORD_CODEC(ChangeAnnotation);
  static constexpr auto fields() {
    return std::tuple{field("label", &ChangeAnnotation::label),
                      field("needsConfirmation", &ChangeAnnotation::needs_confirmation),
                      field("description", &ChangeAnnotation::description)};
  }
};

// `documentChanges` is a list of TextDocumentEdit or a mixed list with file operations; one list
// of the four kinds holds both. The file operations are told apart by their `kind`.
using DocumentChange = std::variant<TextDocumentEdit, CreateFile, RenameFile, DeleteFile>;

// `changes` and `document_changes` are two ways to give the edits, and `changes` can't express
// versions, annotations or file operations. LSP prefers `document_changes` when both are there, so
// applying both could make the same edits twice.
struct WorkspaceEdit {
  // Keyed by document URI; std::map sorts the keys, so the order in which the server listed the
  // documents is not kept.
  std::optional<std::map<std::string, std::vector<TextEdit>>> changes;
  // Order matters and is kept: a CreateFile has to run before the TextDocumentEdit that fills the
  // new file.
  std::optional<std::vector<DocumentChange>> document_changes;
  std::optional<std::map<std::string, ChangeAnnotation>> change_annotations;
  static constexpr bool kNullable = true;
  LSP_RECORD_CODEC(WorkspaceEdit);
  static constexpr auto fields() {
    return std::tuple{field("changes", &WorkspaceEdit::changes),
                      field("documentChanges", &WorkspaceEdit::document_changes),
                      field("changeAnnotations", &WorkspaceEdit::change_annotations)};
  }
};

// --- Completion ----------------------------------------------------------------------------------

struct CompletionItemLabelDetails {
  std::optional<std::string> detail;
  std::optional<std::string> description;
  LSP_RECORD_CODEC(CompletionItemLabelDetails);
  static constexpr auto fields() {
    return std::tuple{field("detail", &CompletionItemLabelDetails::detail),
                      field("description", &CompletionItemLabelDetails::description)};
  }
};

// Only `label` is required, and several absent members fall back to it: sort_text, filter_text
// and, without a text_edit, insert_text. An item of just {"label":"push_back"} therefore sorts,
// filters and inserts as `push_back`.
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
  // When present it takes the place of insert_text. TextEdit requires `range`, which
  // InsertReplaceEdit doesn't have, so an edit with `insert` and `replace` fails the first form
  // and reads as the second.
  std::optional<std::variant<TextEdit, InsertReplaceEdit>> text_edit;
  std::optional<std::string> text_edit_text;
  std::optional<std::vector<TextEdit>> additional_text_edits;
  std::optional<std::vector<std::string>> commit_characters;
  std::optional<Command> command;
  std::optional<Json> data;
  static constexpr bool kNullable = false;  // "completionItem/resolve"
  LSP_RECORD_CODEC(CompletionItem);
  static constexpr auto fields() {
    return std::tuple{field("label", &CompletionItem::label),
                      field("labelDetails", &CompletionItem::label_details),
                      field("kind", &CompletionItem::kind),
                      field("tags", &CompletionItem::tags),
                      field("detail", &CompletionItem::detail),
                      field("documentation", &CompletionItem::documentation),
                      field("deprecated", &CompletionItem::deprecated),
                      field("preselect", &CompletionItem::preselect),
                      field("sortText", &CompletionItem::sort_text),
                      field("filterText", &CompletionItem::filter_text),
                      field("insertText", &CompletionItem::insert_text),
                      field("insertTextFormat", &CompletionItem::insert_text_format),
                      field("insertTextMode", &CompletionItem::insert_text_mode),
                      field("textEdit", &CompletionItem::text_edit),
                      field("textEditText", &CompletionItem::text_edit_text),
                      field("additionalTextEdits", &CompletionItem::additional_text_edits),
                      field("commitCharacters", &CompletionItem::commit_characters),
                      field("command", &CompletionItem::command),
                      field("data", &CompletionItem::data)};
  }
};

struct CompletionList {
  // True means that the list is not complete, so it must be asked for anew as the user types, not
  // just filtered.
  bool is_incomplete = false;
  // Values shared by the items, kept raw. They are not merged in by this record: an item without
  // its own `commitCharacters` has no commit_characters even if the defaults name some.
  std::optional<Json> item_defaults;
  std::vector<CompletionItem> items;
  LSP_RECORD_CODEC(CompletionList);
  static constexpr auto fields() {
    return std::tuple{field("isIncomplete", &CompletionList::is_incomplete),
                      field("itemDefaults", &CompletionList::item_defaults), field("items", &CompletionList::items)};
  }
};

// "textDocument/completion": a list of items, then a CompletionList.
struct CompletionResponse {
  // A list and an object can't be confused, so the order of the forms has no effect here. A bare
  // list has no is_incomplete flag and counts as complete.
  std::variant<std::vector<CompletionItem>, CompletionList> value;
  static constexpr bool kNullable = true;
  static Read<CompletionResponse> from_json(const Json& v);
};

// --- Code actions --------------------------------------------------------------------------------

struct CodeActionDisabled {
  std::string reason;
  LSP_RECORD_CODEC(CodeActionDisabled);
  static constexpr auto fields() { return std::tuple{field("reason", &CodeActionDisabled::reason)}; }
};

// May carry an edit, a command, or neither until it is resolved. With both, the edit is applied
// first and the command run after it.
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
  static constexpr auto fields() {
    return std::tuple{field("title", &CodeAction::title),
                      field("kind", &CodeAction::kind),
                      field("diagnostics", &CodeAction::diagnostics),
                      field("isPreferred", &CodeAction::is_preferred),
                      field("disabled", &CodeAction::disabled),
                      field("edit", &CodeAction::edit),
                      field("command", &CodeAction::command),
                      field("data", &CodeAction::data)};
  }
};

// One entry of a "textDocument/codeAction" answer: a Command (its `command` is a string), then a
// CodeAction (whose `command`, if any, is an object).
struct CodeActionOrCommand {
  // {"title":"Fix","command":"fix.all"} reads as a Command. With
  // "command":{"title":"Fix","command":"fix.all"} the string read fails and the entry is a
  // CodeAction, as is one with no `command`.
  std::variant<Command, CodeAction> value;
  static Read<CodeActionOrCommand> from_json(const Json& v);
};

// --- Symbols, highlights, linked editing ---------------------------------------------------------

struct WorkspaceSymbolLocation {  // the `{ uri }` form of a workspace symbol's location
  std::string uri;
  LSP_RECORD_CODEC(WorkspaceSymbolLocation);
  static constexpr auto fields() { return std::tuple{field("uri", &WorkspaceSymbolLocation::uri)}; }
};

struct WorkspaceSymbol {
  std::string name;
  std::int32_t kind = 0;
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<std::string> container_name;
  // Location comes first: were the order turned, a full location would match the `{ uri }` form,
  // with `range` ignored as unknown, and lose its range.
  std::variant<Location, WorkspaceSymbolLocation> location;
  std::optional<Json> data;
  LSP_RECORD_CODEC(WorkspaceSymbol);
  static constexpr auto fields() {
    return std::tuple{
        field("name", &WorkspaceSymbol::name),         field("kind", &WorkspaceSymbol::kind),
        field("tags", &WorkspaceSymbol::tags),         field("containerName", &WorkspaceSymbol::container_name),
        field("location", &WorkspaceSymbol::location), field("data", &WorkspaceSymbol::data)};
  }
};

// "workspace/symbol": a list of SymbolInformation, then a list of WorkspaceSymbol.
struct WorkspaceSymbolResponse {
  // A list in which the locations all have a range can match the first form; one location with
  // just a `uri` sends the whole list to the second. Users of the result must handle both.
  std::variant<std::vector<SymbolInformation>, std::vector<WorkspaceSymbol>> value;
  static constexpr bool kNullable = true;
  static Read<WorkspaceSymbolResponse> from_json(const Json& v);
};

struct DocumentHighlight {
  Range range;
  std::optional<std::int32_t> kind;
  LSP_RECORD_CODEC(DocumentHighlight);
  static constexpr auto fields() {
    return std::tuple{field("range", &DocumentHighlight::range), field("kind", &DocumentHighlight::kind)};
  }
};

struct LinkedEditingRanges {
  // Places to be edited together, such as an opening and a closing tag name. They must hold the
  // same text and not overlap, so that typing in one can be copied to the others.
  std::vector<Range> ranges;
  std::optional<std::string> word_pattern;
  static constexpr bool kNullable = true;
  LSP_RECORD_CODEC(LinkedEditingRanges);
  static constexpr auto fields() {
    return std::tuple{field("ranges", &LinkedEditingRanges::ranges),
                      field("wordPattern", &LinkedEditingRanges::word_pattern)};
  }
};

// --- Call and type hierarchies -------------------------------------------------------------------

// LSP 3.17 defines the call and the type hierarchy's items apart, with the same members.
struct HierarchyItem {
  // An item comes from a prepare request and is sent back, `data` included, to ask for its
  // callers, callees or relatives, so it needs both directions of the codec.
  std::string name;
  std::int32_t kind = 0;
  std::optional<std::vector<std::int32_t>> tags;
  std::optional<std::string> detail;
  std::string uri;
  Range range;
  Range selection_range;
  std::optional<Json> data;
  LSP_RECORD_CODEC(HierarchyItem);
  static constexpr auto fields() {
    return std::tuple{field("name", &HierarchyItem::name),
                      field("kind", &HierarchyItem::kind),
                      field("tags", &HierarchyItem::tags),
                      field("detail", &HierarchyItem::detail),
                      field("uri", &HierarchyItem::uri),
                      field("range", &HierarchyItem::range),
                      field("selectionRange", &HierarchyItem::selection_range),
                      field("data", &HierarchyItem::data)};
  }
};
using CallHierarchyItem = HierarchyItem;
using TypeHierarchyItem = HierarchyItem;

struct CallHierarchyIncomingCall {
  // The caller; from_ranges are places in its document, at `from.uri`, where the call is made. One
  // caller with three calls can be one entry with three ranges.
  CallHierarchyItem from;
  std::vector<Range> from_ranges;
  LSP_RECORD_CODEC(CallHierarchyIncomingCall);
  static constexpr auto fields() {
    return std::tuple{field("from", &CallHierarchyIncomingCall::from),
                      field("fromRanges", &CallHierarchyIncomingCall::from_ranges)};
  }
};

struct CallHierarchyOutgoingCall {
  // The callee; unlike in the incoming case, from_ranges don't belong to this item's document but
  // to that of the item the request was sent for.
  CallHierarchyItem to;
  std::vector<Range> from_ranges;
  LSP_RECORD_CODEC(CallHierarchyOutgoingCall);
  static constexpr auto fields() {
    return std::tuple{field("to", &CallHierarchyOutgoingCall::to),
                      field("fromRanges", &CallHierarchyOutgoingCall::from_ranges)};
  }
};

// --- Pull diagnostics ----------------------------------------------------------------------------

struct FullDocumentDiagnosticReport {
  static constexpr std::string_view kKind = "full";
  // If given, the client can send it as `previousResultId` next time and may then get an
  // "unchanged" report in place of the full list.
  std::optional<std::string> result_id;
  // The complete set for the document: it replaces earlier ones, and an empty list clears them.
  std::vector<Diagnostic> items;
  LSP_RECORD_CODEC(FullDocumentDiagnosticReport);
  static constexpr auto fields() {
    return std::tuple{field("resultId", &FullDocumentDiagnosticReport::result_id),
                      field("items", &FullDocumentDiagnosticReport::items)};
  }
};

// Says that the diagnostics of the previous report still hold, so the client has to have kept
// them; clearing them on this answer would lose them.
struct UnchangedDocumentDiagnosticReport {
  static constexpr std::string_view kKind = "unchanged";
  std::string result_id;
  LSP_RECORD_CODEC(UnchangedDocumentDiagnosticReport);
  static constexpr auto fields() {
    return std::tuple{field("resultId", &UnchangedDocumentDiagnosticReport::result_id)};
  }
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
  static constexpr auto fields() {
    return std::tuple{field("value", &InlayHintLabelPart::value), field("tooltip", &InlayHintLabelPart::tooltip),
                      field("location", &InlayHintLabelPart::location), field("command", &InlayHintLabelPart::command)};
  }
};

struct InlayHint {
  Position position;
  // A string or a list of parts; the JSON types differ, so the order of the forms has no effect.
  // Code that shows the hint joins the `value` of the parts in order.
  std::variant<std::string, std::vector<InlayHintLabelPart>> label;
  std::optional<std::int32_t> kind;
  std::optional<std::vector<TextEdit>> text_edits;
  std::optional<Json> tooltip;
  std::optional<bool> padding_left;
  std::optional<bool> padding_right;
  std::optional<Json> data;
  LSP_RECORD_CODEC(InlayHint);
  static constexpr auto fields() {
    return std::tuple{field("position", &InlayHint::position),
                      field("label", &InlayHint::label),
                      field("kind", &InlayHint::kind),
                      field("textEdits", &InlayHint::text_edits),
                      field("tooltip", &InlayHint::tooltip),
                      field("paddingLeft", &InlayHint::padding_left),
                      field("paddingRight", &InlayHint::padding_right),
                      field("data", &InlayHint::data)};
  }
};

struct DocumentLink {
  Range range;
  std::optional<std::string> target;
  std::optional<std::string> tooltip;
  std::optional<Json> data;
  LSP_RECORD_CODEC(DocumentLink);
  static constexpr auto fields() {
    return std::tuple{field("range", &DocumentLink::range), field("target", &DocumentLink::target),
                      field("tooltip", &DocumentLink::tooltip), field("data", &DocumentLink::data)};
  }
};

struct FoldingRange {
  // Lines count from 0 and end_line is part of the fold: 4 to 9 covers six lines. Absent
  // characters stand for the end of the line concerned.
  std::uint32_t start_line = 0;
  std::optional<std::uint32_t> start_character;
  std::uint32_t end_line = 0;
  std::optional<std::uint32_t> end_character;
  std::optional<std::string> kind;
  std::optional<std::string> collapsed_text;
  LSP_RECORD_CODEC(FoldingRange);
  static constexpr auto fields() {
    return std::tuple{field("startLine", &FoldingRange::start_line),
                      field("startCharacter", &FoldingRange::start_character),
                      field("endLine", &FoldingRange::end_line),
                      field("endCharacter", &FoldingRange::end_character),
                      field("kind", &FoldingRange::kind),
                      field("collapsedText", &FoldingRange::collapsed_text)};
  }
};

// A chain from the innermost range outwards: for a cursor in `b` of `f(a, b)` it might go from `b`
// to `a, b` to the whole call. A parent must contain the range it belongs to.
struct SelectionRange {
  Range range;
  // Held by pointer because a type can't contain itself directly. Copying a SelectionRange shares
  // its parents rather than copying them.
  std::shared_ptr<SelectionRange> parent;  // the enclosing range, absent at the outermost
  LSP_RECORD_CODEC(SelectionRange);
  static constexpr auto fields() {
    return std::tuple{field("range", &SelectionRange::range), field("parent", &SelectionRange::parent)};
  }
};

struct SemanticTokens {
  std::optional<std::string> result_id;
  std::vector<std::uint32_t> data;
  static constexpr bool kNullable = true;
  LSP_RECORD_CODEC(SemanticTokens);
  static constexpr auto fields() {
    return std::tuple{field("resultId", &SemanticTokens::result_id), field("data", &SemanticTokens::data)};
  }
};

// Components run from 0 to 1, not from 0 to 255: 0.5 becomes about 128 on an 8-bit scale. An alpha
// of 0 is fully transparent, so a default-made Color is invisible.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
  LSP_RECORD_CODEC(Color);
  static constexpr auto fields() {
    return std::tuple{field("red", &Color::red), field("green", &Color::green), field("blue", &Color::blue),
                      field("alpha", &Color::alpha)};
  }
};

struct ColorInformation {
  Range range;
  Color color;
  LSP_RECORD_CODEC(ColorInformation);
  static constexpr auto fields() {
    return std::tuple{field("range", &ColorInformation::range), field("color", &ColorInformation::color)};
  }
};

// --- Params --------------------------------------------------------------------------------------

struct TextDocumentPositionParams {
  // The aliases after this record name this one type, so overloads or template specialisations
  // can't tell a hover request from a definition request by its params.
  TextDocumentIdentifier text_document;
  Position position;
  LSP_RECORD_CODEC(TextDocumentPositionParams);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &TextDocumentPositionParams::text_document),
                      field("position", &TextDocumentPositionParams::position)};
  }
};
using GotoDefinitionParams = TextDocumentPositionParams;
using HoverParams = TextDocumentPositionParams;
using DocumentHighlightParams = TextDocumentPositionParams;
using LinkedEditingRangeParams = TextDocumentPositionParams;
using CallHierarchyPrepareParams = TextDocumentPositionParams;
using TypeHierarchyPrepareParams = TextDocumentPositionParams;

// The params of the methods that name only the document.
struct TextDocumentParams {
  // Shared through aliases in the same way; a request that gains a member of its own needs a
  // record of its own.
  TextDocumentIdentifier text_document;
  LSP_RECORD_CODEC(TextDocumentParams);
  static constexpr auto fields() { return std::tuple{field("textDocument", &TextDocumentParams::text_document)}; }
};
using DocumentSymbolParams = TextDocumentParams;
using DocumentLinkParams = TextDocumentParams;
using FoldingRangeParams = TextDocumentParams;
using SemanticTokensParams = TextDocumentParams;
using DocumentColorParams = TextDocumentParams;

struct ReferenceContext {
  bool include_declaration = false;
  LSP_RECORD_CODEC(ReferenceContext);
  static constexpr auto fields() {
    return std::tuple{field("includeDeclaration", &ReferenceContext::include_declaration)};
  }
};

struct ReferenceParams {
  TextDocumentIdentifier text_document;
  Position position;
  ReferenceContext context;
  LSP_RECORD_CODEC(ReferenceParams);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &ReferenceParams::text_document),
                      field("position", &ReferenceParams::position), field("context", &ReferenceParams::context)};
  }
};

struct CompletionContext {
  // The default fits a request made by hand or by typing an identifier; set it to 2, with
  // trigger_character, when a character such as `.` caused the request.
  std::int32_t trigger_kind = 1;  // invoked
  std::optional<std::string> trigger_character;
  LSP_RECORD_CODEC(CompletionContext);
  static constexpr auto fields() {
    return std::tuple{field("triggerKind", &CompletionContext::trigger_kind),
                      field("triggerCharacter", &CompletionContext::trigger_character)};
  }
};

struct CompletionParams {
  TextDocumentIdentifier text_document;
  Position position;
  std::optional<CompletionContext> context;
  LSP_RECORD_CODEC(CompletionParams);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &CompletionParams::text_document),
                      field("position", &CompletionParams::position), field("context", &CompletionParams::context)};
  }
};

struct CodeActionContext {
  // Diagnostics the client already holds for the range, sent back so that the server can offer
  // fixes for them. The member is required, so it is an empty list when there are none.
  std::vector<Diagnostic> diagnostics;
  // Kinds wanted, such as `quickfix`; absent sets no limit. The server may still send others, so
  // filter the answer too.
  std::optional<std::vector<std::string>> only;
  std::optional<std::int32_t> trigger_kind;
  LSP_RECORD_CODEC(CodeActionContext);
  static constexpr auto fields() {
    return std::tuple{field("diagnostics", &CodeActionContext::diagnostics), field("only", &CodeActionContext::only),
                      field("triggerKind", &CodeActionContext::trigger_kind)};
  }
};

struct CodeActionParams {
  TextDocumentIdentifier text_document;
  Range range;
  CodeActionContext context;
  LSP_RECORD_CODEC(CodeActionParams);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &CodeActionParams::text_document), field("range", &CodeActionParams::range),
                      field("context", &CodeActionParams::context)};
  }
};

struct WorkspaceSymbolParams {
  std::string query;
  LSP_RECORD_CODEC(WorkspaceSymbolParams);
  static constexpr auto fields() { return std::tuple{field("query", &WorkspaceSymbolParams::query)}; }
};

struct FormattingOptions {
  // This and insert_spaces are required by the protocol, so the defaults, 4 and spaces, go out
  // unless the caller fills in the document's own settings.
  std::uint32_t tab_size = 4;
  bool insert_spaces = true;
  std::optional<bool> trim_trailing_whitespace;
  std::optional<bool> insert_final_newline;
  std::optional<bool> trim_final_newlines;
  LSP_RECORD_CODEC(FormattingOptions);
  static constexpr auto fields() {
    return std::tuple{field("tabSize", &FormattingOptions::tab_size),
                      field("insertSpaces", &FormattingOptions::insert_spaces),
                      field("trimTrailingWhitespace", &FormattingOptions::trim_trailing_whitespace),
                      field("insertFinalNewline", &FormattingOptions::insert_final_newline),
                      field("trimFinalNewlines", &FormattingOptions::trim_final_newlines)};
  }
};

struct DocumentFormattingParams {
  TextDocumentIdentifier text_document;
  FormattingOptions options;
  LSP_RECORD_CODEC(DocumentFormattingParams);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &DocumentFormattingParams::text_document),
                      field("options", &DocumentFormattingParams::options)};
  }
};

struct DocumentRangeFormattingParams {
  TextDocumentIdentifier text_document;
  Range range;
  FormattingOptions options;
  LSP_RECORD_CODEC(DocumentRangeFormattingParams);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &DocumentRangeFormattingParams::text_document),
                      field("range", &DocumentRangeFormattingParams::range),
                      field("options", &DocumentRangeFormattingParams::options)};
  }
};

struct RenameParams {
  TextDocumentIdentifier text_document;
  Position position;
  // The server judges whether the name is legal and answers with an error if not. The edits come
  // back as a WorkspaceEdit, and nothing is renamed until the client applies them.
  std::string new_name;
  LSP_RECORD_CODEC(RenameParams);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &RenameParams::text_document), field("position", &RenameParams::position),
                      field("newName", &RenameParams::new_name)};
  }
};

// "callHierarchy/incomingCalls" and "callHierarchy/outgoingCalls" take the same params.
struct CallHierarchyIncomingCallsParams {
  CallHierarchyItem item;
  LSP_RECORD_CODEC(CallHierarchyIncomingCallsParams);
  static constexpr auto fields() { return std::tuple{field("item", &CallHierarchyIncomingCallsParams::item)}; }
};
using CallHierarchyOutgoingCallsParams = CallHierarchyIncomingCallsParams;

// "typeHierarchy/subtypes" and "typeHierarchy/supertypes" take the same params.
struct TypeHierarchySubtypesParams {
  TypeHierarchyItem item;
  LSP_RECORD_CODEC(TypeHierarchySubtypesParams);
  static constexpr auto fields() { return std::tuple{field("item", &TypeHierarchySubtypesParams::item)}; }
};
using TypeHierarchySupertypesParams = TypeHierarchySubtypesParams;

struct DocumentDiagnosticParams {
  TextDocumentIdentifier text_document;
  std::optional<std::string> identifier;
  // The result_id of the last report for this document. Without it the server has nothing to
  // compare with, and a full report is to be expected.
  std::optional<std::string> previous_result_id;
  LSP_RECORD_CODEC(DocumentDiagnosticParams);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &DocumentDiagnosticParams::text_document),
                      field("identifier", &DocumentDiagnosticParams::identifier),
                      field("previousResultId", &DocumentDiagnosticParams::previous_result_id)};
  }
};

struct InlayHintParams {
  TextDocumentIdentifier text_document;
  Range range;
  LSP_RECORD_CODEC(InlayHintParams);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &InlayHintParams::text_document), field("range", &InlayHintParams::range)};
  }
};

struct SelectionRangeParams {
  TextDocumentIdentifier text_document;
  // The answer holds one SelectionRange per position in the same order: entry 1 belongs to
  // positions[1], so the caller must keep this list to match them up.
  std::vector<Position> positions;
  LSP_RECORD_CODEC(SelectionRangeParams);
  static constexpr auto fields() {
    return std::tuple{field("textDocument", &SelectionRangeParams::text_document),
                      field("positions", &SelectionRangeParams::positions)};
  }
};

#undef LSP_RECORD_CODEC
#undef LSP_READ_CODEC

// Any JSON value, null included ("shutdown").
struct AnyValue {
  Json value;
  // False although null is accepted: from_json takes null as a value like any other, so a null
  // result needs no treatment of its own.
  static constexpr bool kNullable = false;
  static Read<AnyValue> from_json(const Json& v) { return AnyValue{v}; }
};

// `capabilities` reduced to the members LSP 3.17 ServerCapabilities defines; members sent as null
// count as absent. Not an object: an error.
Read<Json> server_capabilities(const Json& capabilities);

}  // namespace larkspindle::lsp::types
