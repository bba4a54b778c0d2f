// A real database file with function and class rows written through plain SQL, for the analysis
// tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "support/test_support.hpp"

namespace larkspindle::analysis::testing {

using db::testing::ok;

struct Row {
  std::string id;
  std::string name;
  std::string type = "function";
  std::string file_path = "/proj/lib/util.py";
  std::uint32_t line = 1;
  std::string language = "python";
  std::string data = "{}";  // e.g. {"access_modifiers":"public"}
};

class AnalysisDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db::DatabaseConfig config;
    config.path = (dir_.path() / "analysis.db").string();
    database_.emplace(ok(db::Database::open(config)));
  }
  const db::Database& database() const { return *database_; }
  void insert(const Row& row) const {
    auto conn = ok(database_->pool().get());
    ok(conn->execute(
        "INSERT OR IGNORE INTO files (id, path, language, size_bytes, line_count, checksum, last_modified, created_at, "
        "updated_at) VALUES (?1, ?1, ?2, 1, 1, 'c', 't', 't', 't')",
        row.file_path, row.language));
    ok(conn->execute(
        "INSERT INTO entities (id, type, name, name_tokens, file_path, body, start_line, end_line, start_column, "
        "end_column, language, data, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?3, ?4, '', ?5, ?5, 0, 0, ?6, ?7, 't', 't')",
        row.id, row.type, row.name, row.file_path, row.line, row.language, row.data));
  }
  void edge(std::string_view source, std::string_view target, std::string_view type) const {
    auto conn = ok(database_->pool().get());
    ok(
        conn->execute("INSERT INTO relationships (id, source_id, target_id, relationship_type, metadata, created_at) "
                      "VALUES (?1 || '>' || ?2 || ':' || ?3, ?1, ?2, ?3, NULL, 't')",
                      source, target, type));
  }
  void sql(std::string_view text) const {
    auto conn = ok(database_->pool().get());
    ok(conn->execute_batch(text));
  }

  larkspindle::testing::TempDir dir_;
  std::optional<db::Database> database_;
};

}  // namespace larkspindle::analysis::testing
