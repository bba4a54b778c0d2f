/*
 * Checks that JSON from language servers decodes into the client's result types and that request
 * params encode into the protocol's JSON. Captured answers come from a fixture keyed by server and
 * then method, and each is handed to the check registered under the same pair. Hand-written JSON
 * covers the rest: null results, the choice between alternative shapes, error texts and params.
 * Decoding has two layers: the outer one holds a value or an error, and for nullable result types
 * the value inside may itself be empty. Types that get sent back to the server are also encoded
 * again and compared with what came in.
 */
#include "lsp/client/types.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "lsp/client/requests.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

using nlohmann::json;
using namespace types;

// If the file cannot be opened, the parse throws on the empty stream, so the test fails instead of
// passing with nothing checked.
json server_answers() {
  std::ifstream in((larkspindle::testing::fixtures_dir() / "lsp/server_answers.json").string());
  return json::parse(in);
}

// Decodes `v` and reports a failure with the error and the JSON, then hands back a default value
// so the test can go on. For a nullable type that default is empty, the same as a null answer, so
// callers assert on it before dereferencing.
template <class R>
Decoded<R> must_read(const json& v) {
  auto read = decode<R>(v);
  // The streamed text is evaluated only when the expectation fails, so `error()` is not called on
  // a successful read.
  EXPECT_TRUE(read.has_value()) << read.error().message() << "\n" << v.dump();
  return read ? std::move(*read) : Decoded<R>{};
}

// Answers captured from the real servers, each read with its method's result type.
struct AnswerCase {
  // Must equal the outer key of the fixture, version included, just as `method` must equal the
  // inner key.
  std::string server;
  std::string method;
  // Gets the raw answer and does its own decoding. It returns void because the ASSERT macros leave
  // by a plain `return`, which ends this one check and not the whole test.
  std::function<void(const json&)> check;
};

