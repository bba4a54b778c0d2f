/*
 * Turns JSON values from a language server into typed records, and records back into JSON. Plain
 * records hand both directions to the codec, which works from their field tables; answers that
 * come in several shapes go through read_choice, and a few objects are taken apart by hand with
 * object, member and LSP_READ. Failures travel upward as text in Read, and the first one ends the
 * read. The functions share no mutable state, so calls may come in any order.
 */
#include "lsp/client/types.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace larkspindle::lsp::types {
namespace {

using codec::WireForm;

// For a wrong value where a Position was wanted, the text has the form "invalid type: ...,
// expected struct Position"; the middle comes from describe_json_kind.
std::unexpected<std::string> invalid(const Json& v, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_json_kind(v), expected));
}

// The pointer leads into `v`, so `v` must outlive its use. Null is not an object and fails here as
// well.
Read<const Json::object_t*> object(const Json& v, std::string_view name) {
  if (!v.is_object()) return invalid(v, fmt::format("struct {}", name));
  return &v.get_ref<const Json::object_t&>();
}

// Folds absent and null into one nullptr, so callers need a single test; a member sent as false, 0
// or an empty string still counts as present. The pointer is into `o`.
const Json* member(const Json::object_t& o, std::string_view name) {
  const auto it = o.find(name);
  return it == o.end() || it->second.is_null() ? nullptr : &it->second;
}

// Shortens the codec's reader for one value in the wire form; T may be a record, a variant, an
// optional or a plain string.
template <class T>
Read<T> read(const Json& v) {
  return codec::Value<WireForm, T>::read(v);
}

// An optional member: absent and null both read as nothing.
template <class T>
Read<std::optional<T>> optional_member(const Json::object_t& o, std::string_view name) {
  const Json* v = member(o, name);
  if (!v) return std::optional<T>{};
  return read<std::optional<T>>(*v);
}

// Evaluates `expr` once and leaves `var` as the whole Read, so the value is `*var`, and `**o` is
// the object behind the pointer from object(). It expands to two statements and declares a name,
// so it needs its own braces under an if, and the function must return a Read.
#define LSP_READ(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(std::move(var.error()))

// The members of LSP 3.17 ServerCapabilities, in the order LSP 3.17 lists them.
constexpr std::array<std::string_view, 35> kCapabilityMembers = {"positionEncoding",
                                                                 "textDocumentSync",
                                                                 "notebookDocumentSync",
                                                                 "completionProvider",
                                                                 "hoverProvider",
                                                                 "signatureHelpProvider",
                                                                 "declarationProvider",
                                                                 "definitionProvider",
                                                                 "typeDefinitionProvider",
                                                                 "implementationProvider",
                                                                 "referencesProvider",
                                                                 "documentHighlightProvider",
                                                                 "documentSymbolProvider",
                                                                 "codeActionProvider",
                                                                 "codeLensProvider",
                                                                 "documentLinkProvider",
                                                                 "colorProvider",
                                                                 "documentFormattingProvider",
                                                                 "documentRangeFormattingProvider",
                                                                 "documentOnTypeFormattingProvider",
                                                                 "renameProvider",
                                                                 "foldingRangeProvider",
                                                                 "executeCommandProvider",
                                                                 "selectionRangeProvider",
                                                                 "linkedEditingRangeProvider",
                                                                 "callHierarchyProvider",
                                                                 "semanticTokensProvider",
                                                                 "monikerProvider",
                                                                 "typeHierarchyProvider",
                                                                 "inlineValueProvider",
                                                                 "inlayHintProvider",
                                                                 "diagnosticProvider",
                                                                 "workspaceSymbolProvider",
                                                                 "workspace",
                                                                 "experimental"};

// A choice type: its `value` read as the variant, with the type's name in the failure.
template <class T>
Read<T> read_choice(const Json& v, std::string_view name) {
  // The text of the inner failure is dropped: the caller learns which choice failed, not which
  // member. T must be an aggregate starting with `value`, since the result is built as T{...}.
  auto value = read<decltype(T::value)>(v);
  if (!value) return std::unexpected(fmt::format("data did not match any variant of untagged enum {}", name));
  return T{std::move(*value)};
}

}  // namespace

