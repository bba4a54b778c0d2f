/*
 * Checks the texts of LspError and its helpers: the message, the debug form, and the shortened
 * lines made from what failed servers printed. Errors are built through their factory functions
 * and the texts are mostly compared as whole strings, so a changed word, separator or space fails
 * here.
 */
#include "lsp/error.hpp"

#include <gtest/gtest.h>

namespace larkspindle::lsp {
namespace {

TEST(LspError, DisplayTexts) {
  // A byte that is not UTF-8, such as FF, comes out as the replacement character, EF BF BD. The
  // workspace note is left out when no roots are given, and two roots are joined by "and".
  const std::vector<std::pair<LspError, std::string>> cases = {
      {LspError::server_spawn_failed("c", "clangd", "boom"), "Failed to spawn c server (clangd): boom"},
      {LspError::timeout("LSP request: textDocument/hover", 30000),
       "Operation 'LSP request: textDocument/hover' timed out after 30000ms"},
      {LspError::unsupported("rust", "hover"), "the rust language server does not support hover"},
      {LspError::lsp_server_error(-32801, "modified"), "LSP server error -32801: modified"},
      {LspError::invalid_position(4294967295U, 0), "Invalid position: line 4294967295, character 0"},
      {LspError::server_closed(), "Language server closed the connection"},
      {LspError::shutdown(), "Server shutdown requested"},
      {LspError::config("x"), "Configuration error: x"},
      {LspError::path_outside_workspace("/a/\xff.c", {}), "Path outside workspace: /a/\xEF\xBF\xBD.c"},
      {LspError::path_outside_workspace("../x.c", {"/w"}), "Path outside workspace: ../x.c (the workspace is /w)"},
      {LspError::path_outside_workspace("x", {"/w", "/v"}), "Path outside workspace: x (the workspace is /w and /v)"},
      {LspError::file_io("/a/\xff", "denied"), "File IO error for /a/\xEF\xBF\xBD: denied"},
      {LspError::file_changed("/w/a.c"), "/w/a.c changed on disk while the edit was prepared; nothing was written"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text) << error.kind_name();
}

TEST(LspError, AllServersFailedJoinsFailuresAndKeepsStoredCount) {
  const std::vector<ServerSpawnFailure> two = {{"c", "clangd", "e1"}, {"py", "pyright", "e2"}};
  EXPECT_EQ(LspError::all_servers_failed_to_init(2, two).message(),
            "All 2 LSP servers failed to initialize: c (clangd): e1; py (pyright): e2");
  EXPECT_EQ(LspError::all_servers_failed_to_init(0, {}).message(), "All 0 LSP servers failed to initialize: ");
  // The number is the one stored, not the length of the list: 7 is printed with a single failure.
  EXPECT_EQ(LspError::all_servers_failed_to_init(7, {two[0]}).message(),
            "All 7 LSP servers failed to initialize: c (clangd): e1");
}

TEST(LspError, DebugForms) {
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({{"c", "a\"b\\", "x\ny\t\x01"}}),
            R"([ServerSpawnFailure { language_id: "c", command: "a\"b\\", error: "x\ny\t\u{1}" }])");
  EXPECT_EQ(LspError::transport("t").debug(), R"(Transport("t"))");
  EXPECT_EQ(LspError::timeout("op", 5).debug(), R"(Timeout { operation: "op", timeout_ms: 5 })");
  EXPECT_EQ(LspError::server_closed().debug(), "ServerClosed");
  EXPECT_EQ(LspError::path_outside_workspace("../x", {"/w"}).debug(),
            R"(PathOutsideWorkspace { path: "../x", workspace: ["/w"] })");
}

// What a server printed as it failed: its first line; the lines after are often a backtrace.
TEST(LspError, FirstErrorLineEndsAtTheFirstLineBreakOrJoin) {
  // The cut is at whichever of line feed and "; " comes first, and colons before it stay.
  EXPECT_EQ(first_error_line("error: Unknown binary 'x'.; ; Stack backtrace:;    0: anyhow"), "error: Unknown binary 'x'.");
  EXPECT_EQ(first_error_line("one\ntwo; three"), "one");
  EXPECT_EQ(first_error_line("whole"), "whole");
  EXPECT_EQ(ServerSpawnFailure({"rust", "ra", "exited: error: no such binary; backtrace"}).summary(),
            "rust (ra): exited: error: no such binary");
}

TEST(LspError, JsonErrorTextCarriesPositionOnlyWhenThereIsOne) {
  EXPECT_EQ(json_error_text("EOF while parsing", 0, 0), "EOF while parsing");
  EXPECT_EQ(json_error_text("expected value", 2, 7), "expected value at line 2 column 7");
}

}  // namespace
}  // namespace larkspindle::lsp