// The table is built on the first call and then shared. Returning a reference matters: the test
// compares an iterator from one call with `end()` from another, which is valid only within the
// same vector.
const std::vector<AnswerCase>& answer_cases() {
  static const std::vector<AnswerCase> cases = {
      {"clangd 14", "textDocument/references",
       [](const json& v) {
         auto refs = must_read<ListOf<Location>>(v);
         // Tests for a result before touching the list, so a failed or null read stops here
         // instead of dereferencing nothing.
         ASSERT_TRUE(refs && refs->items.size() == 2);
         EXPECT_EQ(refs->items[1].uri, "file:///project/src/a.cpp");
         EXPECT_EQ(refs->items[1].range.start.line, 6u);
         EXPECT_EQ(refs->items[1].range.start.character, 32u);
       }},
      {"pyright 1.1.350", "textDocument/references",
       [](const json& v) {
         auto refs = must_read<ListOf<Location>>(v);
         ASSERT_TRUE(refs && refs->items.size() == 2);
         EXPECT_EQ(refs->items[0].range.end.character, 13u);
       }},
      {"clangd 14", "textDocument/completion",
       [](const json& v) {
         auto completion = must_read<CompletionResponse>(v);
         ASSERT_TRUE(completion);
         // The protocol allows a bare array of items or an object with `isIncomplete` and `items`.
         // clangd sends the object, so the list alternative must be the one held.
         const auto* list = std::get_if<CompletionList>(&completion->value);
         ASSERT_NE(list, nullptr);
         EXPECT_FALSE(list->is_incomplete);
         const auto& item = list->items.at(0);
         // The leading space is part of the label as sent, so this also shows that labels are not
         // trimmed. The text to insert comes from the edit below, not from the label.
         EXPECT_EQ(item.label, " area() const");
         EXPECT_EQ(item.insert_text_format, 2);
         ASSERT_TRUE(item.text_edit.has_value());
         EXPECT_EQ(std::get<TextEdit>(*item.text_edit).new_text, "area()");
       }},
      {"pyright 1.1.350", "textDocument/completion",
       [](const json& v) {
         auto completion = must_read<CompletionResponse>(v);
         ASSERT_TRUE(completion);
         const auto& list = std::get<CompletionList>(completion->value);
         EXPECT_TRUE(list.is_incomplete);
         ASSERT_EQ(list.items.at(0).label, "greet");
         // "completionItem/resolve" sends the item back: `data` must survive the round trip.
         const json sent = v["items"][0];
         // Equality with the raw item means unset members must be left out when written; writing
         // them as null would add keys the server did not send.
         EXPECT_EQ(list.items[0].to_json(), sent);
         // A second pass through decode and encode, to show that the written form is itself
         // readable and stable.
         EXPECT_EQ(must_read<CompletionItem>(list.items[0].to_json()).to_json(), sent);
       }},
      {"clangd 14", "textDocument/codeAction",
       [](const json& v) {
         auto actions = must_read<ListOf<CodeActionOrCommand>>(v);
         ASSERT_TRUE(actions && actions->items.size() == 1);
         // The `command` member of this answer is an object, not a string, which makes it a code
         // action and not a bare command.
         const auto* action = std::get_if<CodeAction>(&actions->items[0].value);
         ASSERT_NE(action, nullptr);
         EXPECT_EQ(action->kind, "refactor");
         ASSERT_TRUE(action->command.has_value());
         EXPECT_EQ(action->command->command, "clangd.applyTweak");
         // The arguments stay raw JSON, so server-specific keys such as `tweakID` can be reached
         // and are sent back as they came.
         EXPECT_EQ(action->command->arguments->at(0)["tweakID"], "ExtractVariable");
         EXPECT_EQ(action->to_json(), v[0]);  // "codeAction/resolve" sends it back
       }},
      {"clangd 14", "workspace/symbol",
       [](const json& v) {
         auto symbols = must_read<WorkspaceSymbolResponse>(v);
         ASSERT_TRUE(symbols);
         const auto& flat = std::get<std::vector<SymbolInformation>>(symbols->value);
         ASSERT_EQ(flat.size(), 1u);
         EXPECT_EQ(flat[0].name, "helper");
         EXPECT_EQ(flat[0].kind, 12);
         EXPECT_EQ(flat[0].container_name, "");
       }},
      {"clangd 14", "textDocument/documentHighlight",
       [](const json& v) {
         auto highlights = must_read<ListOf<DocumentHighlight>>(v);
         ASSERT_TRUE(highlights && highlights->items.size() == 3);
         EXPECT_EQ(highlights->items[2].kind, 2);
       }},
      {"pyright 1.1.350", "textDocument/documentHighlight",
       [](const json& v) {
         auto highlights = must_read<ListOf<DocumentHighlight>>(v);
         ASSERT_TRUE(highlights && highlights->items.size() == 2);
         EXPECT_EQ(highlights->items[0].kind, 3);
       }},
      {"clangd 14", "textDocument/formatting",
       [](const json& v) {
         auto edits = must_read<ListOf<TextEdit>>(v);
         ASSERT_TRUE(edits && edits->items.size() == 2);
         EXPECT_EQ(edits->items[0].new_text, "\n  ");
         EXPECT_EQ(edits->items[0].range.start.character, 14u);
       }},
      {"clangd 14", "textDocument/rename",
       [](const json& v) {
         auto edit = must_read<WorkspaceEdit>(v);
         ASSERT_TRUE(edit && edit->changes.has_value());
         // The map is keyed by the URI exactly as sent, and `at` throws on a missing key, which
         // fails the test.
         const auto& edits = edit->changes->at("file:///project/src/a.cpp");
         ASSERT_EQ(edits.size(), 2u);
         EXPECT_EQ(edits[1].new_text, "assist");
         // clangd answers with `changes` and pyright with `documentChanges`. The two members are
         // kept apart, and neither is filled in from the other.
         EXPECT_FALSE(edit->document_changes.has_value());
       }},
      {"pyright 1.1.350", "textDocument/rename",
       [](const json& v) {
         auto edit = must_read<WorkspaceEdit>(v);
         ASSERT_TRUE(edit && edit->document_changes.has_value());
         const auto& change = std::get<TextDocumentEdit>(edit->document_changes->at(0));
         EXPECT_EQ(change.text_document.uri, "file:///project/src/m.py");
         EXPECT_FALSE(change.text_document.version.has_value());  // sent as null
         ASSERT_EQ(change.edits.size(), 2u);
         // An annotated edit has the members of a plain TextEdit plus `annotationId`. Reading it
         // as the plain form would lose the id, so the annotated alternative has to win.
         const auto* annotated = std::get_if<AnnotatedTextEdit>(&change.edits[0]);
         ASSERT_NE(annotated, nullptr);
         EXPECT_EQ(annotated->annotation_id, "default");
         EXPECT_EQ(annotated->new_text, "Hello");
       }},
      {"clangd 14", "textDocument/prepareCallHierarchy",
       [](const json& v) {
         auto items = must_read<ListOf<CallHierarchyItem>>(v);
         ASSERT_TRUE(items && items->items.size() == 1);
         EXPECT_EQ(items->items[0].name, "helper");
         EXPECT_EQ(items->items[0].selection_range.end.character, 10u);
         // The item goes back as the params of the incoming and outgoing calls, `data` included.
         EXPECT_EQ(CallHierarchyIncomingCallsParams{items->items[0]}.to_json(), json({{"item", v[0]}}));
       }},
      {"pyright 1.1.350", "textDocument/prepareCallHierarchy",
       [](const json& v) {
         auto items = must_read<ListOf<CallHierarchyItem>>(v);
         ASSERT_TRUE(items && items->items.size() == 1);
         EXPECT_EQ(items->items[0].kind, 6);
         // This server sends no `data`, which stays absent instead of becoming a null value, so
         // the item would be sent back without the key.
         EXPECT_FALSE(items->items[0].data.has_value());
       }},
      {"clangd 14", "callHierarchy/incomingCalls",
       [](const json& v) {
         auto calls = must_read<ListOf<CallHierarchyIncomingCall>>(v);
         ASSERT_TRUE(calls && calls->items.size() == 1);
         EXPECT_EQ(calls->items[0].from.name, "total");
         // `from` is the calling function and `from_ranges` are the places inside it where the
         // call is made, so one caller can have several ranges.
         ASSERT_EQ(calls->items[0].from_ranges.size(), 1u);
         EXPECT_EQ(calls->items[0].from_ranges[0].start.character, 32u);
       }},
      {"pyright 1.1.350", "callHierarchy/outgoingCalls",
       [](const json& v) { EXPECT_FALSE(must_read<ListOf<CallHierarchyOutgoingCall>>(v).has_value()); }},
      {"clangd 14", "textDocument/documentLink",
       [](const json& v) {
         auto links = must_read<ListOf<DocumentLink>>(v);
         ASSERT_TRUE(links && links->items.size() == 1);
         // The percent-encoded `%2B%2B` is kept as sent and not decoded to `++`.
         EXPECT_EQ(links->items[0].target, "file:///usr/include/c%2B%2B/12/vector");
       }},
      {"clangd 14", "textDocument/selectionRange",
       [](const json& v) {
         auto ranges = must_read<ListOf<SelectionRange>>(v);
         ASSERT_TRUE(ranges && ranges->items.size() == 1);
         int depth = 0;
         // Starts at the innermost range and follows the parents until one has none. Depth counts
         // the links, so 3 means four nested ranges, and `outer` is left on the outermost.
         const SelectionRange* outer = &ranges->items[0];
         for (; outer->parent; outer = outer->parent.get()) ++depth;
         EXPECT_EQ(depth, 3);
         EXPECT_EQ(outer->range.end.character, 35u);
       }},
      {"clangd 14", "textDocument/semanticTokens/full",
       [](const json& v) {
         auto tokens = must_read<SemanticTokens>(v);
         ASSERT_TRUE(tokens);
         EXPECT_EQ(tokens->data, (std::vector<std::uint32_t>{1, 7, 5, 8, 8225, 0, 17, 5, 8, 8224}));
       }},
  };
  return cases;
}