// Defines from_json and to_json of a record from its field table.
#define LSP_RECORD(T)                                                         \
  Read<T> T::from_json(const Json& v) { return codec::read<WireForm, T>(v); } \
  Json T::to_json() const { return codec::write<WireForm>(*this); }
// For types declared with LSP_READ_CODEC: they have no to_json, so LSP_RECORD on them would not
// compile.
#define LSP_READ_RECORD(T) \
  Read<T> T::from_json(const Json& v) { return codec::read<WireForm, T>(v); }

// A record declared with LSP_RECORD_CODEC needs its line here, or the first use of its from_json
// or to_json fails to link. The order is free.
LSP_RECORD(Position)
LSP_RECORD(Range)
LSP_RECORD(Location)
LSP_RECORD(TextDocumentIdentifier)
LSP_RECORD(TextEdit)
LSP_RECORD(AnnotatedTextEdit)
LSP_RECORD(InsertReplaceEdit)
LSP_RECORD(Command)
LSP_RECORD(CodeDescription)
LSP_RECORD(DiagnosticRelatedInformation)
LSP_RECORD(Diagnostic)
LSP_RECORD(OptionalVersionedTextDocumentIdentifier)
LSP_RECORD(TextDocumentEdit)
LSP_RECORD(FileOptions)
LSP_RECORD(CreateFile)
LSP_RECORD(RenameFile)
LSP_RECORD(DeleteFile)
LSP_RECORD(ChangeAnnotation)
LSP_RECORD(WorkspaceEdit)
LSP_RECORD(CompletionItemLabelDetails)
LSP_RECORD(CompletionItem)
LSP_RECORD(CompletionList)
LSP_RECORD(CodeActionDisabled)
LSP_RECORD(CodeAction)
LSP_RECORD(WorkspaceSymbolLocation)
LSP_RECORD(WorkspaceSymbol)
LSP_RECORD(DocumentHighlight)
LSP_RECORD(LinkedEditingRanges)
LSP_RECORD(HierarchyItem)
LSP_RECORD(CallHierarchyIncomingCall)
LSP_RECORD(CallHierarchyOutgoingCall)
LSP_RECORD(FullDocumentDiagnosticReport)
LSP_RECORD(UnchangedDocumentDiagnosticReport)
LSP_RECORD(InlayHintLabelPart)
LSP_RECORD(InlayHint)
LSP_RECORD(DocumentLink)
LSP_RECORD(FoldingRange)
LSP_RECORD(SelectionRange)
LSP_RECORD(SemanticTokens)
LSP_RECORD(Color)
LSP_RECORD(ColorInformation)
LSP_RECORD(TextDocumentPositionParams)
LSP_RECORD(TextDocumentParams)
LSP_RECORD(ReferenceContext)
LSP_RECORD(ReferenceParams)
LSP_RECORD(CompletionContext)
LSP_RECORD(CompletionParams)
LSP_RECORD(CodeActionContext)
LSP_RECORD(CodeActionParams)
LSP_RECORD(WorkspaceSymbolParams)
LSP_RECORD(FormattingOptions)
LSP_RECORD(DocumentFormattingParams)
LSP_RECORD(DocumentRangeFormattingParams)
LSP_RECORD(RenameParams)
LSP_RECORD(CallHierarchyIncomingCallsParams)
LSP_RECORD(TypeHierarchySubtypesParams)
LSP_RECORD(DocumentDiagnosticParams)
LSP_RECORD(InlayHintParams)
LSP_RECORD(SelectionRangeParams)

LSP_READ_RECORD(LocationLink)
LSP_READ_RECORD(SymbolInformation)
LSP_READ_RECORD(DocumentSymbol)

#undef LSP_RECORD
#undef LSP_READ_RECORD

Read<DocumentSymbolResponse> DocumentSymbolResponse::from_json(const Json& v) {
  return read_choice<DocumentSymbolResponse>(v, "DocumentSymbolResponse");
}

