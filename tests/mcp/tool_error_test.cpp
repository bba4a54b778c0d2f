// The core tools' error: its templates and the conversion of every core error kind.
#include "mcp/core_module/tool_error.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace larkspindle::mcp {
namespace {

// Pins the exact text a caller sees for a tool error, so a changed word, quote or space fails a
// test. One test builds core errors, passes each through ToolError::from and compares message()
// with a literal; the other calls ToolError's own factories. The two share no state and can run in
// either order. The advice below is spelled out here and expected only after SQLite results 11 and
// 26, on a line of its own.
constexpr std::string_view kWayOut =
    "The index database is damaged: run `larkspindle clean`, then `larkspindle scan <path>` to build it again. "
    "Clean removes the context notes with it: keep what `larkspindle context list` can still read first.";

// One row of the conversion table; the expected text is compared whole, prefix included.
struct ConversionCase {
  // Printed only when the row's comparison fails, to tell which one it was.
  const char* label;
  Error error;
  std::string expected;
};

TEST(ToolErrorTest, EveryCoreKindConvertsToItsCaseKeepingThePayload) {
  // Several kinds share a prefix: pool and vector errors read as database errors, a watcher error
  // as an I/O error, a path traversal as invalid parameters. SQLite result 5, a lock, gets no
  // rebuild advice, since the file is not damaged. The I/O row takes its expected tail from
  // IoError itself because the system's wording varies by platform. Resource exhaustion takes the
  // limit first but prints the use first: (512, 600) gives "600 > 512". A new kind needs its own
  // row, as the loop checks only what is listed.
  const std::vector<ConversionCase> cases = {
      {"sqlite", Error(SqliteError{5, "database is locked"}), "Database error: database is locked"},
      {"damaged", Error(SqliteError{11, "database disk image is malformed"}),
       "Database error: database disk image is malformed\n" + std::string(kWayOut)},
      {"no database", Error(SqliteError{26, "file is not a database"}),
       "Database error: file is not a database\n" + std::string(kWayOut)},
      {"pool", Error::connection_pool("timed out waiting for connection"),
       "Database error: timed out waiting for connection"},
      {"vector", Error::vector_db("no vec0"), "Database error: no vec0"},
      {"parser", Error::parser("bad tree"), "Internal error: bad tree"},
      {"language", Error::unsupported_language("cobol"), "Language not supported: cobol"},
      {"config", Error::config("bad key"), "Configuration error: bad key"},
      {"io", Error(IoError{std::make_error_code(std::errc::no_such_file_or_directory), {}}),
       "I/O error: " + IoError{std::make_error_code(std::errc::no_such_file_or_directory), {}}.message()},
      {"json with place", Error(JsonError{"expected value at line 1 column 2"}),
       "Internal error: expected value at line 1 column 2"},
      {"json without place", Error(JsonError{"EOF while parsing"}), "Internal error: EOF while parsing"},
      {"extraction", Error::entity_extraction("no name"), "Internal error: no name"},
      {"analysis", Error::analysis("run failed"), "Internal error: run failed"},
      {"embedding", Error::embedding("no model"), "Embedding error: no model"},
      {"not configured", Error::embedding_service_not_configured(),
       "Embedding error: Embedding service not configured"},
      {"watcher", Error::watcher("inotify full"), "I/O error: inotify full"},
      {"validation", Error::validation("must be a folder", "path", "/x"),
       "Validation error for 'path': must be a folder"},
      {"traversal", Error::path_traversal("/etc", "/srv"), "Invalid parameters: Path '/etc' is outside of base '/srv'"},
      {"exhausted", Error::resource_exhausted("memory", 512, 600),
       "Resource exhausted: memory exceeds limit (600 > 512)"},
      {"generic", Error::generic("plain"), "Internal error: plain"},
      {"cancelled", Error::cancelled(), "Internal error: Operation was cancelled"},
      {"task", Error::task_join("scan", "panicked"), "Internal error: scan failed: panicked"},
      {"timeout", Error::timeout(30, "get stats"), "Internal error: get stats timed out after 30s"},
      {"empty payload", Error::generic(""), "Internal error: "},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rest.
  for (const auto& c : cases) EXPECT_EQ(ToolError::from(c.error).message(), c.expected) << c.label;
}

TEST(ToolErrorTest, DirectCasesFillTheirTemplates) {
  // The number is the wait in seconds: 1 becomes "1s".
  EXPECT_EQ(ToolError::rate_limited("search_entities", 1).message(),
            "Rate limit exceeded for 'search_entities': retry after 1s");
  EXPECT_EQ(ToolError::tool_not_found("nope").message(), "Tool not found: nope");
  // The quotes around path come from the caller's text; the template adds only the prefix.
  EXPECT_EQ(ToolError::invalid_params("Missing 'path' argument").message(),
            "Invalid parameters: Missing 'path' argument");
  // The field comes first here, while Error::validation above takes the message first.
  EXPECT_EQ(ToolError::validation("query", "too long").message(), "Validation error for 'query': too long");
}

}  // namespace
}  // namespace larkspindle::mcp