TEST(ServerAnswers, EveryCapturedAnswerReadsAsItsResultType) {
  const json answers = server_answers();
  std::size_t checked = 0;
  for (const auto& [server, methods] : answers.items()) {
    for (const auto& [method, value] : methods.items()) {
      const auto it = std::ranges::find_if(
          answer_cases(), [&](const AnswerCase& c) { return c.server == server && c.method == method; });
      // An answer added to the fixture without a matching entry in the table fails here, before
      // `it` is dereferenced.
      ASSERT_NE(it, answer_cases().end()) << "no check for " << server << " " << method;
      // The checks are lambdas that do not print their case, so this adds the server and method to
      // every failure raised inside them.
      SCOPED_TRACE(server + " " + method);
      it->check(value);
      ++checked;
    }
  }
  // Covers the other direction: an entry whose answer is not in the fixture is not reached, and
  // neither is a second entry with the same server and method, so the count falls short.
  EXPECT_EQ(checked, answer_cases().size());
}

// --- Null rules ---------------------------------------------------------------------------------

struct NullCase {
  std::string method;
  // Hides the result type behind a plain bool, so that checks for different types fit in one
  // vector.
  std::function<LspResult<bool>(const json&)> read;  // true when a result was read
};

// Builds the check for one result type. A decoding error is passed on, so callers can tell three
// outcomes apart: an error, a read without a result, and a read with one.
template <class R>
NullCase null_case(std::string method) {
  return {std::move(method), [](const json& v) -> LspResult<bool> {
            auto read = decode<R>(v);
            if (!read) return std::unexpected(std::move(read.error()));
            // Only nullable types decode to something that can be empty. For the others a
            // successful read is already a result, and the compile-time branch avoids asking their
            // type for a `has_value` it may lack.
            if constexpr (R::kNullable) {
              return read->has_value();
            } else {
              return true;
            }
          }};
}

