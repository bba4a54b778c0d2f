// Parse-like results built from real files without a parser: each file becomes one FileInfo, one
// Function per range of lines (named after the first "def" in it) and a "calls" edge from each
// range to the next. Entity ids are derived from path and line, so storing a file again yields the
// same entities, as a stable-id parser does; file and edge ids are new each time.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/database/store.hpp"
#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::db::testing {

struct CorpusFile {
  model::FileInfo file_info;
  std::vector<model::Entity> entities;
  std::vector<model::Relationship> relationships;

  BatchItem item() const { return {file_info, entities, relationships}; }
};

inline model::Entity function_entity(const std::string& path, const std::string& name, std::uint32_t start_line,
                                     std::uint32_t end_line, std::string body) {
  model::Function f;
  f.id = model::uuid_v5(model::Uuid{}, path + ":" + std::to_string(start_line));
  f.name = name;
  f.file_path = path;
  f.body = std::move(body);
  f.location = {start_line, end_line, 0, 0};
  f.language = "python";
  return f;
}

inline model::Relationship edge(const model::Uuid& source, const model::Uuid& target,
                                model::RelationshipType type = model::RelationshipType::Calls) {
  model::Relationship r;
  r.id = model::new_uuid_v4();
  r.source_id = source;
  r.target_id = target;
  r.relationship_type = type;
  r.created_at = model::DateTime::now();
  return r;
}

// The file cut into ranges of `lines_per_entity` lines.
inline CorpusFile corpus_file(const std::filesystem::path& file, std::size_t lines_per_entity = 40) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = utils::to_valid_utf8(buffer.str());
  const std::string path = file.string();
  CorpusFile out{model::FileInfo::for_parsed_text(path, "python", text), {}, {}};

  std::istringstream lines(text);
  std::string line;
  std::string body;
  std::string name;
  std::uint32_t number = 0;
  std::uint32_t start = 1;
  auto flush = [&] {
    if (body.empty()) return;
    out.entities.push_back(
        function_entity(path, name.empty() ? "range_" + std::to_string(start) : name, start, number, body));
    body.clear();
    name.clear();
    start = number + 1;
  };
  while (std::getline(lines, line)) {
    ++number;
    const auto def = line.find("def ");
    if (name.empty() && def != std::string::npos) {
      const auto begin = def + 4;
      const auto end = line.find_first_of("(: ", begin);
      name = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    body += line;
    body += '\n';
    if (number % lines_per_entity == 0) flush();
  }
  flush();
  for (std::size_t i = 1; i < out.entities.size(); ++i)
    out.relationships.push_back(edge(out.entities[i - 1].id(), out.entities[i].id()));
  return out;
}

// Up to `limit` .py files of Python's standard library (tests and installed packages left out),
// sorted by path; empty when the library is not there.
inline std::vector<std::filesystem::path> python_stdlib_files(std::size_t limit) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path root = "/usr/lib/python3.11";
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return files;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto& p = it->path();
    const auto text = p.string();
    if (it->is_directory()) {
      const auto leaf = p.filename().string();
      if (leaf == "test" || leaf == "tests" || leaf.ends_with("-packages")) it.disable_recursion_pending();
      continue;
    }
    if (p.extension() == ".py" && it->is_regular_file()) files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  if (files.size() > limit) files.resize(limit);
  return files;
}

inline std::vector<BatchItem> items_of(const std::vector<CorpusFile>& files, std::size_t from, std::size_t count) {
  std::vector<BatchItem> items;
  for (std::size_t i = from; i < std::min(files.size(), from + count); ++i) items.push_back(files[i].item());
  return items;
}

}  // namespace larkspindle::db::testing
