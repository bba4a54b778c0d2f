// A real database file with function and class rows written through plain SQL, for the analysis
// tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/model/entity.hpp"
#include "support/test_support.hpp"

namespace larkspindle::analysis::testing {

using db::testing::ok;

// One entity as insert() stores it, with defaults so that a test names only what it is about.
// Designated initialisers have to follow the order of these fields.
struct Row {
  std::string id;
  std::string name;
  std::string type = "function";
  std::string file_path = "/proj/lib/util.py";
  std::uint32_t line = 1;
  std::string language = "python";
  std::string data = "{}";  // e.g. {"access_modifiers":"public"}
  std::string body = "";
  std::optional<std::int64_t> end_line = std::nullopt;  // `line` when none
};

// GoogleTest builds a new fixture for each test, so every test starts with an empty database in a
// folder of its own.
class AnalysisDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db::DatabaseConfig config;
    config.path = database_path().string();
    database_.emplace(ok(db::Database::open(config)));
  }
  const db::Database& database() const { return *database_; }
  std::filesystem::path database_path() const { return dir_.path() / "analysis.db"; }
  void insert(const Row& row) const {
    auto conn = ok(database_->pool().get());
    // The path doubles as the file's id. OR IGNORE lets several rows share one file, whose first
    // row then decides the language stored for it.
    ok(conn->execute(
        "INSERT OR IGNORE INTO files (id, path, language, size_bytes, line_count, checksum, last_modified, created_at, "
        "updated_at) VALUES (?1, ?1, ?2, 1, 1, 'c', 't', 't', 't')",
        row.file_path, row.language));
    // The placeholders are numbered, not in column order: ?3 fills both name and name_tokens,
    // while body and end_line are ?8 and ?9.
    ok(conn->execute(
        "INSERT INTO entities (id, type, name, name_tokens, file_path, body, start_line, end_line, start_column, "
        "end_column, language, data, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?3, ?4, ?8, ?5, ?9, 0, 0, ?6, ?7, 't', 't')",
        row.id, row.type, row.name, row.file_path, row.line, row.language, row.data, row.body,
        row.end_line.value_or(row.line)));
  }
  // The id is put together from the arguments, so edge("a", "b", "calls") is stored as
  // "a>b:calls".
  void edge(std::string_view source, std::string_view target, std::string_view type) const {
    auto conn = ok(database_->pool().get());
    ok(
        conn->execute("INSERT INTO relationships (id, source_id, target_id, relationship_type, metadata, created_at) "
                      "VALUES (?1 || '>' || ?2 || ':' || ?3, ?1, ?2, ?3, NULL, 't')",
                      source, target, type));
  }
  // Stores a function (or class) under a fresh id and returns the id text.
  std::string add(const std::string& name, const std::string& type = "function", std::uint32_t line = 1) const {
    // Any type other than "class" is built as a function, but the type text itself is stored as
    // given.
    model::Entity entity = model::Function{};
    if (type == "class") entity = model::Class{};
    std::visit(
        [&](auto& record) {
          record.id = model::new_uuid_v4();
          record.name = name;
          record.file_path = "src/app.py";
          record.language = "python";
          record.location.start_line = line;
          record.location.end_line = line;
        },
        static_cast<model::EntityVariant&>(entity));
    // The id text and the data come from the model's own conversion, so they have the form that
    // code reading entities back expects.
    const auto fields = ok(entity.to_db_fields());
    insert({.id = fields.id,
            .name = name,
            .type = type,
            .file_path = fields.file_path,
            .line = line,
            .language = "python",
            .data = fields.data});
    return fields.id;
  }
  // A stored relationship with a UUID id (edge() writes readable ids, which UUID readers reject).
  void relate(const std::string& source, const std::string& target, std::string_view type = "calls") const {
    // Each call makes a new id, so the same pair can be related more than once.
    auto conn = ok(database().pool().get());
    ok(
        conn->execute("INSERT INTO relationships (id, source_id, target_id, relationship_type, metadata, created_at) "
                      "VALUES (?1, ?2, ?3, ?4, NULL, '2026-01-01T00:00:00Z')",
                      model::uuid_to_text(model::new_uuid_v4()), source, target, type));
  }
  // Takes several statements in one text, for changes that the helpers above do not cover.
  void sql(std::string_view text) const {
    auto conn = ok(database_->pool().get());
    ok(conn->execute_batch(text));
  }

  // Declared before the database and therefore destroyed after it: the database is closed before
  // its folder goes.
  larkspindle::testing::TempDir dir_;
  std::optional<db::Database> database_;
};

}  // namespace larkspindle::analysis::testing