TEST(NullResults, MeanNoResultExceptForTheFourThatMayNotBeNull) {
  const std::vector<NullCase> no_result = {
      null_case<ListOf<Location>>("textDocument/references"),
      null_case<CompletionResponse>("textDocument/completion"),
      null_case<ListOf<CodeActionOrCommand>>("textDocument/codeAction"),
      null_case<WorkspaceSymbolResponse>("workspace/symbol"),
      null_case<ListOf<DocumentHighlight>>("textDocument/documentHighlight"),
      null_case<LinkedEditingRanges>("textDocument/linkedEditingRange"),
      null_case<ListOf<TextEdit>>("textDocument/formatting"),
      null_case<WorkspaceEdit>("textDocument/rename"),
      null_case<ListOf<CallHierarchyItem>>("textDocument/prepareCallHierarchy"),
      null_case<ListOf<CallHierarchyIncomingCall>>("callHierarchy/incomingCalls"),
      null_case<ListOf<CallHierarchyOutgoingCall>>("callHierarchy/outgoingCalls"),
      null_case<ListOf<TypeHierarchyItem>>("typeHierarchy/subtypes"),
      null_case<ListOf<InlayHint>>("textDocument/inlayHint"),
      null_case<ListOf<DocumentLink>>("textDocument/documentLink"),
      null_case<ListOf<FoldingRange>>("textDocument/foldingRange"),
      null_case<ListOf<SelectionRange>>("textDocument/selectionRange"),
      null_case<SemanticTokens>("textDocument/semanticTokens/full"),
      null_case<ListOf<ColorInformation>>("textDocument/documentColor"),
  };
  for (const auto& c : no_result) {
    // A default-constructed `json` is null. The read has to succeed first and then report no
    // result; an error would be as wrong here as a result.
    auto read = c.read(json());
    ASSERT_TRUE(read.has_value()) << c.method << ": " << read.error().message();
    EXPECT_FALSE(*read) << c.method;
  }
  // These types are not nullable, so null must surface as a JSON error and not as an empty
  // success.
  const std::vector<NullCase> must_fail = {
      null_case<CompletionItem>("completionItem/resolve"),
      null_case<CodeAction>("codeAction/resolve"),
      null_case<DocumentDiagnosticReportResult>("textDocument/diagnostic"),
      null_case<InitializeResult>("initialize"),
  };
  for (const auto& c : must_fail) {
    auto read = c.read(json());
    ASSERT_FALSE(read.has_value()) << c.method;
    EXPECT_EQ(read.error().kind(), LspError::Kind::Json) << c.method;
    EXPECT_TRUE(read.error().text().starts_with("Failed to deserialize response: ")) << read.error().text();
  }
}

