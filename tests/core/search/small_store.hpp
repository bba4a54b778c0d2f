// A database of a few entities and edges chosen by the test, for the cases (ties, repeated and
// dangling edges) a scanned tree does not pin down.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/line_range_corpus.hpp"
#include "support/test_support.hpp"

namespace larkspindle::search::testing {

class SmallStore {
 public:
  SmallStore() {
    db::DatabaseConfig config;
    config.path = (dir_.path() / "small.db").string();
    db_.emplace(db::testing::ok(db::Database::open(config)));
  }

  const db::ConnectionPool& pool() const { return db_->pool(); }

  // One file of functions with these names, the first on line 1, the next on line 2, ...
  std::vector<model::Entity> functions(const std::string& file, const std::vector<std::string>& names) const {
    std::vector<model::Entity> entities;
    for (std::uint32_t line = 1; line <= names.size(); ++line)
      entities.push_back(db::testing::function_entity(file, names[line - 1], line, line, "pass"));
    return entities;
  }

  void store(const std::string& file, const std::vector<model::Entity>& entities) const {
    const auto info = model::FileInfo::for_parsed_text(file, "python", "x");
    db::testing::ok(db_->batch_insert_parsed_files(std::vector{db::BatchItem{info, entities, {}}}));
  }

  // Edges between stored entities.
  void link(const std::vector<model::Relationship>& edges) const {
    db::testing::ok(db::insert_relationships(pool(), edges));
  }

  void sql(std::string_view text) const {
    auto conn = db::testing::ok(pool().get());
    db::testing::ok(conn->execute_batch(text));
  }

 private:
  larkspindle::testing::TempDir dir_;
  std::optional<db::Database> db_;
};

}  // namespace larkspindle::search::testing
