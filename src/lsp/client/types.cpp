#include "lsp/client/types.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace larkspindle::lsp::types {
namespace {

std::unexpected<std::string> invalid(const Json& v, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_json_kind(v), expected));
}

Read<const Json::object_t*> object(const Json& v, std::string_view name) {
  if (!v.is_object()) return invalid(v, fmt::format("struct {}", name));
  return &v.get_ref<const Json::object_t&>();
}

const Json* member(const Json::object_t& o, const char* name) {
  const auto it = o.find(name);
  return it == o.end() || it->second.is_null() ? nullptr : &it->second;
}

template <class T, class Reader>
Read<T> required(const Json::object_t& o, const char* name, Reader read) {
  const Json* v = member(o, name);
  if (!v) return std::unexpected(fmt::format("missing field `{}`", name));
  return read(*v);
}

template <class T, class Reader>
Read<std::optional<T>> optional(const Json::object_t& o, const char* name, Reader read) {
  const Json* v = member(o, name);
  if (!v) return std::optional<T>{};
  auto value = read(*v);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

// Values built in-process hold non-negative integers as signed ones; both forms are read.
Read<std::uint32_t> read_u32(const Json& v) {
  const bool negative = v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
  if (!v.is_number_integer() || negative || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return invalid(v, "u32");
  }
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

Read<std::int32_t> read_kind(const Json& v) {
  if (!v.is_number_integer()) return invalid(v, "i32");
  return static_cast<std::int32_t>(v.get<std::int64_t>());
}

Read<std::string> read_string(const Json& v) {
  if (!v.is_string()) return invalid(v, "a string");
  return v.get<std::string>();
}

Read<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return invalid(v, "a boolean");
  return v.get<bool>();
}

template <class T>
Read<std::vector<T>> read_list(const Json& v) {
  if (!v.is_array()) return invalid(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto read = T::from_json(item);
    if (!read) return std::unexpected(read.error());
    out.push_back(std::move(*read));
  }
  return out;
}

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

// --- The field-table codec -----------------------------------------------------------------------
// A record is read and written through a table of (protocol name, member) pairs. What a member's
// C++ type says decides its JSON form: std::optional and std::shared_ptr members may be absent
// (null counts as absent), a std::variant is tried alternative by alternative in its order, and a
// record with `kKind` carries that text in its `kind` member.

template <class T>
struct Codec;

template <class T>
concept Record = requires(const Json& v, const T& t) {
  {T::from_json(v)};
  { t.to_json() } -> std::same_as<Json>;
};

template <class T>
struct Codec {
  static_assert(Record<T>, "no JSON codec for this type");
  static Read<T> read(const Json& v) { return T::from_json(v); }
  static Json write(const T& value) { return value.to_json(); }
};

template <class T>
requires requires(const Json& v) {
  T::from_json(v);
} &&(!Record<T>)struct Codec<T> {  // read-only types (SymbolInformation and kin)
  static Read<T> read(const Json& v) { return T::from_json(v); }
};

template <>
struct Codec<std::string> {
  static Read<std::string> read(const Json& v) { return read_string(v); }
  static Json write(const std::string& value) { return value; }
};

template <>
struct Codec<bool> {
  static Read<bool> read(const Json& v) { return read_bool(v); }
  static Json write(bool value) { return value; }
};

template <>
struct Codec<std::uint32_t> {
  static Read<std::uint32_t> read(const Json& v) { return read_u32(v); }
  static Json write(std::uint32_t value) { return value; }
};

template <>
struct Codec<std::int32_t> {
  static Read<std::int32_t> read(const Json& v) { return read_kind(v); }
  static Json write(std::int32_t value) { return value; }
};

template <>
struct Codec<double> {
  static Read<double> read(const Json& v) {
    if (!v.is_number()) return invalid(v, "f64");
    return v.get<double>();
  }
  static Json write(double value) { return value; }
};

template <>
struct Codec<Json> {
  static Read<Json> read(const Json& v) { return v; }
  static Json write(const Json& value) { return value; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Read<std::optional<T>> read(const Json& v) {
    LSP_READ(value, Codec<T>::read(v));
    return std::optional<T>(std::move(*value));
  }
  static Json write(const std::optional<T>& value) { return Codec<T>::write(*value); }
};

template <class T>
struct Codec<std::shared_ptr<T>> {
  static Read<std::shared_ptr<T>> read(const Json& v) {
    LSP_READ(value, Codec<T>::read(v));
    return std::make_shared<T>(std::move(*value));
  }
  static Json write(const std::shared_ptr<T>& value) { return Codec<T>::write(*value); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return invalid(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      LSP_READ(value, Codec<T>::read(item));
      out.push_back(std::move(*value));
    }
    return out;
  }
  static Json write(const std::vector<T>& values) {
    Json out = Json::array();
    for (const auto& value : values) out.push_back(Codec<T>::write(value));
    return out;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static Read<std::map<std::string, T>> read(const Json& v) {
    if (!v.is_object()) return invalid(v, "a map");
    std::map<std::string, T> out;
    for (const auto& [key, item] : v.items()) {
      LSP_READ(value, Codec<T>::read(item));
      out.emplace(key, std::move(*value));
    }
    return out;
  }
  static Json write(const std::map<std::string, T>& values) {
    Json out = Json::object();
    for (const auto& [key, value] : values) out[key] = Codec<T>::write(value);
    return out;
  }
};

template <class... Ts>
struct Codec<std::variant<Ts...>> {
  static Read<std::variant<Ts...>> read(const Json& v) {
    std::optional<std::variant<Ts...>> out;
    // The first alternative that reads wins.
    ((out || (try_read<Ts>(v, out), false)), ...);
    if (!out) return std::unexpected("data did not match any variant of untagged enum");
    return std::move(*out);
  }
  static Json write(const std::variant<Ts...>& value) {
    return std::visit(
        [](const auto& alternative) { return Codec<std::decay_t<decltype(alternative)>>::write(alternative); }, value);
  }

 private:
  template <class T>
  static void try_read(const Json& v, std::optional<std::variant<Ts...>>& out) {
    if (auto read = Codec<T>::read(v)) out.emplace(std::in_place_type<T>, std::move(*read));
  }
};

template <class T>
inline constexpr bool kMayBeAbsent = false;
template <class T>
inline constexpr bool kMayBeAbsent<std::optional<T>> = true;
template <class T>
inline constexpr bool kMayBeAbsent<std::shared_ptr<T>> = true;

template <class T, class M>
struct Field {
  const char* name;
  M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(const char* name, M T::*member) {
  return {name, member};
}

template <class T, class M>
bool read_field(const Json::object_t& o, const Field<T, M>& f, T& out, std::string& error) {
  const Json* v = member(o, f.name);
  if (!v) {
    if constexpr (kMayBeAbsent<M>) return true;
    error = fmt::format("missing field `{}`", f.name);
    return false;
  }
  auto read = Codec<M>::read(*v);
  if (!read) {
    error = std::move(read.error());
    return false;
  }
  out.*f.member = std::move(*read);
  return true;
}

template <class T, class... Fs>
Read<T> read_record(const Json& v, std::string_view name, const std::tuple<Fs...>& fields) {
  LSP_READ(o, object(v, name));
  if constexpr (requires { T::kKind; }) {
    const Json* kind = member(**o, "kind");
    if (!kind || !kind->is_string() || kind->get_ref<const std::string&>() != T::kKind) {
      return std::unexpected(fmt::format("expected `kind` \"{}\" in struct {}", T::kKind, name));
    }
  }
  T out{};
  std::string error;
  const bool read = std::apply([&](const auto&... f) { return (read_field(**o, f, out, error) && ...); }, fields);
  if (!read) return std::unexpected(std::move(error));
  return out;
}

template <class T, class... Fs>
Json write_record(const T& value, const std::tuple<Fs...>& fields) {
  Json out = Json::object();
  if constexpr (requires { T::kKind; }) out["kind"] = T::kKind;
  std::apply(
      [&](const auto&... f) {
        const auto write = [&](const auto& one) {
          const auto& m = value.*one.member;
          if constexpr (kMayBeAbsent<std::decay_t<decltype(m)>>) {
            if (!m) return;
          }
          out[one.name] = Codec<std::decay_t<decltype(m)>>::write(m);
        };
        (write(f), ...);
      },
      fields);
  return out;
}

// A choice type: its `value` read as the variant, with the type's name in the failure.
template <class T>
Read<T> read_choice(const Json& v, std::string_view name) {
  auto value = Codec<decltype(T::value)>::read(v);
  if (!value) return std::unexpected(fmt::format("data did not match any variant of untagged enum {}", name));
  return T{std::move(*value)};
}

}  // namespace

// Defines from_json and to_json of a record from its field table.
#define LSP_RECORD(T, ...)                                                                       \
  Read<T> T::from_json(const Json& v) { return read_record<T>(v, #T, std::tuple{__VA_ARGS__}); } \
  Json T::to_json() const { return write_record(*this, std::tuple{__VA_ARGS__}); }

Read<Position> Position::from_json(const Json& v) {
  LSP_READ(o, object(v, "Position"));
  LSP_READ(line, required<std::uint32_t>(**o, "line", read_u32));
  LSP_READ(character, required<std::uint32_t>(**o, "character", read_u32));
  return Position{*line, *character};
}

Json Position::to_json() const { return {{"character", character}, {"line", line}}; }

Read<Range> Range::from_json(const Json& v) {
  LSP_READ(o, object(v, "Range"));
  LSP_READ(start, required<Position>(**o, "start", Position::from_json));
  LSP_READ(end, required<Position>(**o, "end", Position::from_json));
  return Range{*start, *end};
}

Json Range::to_json() const { return {{"end", end.to_json()}, {"start", start.to_json()}}; }

LSP_RECORD(Location, field("uri", &Location::uri), field("range", &Location::range))

Read<LocationLink> LocationLink::from_json(const Json& v) {
  LSP_READ(o, object(v, "LocationLink"));
  LSP_READ(origin, optional<Range>(**o, "originSelectionRange", Range::from_json));
  LSP_READ(uri, required<std::string>(**o, "targetUri", read_string));
  LSP_READ(range, required<Range>(**o, "targetRange", Range::from_json));
  LSP_READ(selection, required<Range>(**o, "targetSelectionRange", Range::from_json));
  return LocationLink{*origin, std::move(*uri), *range, *selection};
}

Read<SymbolInformation> SymbolInformation::from_json(const Json& v) {
  LSP_READ(o, object(v, "SymbolInformation"));
  LSP_READ(name, required<std::string>(**o, "name", read_string));
  LSP_READ(kind, required<std::int32_t>(**o, "kind", read_kind));
  LSP_READ(deprecated, optional<bool>(**o, "deprecated", read_bool));
  LSP_READ(location, required<Location>(**o, "location", Location::from_json));
  LSP_READ(container, optional<std::string>(**o, "containerName", read_string));
  return SymbolInformation{std::move(*name), *kind, *deprecated, std::move(*location), std::move(*container)};
}

Read<DocumentSymbol> DocumentSymbol::from_json(const Json& v) {
  LSP_READ(o, object(v, "DocumentSymbol"));
  LSP_READ(name, required<std::string>(**o, "name", read_string));
  LSP_READ(detail, optional<std::string>(**o, "detail", read_string));
  LSP_READ(kind, required<std::int32_t>(**o, "kind", read_kind));
  LSP_READ(deprecated, optional<bool>(**o, "deprecated", read_bool));
  LSP_READ(range, required<Range>(**o, "range", Range::from_json));
  LSP_READ(selection, required<Range>(**o, "selectionRange", Range::from_json));
  LSP_READ(children, optional<std::vector<DocumentSymbol>>(**o, "children", read_list<DocumentSymbol>));
  return DocumentSymbol{std::move(*name), std::move(*detail),  *kind, *deprecated, *range,
                        *selection,       std::move(*children)};
}

Read<DocumentSymbolResponse> DocumentSymbolResponse::from_json(const Json& v) {
  if (auto flat = read_list<SymbolInformation>(v)) return DocumentSymbolResponse{std::move(*flat)};
  auto nested = read_list<DocumentSymbol>(v);
  if (!nested) return std::unexpected("data did not match any variant of untagged enum DocumentSymbolResponse");
  return DocumentSymbolResponse{std::move(*nested)};
}

Read<GotoDefinitionResponse> GotoDefinitionResponse::from_json(const Json& v) {
  if (auto one = Location::from_json(v)) return GotoDefinitionResponse{std::move(*one)};
  if (auto list = read_list<Location>(v)) return GotoDefinitionResponse{std::move(*list)};
  if (auto links = read_list<LocationLink>(v)) return GotoDefinitionResponse{std::move(*links)};
  return std::unexpected("data did not match any variant of untagged enum GotoDefinitionResponse");
}

Read<Hover> Hover::from_json(const Json& v) {
  LSP_READ(o, object(v, "Hover"));
  const Json* contents = member(**o, "contents");
  if (!contents) return std::unexpected("missing field `contents`");
  const bool markup = contents->is_object() && contents->contains("kind") && contents->contains("value");
  const bool marked =
      contents->is_string() || (contents->is_object() && contents->contains("language")) || contents->is_array();
  if (!markup && !marked) return std::unexpected("data did not match any variant of untagged enum HoverContents");
  LSP_READ(range, optional<Range>(**o, "range", Range::from_json));
  return Hover{*contents, *range};
}

Read<Json> server_capabilities(const Json& capabilities) {
  LSP_READ(o, object(capabilities, "ServerCapabilities"));
  Json out = Json::object();
  for (const auto name : kCapabilityMembers) {
    if (const Json* v = member(**o, std::string(name).c_str())) out[std::string(name)] = *v;
  }
  return out;
}

Read<InitializeResult> InitializeResult::from_json(const Json& v) {
  LSP_READ(o, object(v, "InitializeResult"));
  const Json* capabilities = member(**o, "capabilities");
  if (!capabilities) return std::unexpected("missing field `capabilities`");
  LSP_READ(kept, server_capabilities(*capabilities));
  std::optional<std::string> server_name;
  if (const Json* info = member(**o, "serverInfo"); info && info->is_object() && info->contains("name")) {
    LSP_READ(name, read_string((*info)["name"]));
    server_name = std::move(*name);
  }
  return InitializeResult{std::move(*kept), std::move(server_name)};
}

// --- Records read and written through their field tables -----------------------------------------

LSP_RECORD(TextDocumentIdentifier, field("uri", &TextDocumentIdentifier::uri))
LSP_RECORD(TextEdit, field("range", &TextEdit::range), field("newText", &TextEdit::new_text))
LSP_RECORD(AnnotatedTextEdit, field("range", &AnnotatedTextEdit::range), field("newText", &AnnotatedTextEdit::new_text),
           field("annotationId", &AnnotatedTextEdit::annotation_id))
LSP_RECORD(InsertReplaceEdit, field("newText", &InsertReplaceEdit::new_text),
           field("insert", &InsertReplaceEdit::insert), field("replace", &InsertReplaceEdit::replace))
LSP_RECORD(Command, field("title", &Command::title), field("command", &Command::command),
           field("arguments", &Command::arguments))
LSP_RECORD(CodeDescription, field("href", &CodeDescription::href))
LSP_RECORD(DiagnosticRelatedInformation, field("location", &DiagnosticRelatedInformation::location),
           field("message", &DiagnosticRelatedInformation::message))
LSP_RECORD(Diagnostic, field("range", &Diagnostic::range), field("severity", &Diagnostic::severity),
           field("code", &Diagnostic::code), field("codeDescription", &Diagnostic::code_description),
           field("source", &Diagnostic::source), field("message", &Diagnostic::message),
           field("tags", &Diagnostic::tags), field("relatedInformation", &Diagnostic::related_information),
           field("data", &Diagnostic::data))

LSP_RECORD(OptionalVersionedTextDocumentIdentifier, field("uri", &OptionalVersionedTextDocumentIdentifier::uri),
           field("version", &OptionalVersionedTextDocumentIdentifier::version))
LSP_RECORD(TextDocumentEdit, field("textDocument", &TextDocumentEdit::text_document),
           field("edits", &TextDocumentEdit::edits))
LSP_RECORD(FileOptions, field("overwrite", &FileOptions::overwrite),
           field("ignoreIfExists", &FileOptions::ignore_if_exists), field("recursive", &FileOptions::recursive),
           field("ignoreIfNotExists", &FileOptions::ignore_if_not_exists))
LSP_RECORD(CreateFile, field("uri", &CreateFile::uri), field("options", &CreateFile::options),
           field("annotationId", &CreateFile::annotation_id))
LSP_RECORD(RenameFile, field("oldUri", &RenameFile::old_uri), field("newUri", &RenameFile::new_uri),
           field("options", &RenameFile::options), field("annotationId", &RenameFile::annotation_id))
LSP_RECORD(DeleteFile, field("uri", &DeleteFile::uri), field("options", &DeleteFile::options),
           field("annotationId", &DeleteFile::annotation_id))
LSP_RECORD(ChangeAnnotation, field("label", &ChangeAnnotation::label),
           field("needsConfirmation", &ChangeAnnotation::needs_confirmation),
           field("description", &ChangeAnnotation::description))
LSP_RECORD(WorkspaceEdit, field("changes", &WorkspaceEdit::changes),
           field("documentChanges", &WorkspaceEdit::document_changes),
           field("changeAnnotations", &WorkspaceEdit::change_annotations))

LSP_RECORD(CompletionItemLabelDetails, field("detail", &CompletionItemLabelDetails::detail),
           field("description", &CompletionItemLabelDetails::description))
LSP_RECORD(CompletionItem, field("label", &CompletionItem::label),
           field("labelDetails", &CompletionItem::label_details), field("kind", &CompletionItem::kind),
           field("tags", &CompletionItem::tags), field("detail", &CompletionItem::detail),
           field("documentation", &CompletionItem::documentation), field("deprecated", &CompletionItem::deprecated),
           field("preselect", &CompletionItem::preselect), field("sortText", &CompletionItem::sort_text),
           field("filterText", &CompletionItem::filter_text), field("insertText", &CompletionItem::insert_text),
           field("insertTextFormat", &CompletionItem::insert_text_format),
           field("insertTextMode", &CompletionItem::insert_text_mode), field("textEdit", &CompletionItem::text_edit),
           field("textEditText", &CompletionItem::text_edit_text),
           field("additionalTextEdits", &CompletionItem::additional_text_edits),
           field("commitCharacters", &CompletionItem::commit_characters), field("command", &CompletionItem::command),
           field("data", &CompletionItem::data))
LSP_RECORD(CompletionList, field("isIncomplete", &CompletionList::is_incomplete),
           field("itemDefaults", &CompletionList::item_defaults), field("items", &CompletionList::items))

Read<CompletionResponse> CompletionResponse::from_json(const Json& v) {
  return read_choice<CompletionResponse>(v, "CompletionResponse");
}

LSP_RECORD(CodeActionDisabled, field("reason", &CodeActionDisabled::reason))
LSP_RECORD(CodeAction, field("title", &CodeAction::title), field("kind", &CodeAction::kind),
           field("diagnostics", &CodeAction::diagnostics), field("isPreferred", &CodeAction::is_preferred),
           field("disabled", &CodeAction::disabled), field("edit", &CodeAction::edit),
           field("command", &CodeAction::command), field("data", &CodeAction::data))

Read<CodeActionOrCommand> CodeActionOrCommand::from_json(const Json& v) {
  return read_choice<CodeActionOrCommand>(v, "CodeActionOrCommand");
}

LSP_RECORD(WorkspaceSymbolLocation, field("uri", &WorkspaceSymbolLocation::uri))
LSP_RECORD(WorkspaceSymbol, field("name", &WorkspaceSymbol::name), field("kind", &WorkspaceSymbol::kind),
           field("tags", &WorkspaceSymbol::tags), field("containerName", &WorkspaceSymbol::container_name),
           field("location", &WorkspaceSymbol::location), field("data", &WorkspaceSymbol::data))

Read<WorkspaceSymbolResponse> WorkspaceSymbolResponse::from_json(const Json& v) {
  return read_choice<WorkspaceSymbolResponse>(v, "WorkspaceSymbolResponse");
}

LSP_RECORD(DocumentHighlight, field("range", &DocumentHighlight::range), field("kind", &DocumentHighlight::kind))
LSP_RECORD(LinkedEditingRanges, field("ranges", &LinkedEditingRanges::ranges),
           field("wordPattern", &LinkedEditingRanges::word_pattern))

LSP_RECORD(HierarchyItem, field("name", &HierarchyItem::name), field("kind", &HierarchyItem::kind),
           field("tags", &HierarchyItem::tags), field("detail", &HierarchyItem::detail),
           field("uri", &HierarchyItem::uri), field("range", &HierarchyItem::range),
           field("selectionRange", &HierarchyItem::selection_range), field("data", &HierarchyItem::data))
LSP_RECORD(CallHierarchyIncomingCall, field("from", &CallHierarchyIncomingCall::from),
           field("fromRanges", &CallHierarchyIncomingCall::from_ranges))
LSP_RECORD(CallHierarchyOutgoingCall, field("to", &CallHierarchyOutgoingCall::to),
           field("fromRanges", &CallHierarchyOutgoingCall::from_ranges))

LSP_RECORD(FullDocumentDiagnosticReport, field("resultId", &FullDocumentDiagnosticReport::result_id),
           field("items", &FullDocumentDiagnosticReport::items))
LSP_RECORD(UnchangedDocumentDiagnosticReport, field("resultId", &UnchangedDocumentDiagnosticReport::result_id))

Read<DocumentDiagnosticReportResult> DocumentDiagnosticReportResult::from_json(const Json& v) {
  LSP_READ(o, object(v, "DocumentDiagnosticReportResult"));
  LSP_READ(report, Codec<DocumentDiagnosticReport>::read(v));
  using Related = std::map<std::string, DocumentDiagnosticReport>;
  LSP_READ(related, optional<Related>(**o, "relatedDocuments", Codec<Related>::read));
  return DocumentDiagnosticReportResult{std::move(*report), std::move(*related)};
}

LSP_RECORD(InlayHintLabelPart, field("value", &InlayHintLabelPart::value),
           field("tooltip", &InlayHintLabelPart::tooltip), field("location", &InlayHintLabelPart::location),
           field("command", &InlayHintLabelPart::command))
LSP_RECORD(InlayHint, field("position", &InlayHint::position), field("label", &InlayHint::label),
           field("kind", &InlayHint::kind), field("textEdits", &InlayHint::text_edits),
           field("tooltip", &InlayHint::tooltip), field("paddingLeft", &InlayHint::padding_left),
           field("paddingRight", &InlayHint::padding_right), field("data", &InlayHint::data))
LSP_RECORD(DocumentLink, field("range", &DocumentLink::range), field("target", &DocumentLink::target),
           field("tooltip", &DocumentLink::tooltip), field("data", &DocumentLink::data))
LSP_RECORD(FoldingRange, field("startLine", &FoldingRange::start_line),
           field("startCharacter", &FoldingRange::start_character), field("endLine", &FoldingRange::end_line),
           field("endCharacter", &FoldingRange::end_character), field("kind", &FoldingRange::kind),
           field("collapsedText", &FoldingRange::collapsed_text))
LSP_RECORD(SelectionRange, field("range", &SelectionRange::range), field("parent", &SelectionRange::parent))
LSP_RECORD(SemanticTokens, field("resultId", &SemanticTokens::result_id), field("data", &SemanticTokens::data))
LSP_RECORD(Color, field("red", &Color::red), field("green", &Color::green), field("blue", &Color::blue),
           field("alpha", &Color::alpha))
LSP_RECORD(ColorInformation, field("range", &ColorInformation::range), field("color", &ColorInformation::color))

LSP_RECORD(TextDocumentPositionParams, field("textDocument", &TextDocumentPositionParams::text_document),
           field("position", &TextDocumentPositionParams::position))
LSP_RECORD(TextDocumentParams, field("textDocument", &TextDocumentParams::text_document))
LSP_RECORD(ReferenceContext, field("includeDeclaration", &ReferenceContext::include_declaration))
LSP_RECORD(ReferenceParams, field("textDocument", &ReferenceParams::text_document),
           field("position", &ReferenceParams::position), field("context", &ReferenceParams::context))
LSP_RECORD(CompletionContext, field("triggerKind", &CompletionContext::trigger_kind),
           field("triggerCharacter", &CompletionContext::trigger_character))
LSP_RECORD(CompletionParams, field("textDocument", &CompletionParams::text_document),
           field("position", &CompletionParams::position), field("context", &CompletionParams::context))
LSP_RECORD(CodeActionContext, field("diagnostics", &CodeActionContext::diagnostics),
           field("only", &CodeActionContext::only), field("triggerKind", &CodeActionContext::trigger_kind))
LSP_RECORD(CodeActionParams, field("textDocument", &CodeActionParams::text_document),
           field("range", &CodeActionParams::range), field("context", &CodeActionParams::context))
LSP_RECORD(WorkspaceSymbolParams, field("query", &WorkspaceSymbolParams::query))
LSP_RECORD(FormattingOptions, field("tabSize", &FormattingOptions::tab_size),
           field("insertSpaces", &FormattingOptions::insert_spaces),
           field("trimTrailingWhitespace", &FormattingOptions::trim_trailing_whitespace),
           field("insertFinalNewline", &FormattingOptions::insert_final_newline),
           field("trimFinalNewlines", &FormattingOptions::trim_final_newlines))
LSP_RECORD(DocumentFormattingParams, field("textDocument", &DocumentFormattingParams::text_document),
           field("options", &DocumentFormattingParams::options))
LSP_RECORD(DocumentRangeFormattingParams, field("textDocument", &DocumentRangeFormattingParams::text_document),
           field("range", &DocumentRangeFormattingParams::range),
           field("options", &DocumentRangeFormattingParams::options))
LSP_RECORD(RenameParams, field("textDocument", &RenameParams::text_document),
           field("position", &RenameParams::position), field("newName", &RenameParams::new_name))
LSP_RECORD(CallHierarchyIncomingCallsParams, field("item", &CallHierarchyIncomingCallsParams::item))
LSP_RECORD(TypeHierarchySubtypesParams, field("item", &TypeHierarchySubtypesParams::item))
LSP_RECORD(DocumentDiagnosticParams, field("textDocument", &DocumentDiagnosticParams::text_document),
           field("identifier", &DocumentDiagnosticParams::identifier),
           field("previousResultId", &DocumentDiagnosticParams::previous_result_id))
LSP_RECORD(InlayHintParams, field("textDocument", &InlayHintParams::text_document),
           field("range", &InlayHintParams::range))
LSP_RECORD(SelectionRangeParams, field("textDocument", &SelectionRangeParams::text_document),
           field("positions", &SelectionRangeParams::positions))

#undef LSP_RECORD
#undef LSP_READ

}  // namespace larkspindle::lsp::types