// --- Choice order -------------------------------------------------------------------------------

const json kRange = {{"start", {{"line", 1}, {"character", 2}}}, {"end", {{"line", 1}, {"character", 5}}}};
// Copies `kRange` during start-up, so it must stay below it: globals in one file are initialised
// in the order they are defined.
const json kLocation = {{"uri", "file:///a.c"}, {"range", kRange}};

// An empty array holds no element that could rule a form out, so the alternative tried first wins.
// Reordering the alternatives would change which one callers get.
TEST(ChoiceOrder, EmptyListsReadAsTheFirstListForm) {
  auto symbols = must_read<WorkspaceSymbolResponse>(json::array());
  ASSERT_TRUE(symbols);
  EXPECT_TRUE(std::holds_alternative<std::vector<SymbolInformation>>(symbols->value));
  auto completion = must_read<CompletionResponse>(json::array());
  ASSERT_TRUE(completion);
  EXPECT_TRUE(std::holds_alternative<std::vector<CompletionItem>>(completion->value));
}

TEST(ChoiceOrder, WorkspaceSymbolsAreSymbolInformationFirst) {
  // A full location fits SymbolInformation; a `{ uri }` location only fits WorkspaceSymbol.
  auto full = must_read<WorkspaceSymbolResponse>(json::array({{{"name", "f"}, {"kind", 12}, {"location", kLocation}}}));
  ASSERT_TRUE(full);
  EXPECT_TRUE(std::holds_alternative<std::vector<SymbolInformation>>(full->value));

  // Without a `range` the location does not fit SymbolInformation, so the whole list falls through
  // to WorkspaceSymbol. The choice is made for the list and not for each element.
  auto lazy = must_read<WorkspaceSymbolResponse>(
      json::array({{{"name", "f"}, {"kind", 12}, {"location", {{"uri", "file:///a.c"}}}, {"data", 7}}}));
  ASSERT_TRUE(lazy);
  const auto& symbols = std::get<std::vector<WorkspaceSymbol>>(lazy->value);
  EXPECT_EQ(std::get<WorkspaceSymbolLocation>(symbols.at(0).location).uri, "file:///a.c");
  EXPECT_EQ(*symbols[0].data, 7);

  // With neither `kind` nor `location` both forms fail. The error then names the type that was
  // being chosen, not the missing field, as no single form is to blame.
  auto neither = decode<WorkspaceSymbolResponse>(json::array({{{"name", "f"}}}));
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error().text(),
            "Failed to deserialize response: data did not match any variant of untagged enum WorkspaceSymbolResponse");
}

