// A fresh index database with the context-note service over it, and the sqlite3 tool beside it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/context_graph/manager.hpp"
#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "support/test_support.hpp"

namespace larkspindle::context_graph::testing {

using db::testing::ok;

// The notes' ids in the hits' order, comma-separated.
inline std::string ids(const std::vector<ContextSearchResult>& hits) {
  std::string out;
  for (const auto& h : hits) out += (out.empty() ? "" : ",") + std::to_string(h.note.id.value_or(0));
  return out;
}

class NotesTest : public ::testing::Test {
 protected:
  explicit NotesTest(bool vector_store = false)
      : database_(open(dir_.path() / "index.db", vector_store)), manager_(database_) {}

  static db::Database open(const std::filesystem::path& path, bool vector_store = false) {
    db::DatabaseConfig config;
    config.path = path.string();
    config.enable_vector_store = vector_store;
    return ok(db::Database::open(config));
  }

  // Adds a note of `type` and `priority`; returns its id.
  std::int64_t add(std::string title, std::string content, std::int32_t priority = 5, NoteType type = NoteType::general,
                   std::vector<EntityLinkSpec> entities = {}, std::vector<ConceptLinkSpec> concepts = {}) {
    auto note = ContextNote::new_note(type, std::move(title), std::move(content));
    note.priority = priority;
    return ok(manager_.add_note(std::move(note), entities, concepts)).note_id;
  }

  std::string sql(std::string_view script) const { return db::testing::sqlite3_cli(path(), script); }
  // The ids the sqlite3 tool finds with `from_where` (aliasing the notes "n"), in the searches'
  // order: priority highest first, then newest.
  std::string oracle(std::string_view from_where) const {
    auto out = sql(fmt::format(
        "SELECT group_concat(id) FROM (SELECT n.id FROM {} ORDER BY n.priority DESC, n.created_at DESC);", from_where));
    out.pop_back();
    return out;
  }
  std::filesystem::path path() const { return dir_.path() / "index.db"; }

  larkspindle::testing::TempDir dir_;
  db::Database database_;
  ContextGraphManager manager_;
};

}  // namespace larkspindle::context_graph::testing
