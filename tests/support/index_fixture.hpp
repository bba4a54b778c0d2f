// A generated tree for indexing runs, a tree indexed in full by the whole pipeline, and a dump of
// an index that two runs over one tree must agree on whatever ids they drew and in whatever order
// they wrote.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/database/db_test_helpers.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {

// Dates every file under `root` an hour back, so that the size-and-time shortcut applies.
inline void date_back(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), past);
}

// Indexes `root` in full with the whole pipeline, configured as by default, into a new database
// at `database`; gives the pipeline's database, holding what the run wrote.
inline db::Database index_in_full(const std::filesystem::path& root, const std::filesystem::path& database) {
  pipeline::PipelineConfig config;
  config.database_config.path = database.string();
  auto pipeline = db::testing::ok(pipeline::CodebasePipeline::create(config));
  db::testing::ok(pipeline.analyze_directory(root));
  return pipeline.database();
}

// `modules` Python files under pkg0..pkg7 that import, call and name types of one another and
// call within themselves, and `pages` Markdown files of sections naming them (sections get new
// ids at every parse). Sizes vary so that the largest-first parse order mixes the two kinds in
// every batch. All are dated an hour back so that the size-and-time shortcut applies.
inline void write_index_fixture(const std::filesystem::path& root, int modules, int pages) {
  namespace fs = std::filesystem;
  const auto filler = [](int lines) {
    std::string out;
    for (int n = 0; n < lines; ++n) out += fmt::format("# filler line {:02} keeps the sizes of the files apart\n", n);
    return out;
  };
  for (int i = 0; i < modules; ++i) {
    const int j = (i * 7 + 3) % modules;
    const fs::path file = root / fmt::format("pkg{}/mod{}.py", i % 8, i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << fmt::format(
        "from pkg{1}.mod{2} import helper_{2}, Shape{2}\n"
        "{3}\n\n"
        "class Shape{0}:\n"
        "    def area(self) -> int:\n"
        "        return scale_{0}(helper_{2}(3))\n\n"
        "    def grow(self, other: Shape{2}) -> \"Shape{0}\":\n"
        "        return self\n\n\n"
        "def helper_{0}(x: int) -> int:\n"
        "    return scale_{0}(x) + 1\n\n\n"
        "def scale_{0}(y: int) -> int:\n"
        "    shape: Shape{0} = Shape{0}()\n"
        "    return y * {0}\n",
        i, j % 8, j, filler((i * 3) % 17));
  }
  for (int k = 0; k < pages; ++k) {
    const fs::path file = root / fmt::format("docs/page{}.md", k);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << fmt::format(
        "# Page {0}\n\nUses `helper_{0}` from module {0}.\n\n## Usage\n\nCall helper_{0}, then scale_{0}.\n\n"
        "{1}\nA page weighs about what a module does, so that the two kinds share the batches: helper_{0} adds one\n"
        "to what scale_{0} makes of its argument, and Shape{0} grows into another shape when asked to.\n\n"
        "- helper_{0}\n- scale_{0}\n- Shape{0}, which grows\n\n"
        "## Notes\n\nShape{0} grows.\n",
        k, filler((k * 5) % 17));
  }
  date_back(root);
}

// Files, entities, relationships (by the kinds, names, files and places of their two ends) and
// manifest rows, each as a sorted list in which duplicates stay; ids and times are left out.
inline std::string canonical_dump(const std::filesystem::path& database) {
  const auto out = run_process(
      {"sqlite3", database.string(),
       "SELECT 'file', path, language, checksum, size_bytes, line_count, imports FROM files ORDER BY 2, 3, 4, 5, 6;"
       "SELECT 'entity', type, name, file_path, start_line, end_line, start_column, end_column, language, body "
       "FROM entities ORDER BY 2, 3, 4, 5, 6, 7, 8, 9, 10;"
       "SELECT 'edge', r.relationship_type, s.type, s.name, s.file_path, s.start_line, s.start_column, t.type, "
       "t.name, t.file_path, t.start_line, t.start_column, json_remove(r.metadata, '$.created_at') "
       "FROM relationships r LEFT JOIN entities s ON s.id = r.source_id LEFT JOIN entities t ON t.id = r.target_id "
       "ORDER BY 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13;"
       "SELECT 'manifest', path, content_hash, size_bytes FROM scan_manifest ORDER BY 2, 3, 4;"
       "SELECT 'fts', count(*) FROM entities_fts;"});
  EXPECT_EQ(out.status, 0) << out.err;
  return out.out;
}

// The first line where two dumps differ, to keep failures readable; empty when they are equal.
inline std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  for (;;) {
    std::string la, lb;
    const bool more_a = static_cast<bool>(std::getline(sa, la));
    const bool more_b = static_cast<bool>(std::getline(sb, lb));
    if (!more_a && !more_b) return {};
    if (la != lb || more_a != more_b) return la + "\n  vs\n" + lb;
  }
}

}  // namespace larkspindle::testing