TEST(ChoiceOrder, CommandsAreTriedBeforeCodeActions) {
  // The type of `command` decides: a string makes the first entry a Command, an object makes the
  // second a CodeAction, and the third has none, so only CodeAction fits.
  const json answer = json::array({
      {{"title", "Run"}, {"command", "x.run"}, {"arguments", {1}}},
      {{"title", "Fix"}, {"kind", "quickfix"}, {"command", {{"title", "Run"}, {"command", "x.run"}}}},
      {{"title", "Bare"}},
  });
  auto read = must_read<ListOf<CodeActionOrCommand>>(answer);
  ASSERT_TRUE(read && read->items.size() == 3);
  EXPECT_EQ(std::get<Command>(read->items[0].value).command, "x.run");
  EXPECT_EQ(std::get<CodeAction>(read->items[1].value).command->command, "x.run");
  EXPECT_EQ(std::get<CodeAction>(read->items[2].value).title, "Bare");
}

TEST(ChoiceOrder, EditFormsAreToldApart) {
  // `insert` and `replace` take the place of `range`, so this edit cannot be read as a plain
  // TextEdit.
  const json item = {{"label", "x"}, {"textEdit", {{"newText", "x"}, {"insert", kRange}, {"replace", kRange}}}};
  auto completion = must_read<CompletionItem>(item);
  EXPECT_TRUE(std::holds_alternative<InsertReplaceEdit>(*completion.text_edit));
  EXPECT_EQ(completion.to_json(), item);

  // One entry for each form a document change can take. Create and delete have the same shape
  // here, a URI with options, so only `kind` separates them; the text edit has no `kind` at all.
  const json edit = {
      {"documentChanges", json::array({
                              {{"kind", "create"}, {"uri", "file:///n.c"}, {"options", {{"overwrite", true}}}},
                              {{"kind", "rename"}, {"oldUri", "file:///n.c"}, {"newUri", "file:///m.c"}},
                              {{"kind", "delete"}, {"uri", "file:///m.c"}, {"options", {{"recursive", true}}}},
                              {{"textDocument", {{"uri", "file:///a.c"}, {"version", 3}}},
                               {"edits", json::array({{{"range", kRange}, {"newText", "y"}}})}},
                          })},
      {"changeAnnotations", {{"a", {{"label", "Rename"}, {"needsConfirmation", true}}}}}};
  auto workspace = must_read<WorkspaceEdit>(edit);
  ASSERT_TRUE(workspace && workspace->document_changes);
  const auto& changes = *workspace->document_changes;
  EXPECT_EQ(std::get<CreateFile>(changes.at(0)).options->overwrite, true);
  EXPECT_EQ(std::get<RenameFile>(changes.at(1)).new_uri, "file:///m.c");
  EXPECT_EQ(std::get<DeleteFile>(changes.at(2)).options->recursive, true);  // not taken for a CreateFile
  const auto& text = std::get<TextDocumentEdit>(changes.at(3));
  EXPECT_EQ(text.text_document.version, 3);
  // With no `annotationId` the edit must be read as the plain form, the counterpart of the
  // annotated rename captured from pyright.
  EXPECT_TRUE(std::holds_alternative<TextEdit>(text.edits.at(0)));
  EXPECT_EQ(workspace->change_annotations->at("a").needs_confirmation, true);
  // Writing the whole edit again must reproduce the input, which also covers the members not
  // looked at one by one above.
  EXPECT_EQ(workspace->to_json(), edit);

  // An unknown `kind` is an error, not an entry to skip, so one bad change makes the whole edit
  // fail.
  EXPECT_FALSE(decode<WorkspaceEdit>(json{{"documentChanges", {{{"kind", "move"}, {"uri", "file:///a.c"}}}}}));
}

