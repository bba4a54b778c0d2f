/*
 * Builds Error values through their factories, or from a wrapped IoError, SqliteError or
 * JsonError, and compares the exact texts they produce. message() is the readable sentence,
 * debug() a constructor-like form with quoted and escaped texts, and cause() the wrapped error's
 * own text without the category prefix. The last test covers how LS_TRY hands a Result's value or
 * error on. The tests share no state, so they can run in any order.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace larkspindle {
namespace {

struct MessageCase {
  Error error;
  std::string message;
  std::string debug;
};

TEST(ErrorTest, MessageAndDebugForms) {
  // Both forms are compared whole, so a change of wording or field order shows up here. The
  // resource row has limit 10 and current 12: the message puts the current figure first, "(12 >
  // 10)", while the debug form keeps the argument order.
  const std::vector<MessageCase> cases = {
      {Error::validation("Path cannot be empty", "path", ""), "Validation error: Path cannot be empty",
       R"(Validation { message: "Path cannot be empty", field_name: "path", field_value: "" })"},
      {Error::resource_exhausted("memory", 10, 12), "Resource exhausted: memory exceeds limit (12 > 10)",
       R"(ResourceExhausted { resource_type: "memory", limit: 10, current: 12 })"},
      {Error::generic("x"), "x", R"(Generic("x"))"},
      {Error::entity_extraction("Unknown entity type: widget"), "Entity extraction error: Unknown entity type: widget",
       R"(EntityExtraction("Unknown entity type: widget"))"},
      {Error::embedding_service_not_configured(), "Embedding service not configured",
       "EmbeddingServiceNotConfigured"},
      {Error::cancelled(), "Operation cancelled", "Cancelled"},
      {Error::task_join("get stats", "task panicked"), "Task failed: get stats: task panicked",
       R"(TaskJoin("get stats", "task panicked"))"},
      {Error::timeout(30, "get stats"), "Database query timed out after 30 seconds: get stats",
       R"(Timeout(30, "get stats"))"},
      {Error::path_traversal("/a/b", "/c"), "Path traversal attempt: path '/a/b' is outside of base '/c'",
       R"(PathTraversal { path: "/a/b", base_path: "/c" })"},
      {Error::parser("bad"), "Parser error: bad", R"(Parser("bad"))"},
      {Error::connection_pool("p"), "Connection pool error: p", R"(ConnectionPool("p"))"},
      {Error::vector_db("v"), "Vector database error: v", R"(VectorDb("v"))"},
      {Error::unsupported_language("cobol"), "Language not supported: cobol", R"(UnsupportedLanguage("cobol"))"},
      {Error::config("c"), "Configuration error: c", R"(Config("c"))"},
      {Error::analysis("a"), "Analysis error: a", R"(Analysis("a"))"},
      {Error::embedding("e"), "Embedding error: e", R"(Embedding("e"))"},
      {Error::watcher("w"), "File watcher error: w", R"(Watcher("w"))"},
      {Error(JsonError{"bad json"}), "JSON serialization error: bad json", R"(Serialization(JsonError("bad json")))"},
      {Error(SqliteError{5, "database is locked"}), "Database error: database is locked",
       R"(Database(SqliteError { code: 5, message: "database is locked" }))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(ErrorTest, DebugEscapesTexts) {
  EXPECT_EQ(Error::parser("a\"b\\c\nd\x01").debug(), R"(Parser("a\"b\\c\nd\u{1}"))");
}

TEST(ErrorTest, AlternateDebugPutsOneValueALine) {
  // Passing true indents each value by four spaces and ends it with a comma. A kind without values
  // stays on one line, as Cancelled shows below.
  EXPECT_EQ(Error::parser("bad").debug(true), "Parser(\n    \"bad\",\n)");
  EXPECT_EQ(Error::path_traversal("/a", "/b").debug(true),
            "PathTraversal {\n    path: \"/a\",\n    base_path: \"/b\",\n}");
  EXPECT_EQ(Error::cancelled().debug(true), "Cancelled");
}

TEST(ErrorTest, OnlyWrappedErrorsHaveACause) {
  const Error io = IoError::from_errno(ENOENT);
  EXPECT_EQ(io.message(), "I/O error: No such file or directory (os error 2)");
  // Stops the test here if there is no cause, since the next line dereferences it.
  ASSERT_TRUE(io.cause());
  EXPECT_EQ(*io.cause(), "No such file or directory (os error 2)");
  EXPECT_EQ(*Error(SqliteError{1, "no such table: x"}).cause(), "no such table: x");
  EXPECT_EQ(*Error(JsonError{"eof"}).cause(), "eof");
  EXPECT_FALSE(Error::generic("x").cause());
  EXPECT_FALSE(Error::validation("m", "path", "v").cause());
}

TEST(ErrorTest, TryMacroPropagatesAndUnwraps) {
  // The explicit return types matter: without them this lambda would return
  // std::unexpected<Error>, and the conditional in caller would have two unrelated operand types.
  auto fails = []() -> Result<int> { return std::unexpected(Error::cancelled()); };
  auto succeeds = []() -> Result<int> { return 41; };
  auto caller = [&](bool ok) -> Result<int> {
    // On failure LS_TRY returns from caller at once, so the addition is reached only with a value:
    // 41 becomes 42, while the cancelled error comes out unchanged.
    const int v = LS_TRY(ok ? succeeds() : fails());
    return v + 1;
  };
  EXPECT_EQ(caller(true).value(), 42);
  EXPECT_EQ(caller(false).error().kind(), Error::Kind::Cancelled);
}

}  // namespace
}  // namespace larkspindle