Read<GotoDefinitionResponse> GotoDefinitionResponse::from_json(const Json& v) {
  return read_choice<GotoDefinitionResponse>(v, "GotoDefinitionResponse");
}

Read<CompletionResponse> CompletionResponse::from_json(const Json& v) {
  return read_choice<CompletionResponse>(v, "CompletionResponse");
}

Read<CodeActionOrCommand> CodeActionOrCommand::from_json(const Json& v) {
  return read_choice<CodeActionOrCommand>(v, "CodeActionOrCommand");
}

Read<WorkspaceSymbolResponse> WorkspaceSymbolResponse::from_json(const Json& v) {
  return read_choice<WorkspaceSymbolResponse>(v, "WorkspaceSymbolResponse");
}

Read<Hover> Hover::from_json(const Json& v) {
  LSP_READ(o, object(v, "Hover"));
  const Json* contents = member(**o, "contents");
  // A null `contents` lands here too, through member.
  if (!contents) return std::unexpected("missing field `contents`");
  // Looks at shapes only: {"kind":"markdown","value":"x"} passes as markup, while "x",
  // {"language":"cpp"} or a list passes as marked text, and {"value":"x"} alone matches neither.
  // List entries and the types of nested members are not looked at, so code that shows the hover
  // must test them.
  const bool markup = contents->is_object() && contents->contains("kind") && contents->contains("value");
  const bool marked =
      contents->is_string() || (contents->is_object() && contents->contains("language")) || contents->is_array();
  if (!markup && !marked) return std::unexpected("data did not match any variant of untagged enum HoverContents");
  LSP_READ(range, optional_member<Range>(**o, "range"));
  return Hover{*contents, *range};
}

Read<Json> server_capabilities(const Json& capabilities) {
  LSP_READ(o, object(capabilities, "ServerCapabilities"));
  Json out = Json::object();
  // The table decides what is kept. Values are copied unread:
  // {"hoverProvider":false,"renameProvider":null,"extra":1} becomes {"hoverProvider":false}, so
  // having the member does not mean that the server offers the feature.
  for (const auto name : kCapabilityMembers) {
    if (const Json* v = member(**o, name)) out[std::string(name)] = *v;
  }
  return out;
}

Read<InitializeResult> InitializeResult::from_json(const Json& v) {
  LSP_READ(o, object(v, "InitializeResult"));
  const Json* capabilities = member(**o, "capabilities");
  if (!capabilities) return std::unexpected("missing field `capabilities`");
  LSP_READ(kept, server_capabilities(*capabilities));
  std::optional<std::string> server_name;
  // No serverInfo, one that is not an object, or one without `name` leaves server_name empty. A
  // `name` that is there but does not read as a string fails the whole result. The contains test
  // must stay ahead of the [] access, which on a const Json requires the key to exist.
  if (const Json* info = member(**o, "serverInfo"); info && info->is_object() && info->contains("name")) {
    LSP_READ(name, read<std::string>((*info)["name"]));
    server_name = std::move(*name);
  }
  return InitializeResult{std::move(*kept), std::move(server_name)};
}

Read<DocumentDiagnosticReportResult> DocumentDiagnosticReportResult::from_json(const Json& v) {
  LSP_READ(o, object(v, "DocumentDiagnosticReportResult"));
  // The report's own members and `relatedDocuments` lie side by side in one object, so `v` itself
  // is read again as the report: from {"kind":"unchanged","resultId":"7","relatedDocuments":{...}}
  // this takes the first two members and the next step takes the third.
  LSP_READ(report, read<DocumentDiagnosticReport>(v));
  using Related = std::map<std::string, DocumentDiagnosticReport>;
  // A map of related reports that can't be read fails the whole answer, the main report included.
  LSP_READ(related, optional_member<Related>(**o, "relatedDocuments"));
  return DocumentDiagnosticReportResult{std::move(*report), std::move(*related)};
}

#undef LSP_READ

}  // namespace larkspindle::lsp::types