TEST(ChoiceOrder, DiagnosticReportsFollowTheirKind) {
  const json diagnostic = {{"range", kRange}, {"severity", 1}, {"code", "E1"}, {"message", "bad"}};
  // The main report is full while the related one is unchanged: each report is read by its own
  // `kind`, independent of the one that contains it.
  auto full = must_read<DocumentDiagnosticReportResult>(
      {{"kind", "full"},
       {"resultId", "r1"},
       {"items", {diagnostic}},
       {"relatedDocuments", {{"file:///b.c", {{"kind", "unchanged"}, {"resultId", "r0"}}}}}});
  const auto& report = std::get<FullDocumentDiagnosticReport>(full.report);
  EXPECT_EQ(report.result_id, "r1");
  ASSERT_EQ(report.items.size(), 1u);
  EXPECT_EQ(std::get<std::string>(*report.items[0].code), "E1");
  EXPECT_EQ(std::get<UnchangedDocumentDiagnosticReport>(full.related_documents->at("file:///b.c")).result_id, "r0");

  auto unchanged = must_read<DocumentDiagnosticReportResult>({{"kind", "unchanged"}, {"resultId", "r2"}});
  EXPECT_EQ(std::get<UnchangedDocumentDiagnosticReport>(unchanged.report).result_id, "r2");

  // An unchanged report without its result id, an unknown kind, and a report with no kind. The
  // last shows that the form is not guessed from the presence of `items`.
  for (const json& bad : {json{{"kind", "unchanged"}}, json{{"kind", "partial"}, {"items", json::array()}},
                          json{{"items", json::array()}}}) {
    auto read = decode<DocumentDiagnosticReportResult>(bad);
    ASSERT_FALSE(read.has_value()) << bad.dump();
    EXPECT_TRUE(read.error().text().starts_with("Failed to deserialize response: "));
  }
}

TEST(ChoiceOrder, InlayHintLabelsAreATextOrParts) {
  // The first label is plain text and the second a list of parts. Each hint is read on its own, so
  // one answer may mix both forms.
  auto hints = must_read<ListOf<InlayHint>>(json::array({
      {{"position", {{"line", 0}, {"character", 4}}}, {"label", "x:"}, {"kind", 2}, {"paddingRight", true}},
      {{"position", {{"line", 1}, {"character", 0}}},
       {"label", json::array({{{"value", "int"}, {"location", kLocation}}})}},
  }));
  ASSERT_TRUE(hints && hints->items.size() == 2);
  EXPECT_EQ(std::get<std::string>(hints->items[0].label), "x:");
  EXPECT_EQ(std::get<std::vector<InlayHintLabelPart>>(hints->items[1].label).at(0).location->uri, "file:///a.c");
}

// --- Shapes with no captured answer, and failures -----------------------------------------------

TEST(Readers, ReadTheRemainingResultTypes) {
  auto linked = must_read<LinkedEditingRanges>({{"ranges", {kRange, kRange}}, {"wordPattern", "[a-z]+"}});
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->ranges.size(), 2u);

  auto folds = must_read<ListOf<FoldingRange>>(
      json::array({{{"startLine", 1}, {"endLine", 4}, {"kind", "region"}}, {{"startLine", 2}, {"endLine", 3}}}));
  ASSERT_TRUE(folds);
  EXPECT_EQ(folds->items[0].kind, "region");
  // Members left out read as no value and not as 0, which would be a real column.
  EXPECT_FALSE(folds->items[1].start_character.has_value());

  auto colors = must_read<ListOf<ColorInformation>>(
      json::array({{{"range", kRange}, {"color", {{"red", 1}, {"green", 0.5}, {"blue", 0}, {"alpha", 1}}}}}));
  ASSERT_TRUE(colors);
  // The channels are floating point, yet the answer mixes whole numbers with 0.5, so JSON integers
  // must be accepted for them too.
  EXPECT_DOUBLE_EQ(colors->items[0].color.green, 0.5);

  const json type_item = {{"name", "Square"},         {"kind", 23},         {"uri", "file:///a.c"}, {"range", kRange},
                          {"selectionRange", kRange}, {"data", {{"id", 4}}}};
  auto types = must_read<ListOf<TypeHierarchyItem>>(json::array({type_item}));
  ASSERT_TRUE(types);
  // The item goes back whole under `item`, with `data` included, because the server may need it to
  // find the type again.
  EXPECT_EQ(TypeHierarchySubtypesParams{types->items[0]}.to_json(), json({{"item", type_item}}));
}

