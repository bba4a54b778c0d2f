/*
 * Checks how a rename answer becomes per-file changes, and which options a formatting request
 * carries. Each answer is written as JSON text, parsed into a workspace edit and passed to
 * rename_changes, so parsing and conversion are tested together.
 */
#include "lsp/edits/edit_requests.hpp"

#include <gtest/gtest.h>

namespace larkspindle::lsp {
namespace {

std::vector<tools::DocumentChanges> changes_of(const char* answer) {
  auto edit = types::WorkspaceEdit::from_json(Json::parse(answer));
  EXPECT_TRUE(edit) << edit.error();
  return rename_changes(*edit);
}

TEST(RenameChangesTest, ChangesFirstElseAPlainDocumentChangesList) {
  const auto text_edit =
      R"({"range":{"start":{"line":0,"character":4},"end":{"line":0,"character":7}},"newText":"bar"})";
  const auto document_edit = std::string(R"({"textDocument":{"uri":"file:///p/b.c","version":null},"edits":[)") +
                             text_edit +
                             R"(,{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":3}},)"
                             R"("newText":"bar","annotationId":"x"}]})";
  // The two lists name different files, a.c and b.c, so the resulting path shows which list was
  // used.
  const auto both =
      std::string(R"({"changes":{"file:///p/a.c":[)") + text_edit + R"(]},"documentChanges":[)" + document_edit + "]}";
  const auto from_changes = changes_of(both.c_str());
  ASSERT_EQ(from_changes.size(), 1u);
  EXPECT_EQ(from_changes[0].file_path, "/p/a.c");
  EXPECT_EQ(from_changes[0].edits[0].new_text, "bar");

  // An empty changes object counts as absent and lets the document list through.
  const auto list_only = std::string(R"({"changes":{},"documentChanges":[)") + document_edit + "]}";
  const auto from_list = changes_of(list_only.c_str());
  ASSERT_EQ(from_list.size(), 1u);
  EXPECT_EQ(from_list[0].file_path, "/p/b.c");
  ASSERT_EQ(from_list[0].edits.size(), 2u);  // the annotated edit gives its plain edit
  EXPECT_EQ(from_list[0].edits[1].range.start.line, 1u);

  // A single file operation among the document edits makes the whole result empty, rather than
  // giving the edits of b.c without the new file.
  const auto mixed =
      std::string(R"({"documentChanges":[)") + document_edit + R"(,{"kind":"create","uri":"file:///p/new.c"}]})";
  EXPECT_TRUE(changes_of(mixed.c_str()).empty());
  EXPECT_TRUE(changes_of("{}").empty());
}

TEST(FormattingOptionsTest, AreTheFixedFive) {
  EXPECT_EQ(formatting_options().dump(),
            R"({"insertFinalNewline":true,"insertSpaces":true,"tabSize":4,"trimFinalNewlines":true,)"
            R"("trimTrailingWhitespace":true})");
}

}  // namespace
}  // namespace larkspindle::lsp