// Returns the error text of a read that is meant to fail. If the read succeeds it returns an empty
// string, which matches no expected text, so an unexpected success still shows up as a failure.
template <class R>
std::string failure(const json& v) {
  auto read = decode<R>(v);
  return read ? "" : std::string(read.error().text());
}

TEST(Readers, NameTheFaultOfAnAnswerThatDoesNotFit) {
  // The expected texts leave out the common prefix, which the loop below adds. Where an answer has
  // two faults, as with the null `uri` and null `start`, the one in the earlier member is
  // reported. Unlike the tool records, these types have no array form, so an array given for
  // SemanticTokens is an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {failure<ListOf<Location>>(json::array({{{"uri", "file:///a.c"}}})), "missing field `range`"},
      // A member sent as null counts as absent.
      {failure<ListOf<Location>>(json::array({{{"uri", nullptr}, {"range", {{"start", nullptr}}}}})),
       "missing field `uri`"},
      {failure<ListOf<FoldingRange>>(json::array({{{"startLine", -1}, {"endLine", 2}}})),
       "invalid type: integer `-1`, expected u32"},
      {failure<CompletionItem>(json{{"label", 3}}), "invalid type: integer `3`, expected a string"},
      {failure<SemanticTokens>(json::array()), "invalid type: sequence, expected struct SemanticTokens"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, "Failed to deserialize response: " + expected);
}

// --- Params -------------------------------------------------------------------------------------

TEST(Params, AreWrittenInTheProtocolForm) {
  const TextDocumentIdentifier doc{"file:///a.c"};
  const json doc_json = {{"uri", "file:///a.c"}};
  // Line and character differ, so a writer that swapped them would be caught.
  const json pos_json = {{"line", 3}, {"character", 5}};
  // Each pair holds what was written and what is expected. Unset optional members must be missing,
  // not null: a completion without a context has no `context` key. An empty list that is required,
  // such as `diagnostics`, is still written as an empty array.
  const std::vector<std::pair<json, json>> cases = {
      {ReferenceParams{doc, {3, 5}, {true}}.to_json(),
       {{"textDocument", doc_json}, {"position", pos_json}, {"context", {{"includeDeclaration", true}}}}},
      {CompletionParams{doc, {3, 5}, std::nullopt}.to_json(), {{"textDocument", doc_json}, {"position", pos_json}}},
      {CompletionParams{doc, {3, 5}, CompletionContext{2, "."}}.to_json(),
       {{"textDocument", doc_json},
        {"position", pos_json},
        {"context", {{"triggerKind", 2}, {"triggerCharacter", "."}}}}},
      {CodeActionParams{doc, {{3, 5}, {3, 5}}, {{}, std::vector<std::string>{"quickfix"}, std::nullopt}}.to_json(),
       {{"textDocument", doc_json},
        {"range", {{"start", pos_json}, {"end", pos_json}}},
        {"context", {{"diagnostics", json::array()}, {"only", {"quickfix"}}}}}},
      {WorkspaceSymbolParams{"hel"}.to_json(), {{"query", "hel"}}},
      {DocumentFormattingParams{doc, {2, true, true, std::nullopt, std::nullopt}}.to_json(),
       {{"textDocument", doc_json},
        {"options", {{"tabSize", 2}, {"insertSpaces", true}, {"trimTrailingWhitespace", true}}}}},
      {RenameParams{doc, {3, 5}, "assist"}.to_json(),
       {{"textDocument", doc_json}, {"position", pos_json}, {"newName", "assist"}}},
      {DocumentDiagnosticParams{doc, std::nullopt, "r1"}.to_json(),
       {{"textDocument", doc_json}, {"previousResultId", "r1"}}},
      {SelectionRangeParams{doc, {{3, 5}}}.to_json(), {{"textDocument", doc_json}, {"positions", {pos_json}}}},
      {SemanticTokensParams{doc}.to_json(), {{"textDocument", doc_json}}},
  };
  // JSON objects compare by content, so unlike the tool records the order of the keys plays no
  // part here.
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace larkspindle::lsp
