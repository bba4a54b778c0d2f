#include "core/database/edit_scope.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>
#include <utility>

#include "core/database/operations.hpp"
#include "core/database/sql_chunks.hpp"
#include "core/database/store.hpp"
#include "core/model/language_rules.hpp"
#include "core/parser/relations/in_file.hpp"

namespace larkspindle::db {

namespace {

// The end of the range of paths that start with `root_prefix` ("…/" → "…0"): a range over
// idx_entities_file instead of a scan of every row.
std::string prefix_end(std::string_view root_prefix) {
  std::string end(root_prefix);
  if (!end.empty()) ++end.back();
  return end;
}

// Whether every stored entity lies under `root_prefix`, as in a database that holds one tree: the
// first and the last path of idx_entities_file, two searches. True when there are none.
Result<bool> all_entities_under(Connection& conn, std::string_view root_prefix) {
  return LS_TRY(conn.query_value<std::int64_t>("SELECT coalesce((SELECT min(file_path) FROM entities) >= ?1\n"
                                               "  AND (SELECT max(file_path) FROM entities) < ?2, 1)",
                                               root_prefix, prefix_end(root_prefix))) != 0;
}

// The cross-file edges the entities of the listed files found, then the reverse edges they gave.
constexpr std::string_view kEdgesFoundBy =
    "SELECT r.rowid, r.source_id, r.target_id, r.relationship_type\n"
    "FROM entities s JOIN relationships r ON r.source_id = s.id\n"
    "WHERE s.file_path IN ({0}) AND +r.relationship_type IN ('calls', 'uses', 'references')\n"
    "  AND json_extract(r.metadata, '$.cross_file') = 1\n"
    "UNION ALL\n"
    "SELECT r.rowid, r.source_id, r.target_id, r.relationship_type\n"
    "FROM entities t JOIN relationships r ON r.target_id = t.id\n"
    "WHERE t.file_path IN ({0}) AND +r.relationship_type IN ('called_by', 'used_by', 'referenced_by')\n"
    "  AND json_extract(r.metadata, '$.cross_file') = 1";

// The same for the listed entities.
constexpr std::string_view kEdgesFoundByEntities =
    "SELECT rowid, source_id, target_id, relationship_type FROM relationships\n"
    "WHERE source_id IN ({0}) AND +relationship_type IN ('calls', 'uses', 'references')\n"
    "  AND json_extract(metadata, '$.cross_file') = 1\n"
    "UNION ALL\n"
    "SELECT rowid, source_id, target_id, relationship_type FROM relationships\n"
    "WHERE target_id IN ({0}) AND +relationship_type IN ('called_by', 'used_by', 'referenced_by')\n"
    "  AND json_extract(metadata, '$.cross_file') = 1";

// The columns an entity row is read with for the symbol table: the record, of a long entity with
// only the head of its body (the most of the text, of which the table reads only what a
// definition's head says; a short record decodes faster whole than SQLite cuts it; the record as
// stored, whole body and all, of a class, struct or interface, for its attributes and its methods'
// results: parser::holds_attributes),
// and whether it has a body. A record that is not JSON fails its decode. Then, for an entity of a
// language with preprocessor branches, its file's left-out lines.
constexpr int kShortEntityLines = 100;

const std::string& symbol_columns() {
  static const std::string columns = [] {
    std::vector<std::string> quoted;
    for (const std::string_view language :
         model::kLanguageRules[std::to_underlying(model::LanguageRule::default_build_branches)].languages)
      quoted.push_back(fmt::format("'{}'", language));
    return fmt::format(
        "e.file_path, e.type, iif(e.type IN ('class', 'struct', 'interface') OR e.end_line - e.start_line < {} OR "
        "NOT json_valid(e.data), e.data, json_set(e.data, '$.body', substr(e.body, 1, {}))), e.body <> '', "
        "iif(e.language IN ({}), (SELECT f.left_out_lines FROM files f WHERE f.path = e.file_path), NULL)",
        kShortEntityLines, parser::kDefinitionHeadBytes, fmt::join(quoted, ", "));
  }();
  return columns;
}

// How stored_symbols_named shares its names out: at least this many to a part, at most this many
// parts (each takes a connection of the pool).
constexpr std::size_t kNamesPerPart = 16;
constexpr std::size_t kMaxParts = 8;

struct SymbolRow {  // an entity row as the symbol table reads it
  std::string file_path, type, data;
  bool has_body;
  std::optional<std::string> left_out_lines;
  static constexpr int kColumns = 5;

  static Result<SymbolRow> read(const Row& row, int first = 0) {
    return SymbolRow{LS_TRY(row.get<std::string>(first)), LS_TRY(row.get<std::string>(first + 1)),
                     LS_TRY(row.get<std::string>(first + 2)), LS_TRY(row.get<std::int64_t>(first + 3)) != 0,
                     LS_TRY(row.get<std::optional<std::string>>(first + 4))};
  }
};

Result<model::Entity> decode(const SymbolRow& row) { return model::data_to_entity(row.type, row.data); }

parser::SymbolEntry entry_of(const model::Entity& entity, const SymbolRow& row) {
  parser::SymbolEntry entry = parser::SymbolEntry::from_entity(entity);
  entry.has_body = row.has_body;
  return entry;
}

// The row's file's left-out lines; none when it has none or they do not read.
parser::LeftOutLines left_out_lines_of(const SymbolRow& row) {
  return row.left_out_lines ? parser::left_out_lines_from_json(*row.left_out_lines) : parser::LeftOutLines{};
}

// The symbols and imports of the files of `paths` (and their call sites when `with_call_sites`),
// each file's entries placed in the entities holding them, as a parse places them.
Result<std::map<std::string, StoredFileSymbols>> read_file_symbols(Connection& conn, std::span<const std::string> paths,
                                                                   bool with_call_sites) {
  std::map<std::string, StoredFileSymbols> out;
  StoredCallSites sites;
  const std::string files_query = fmt::format("SELECT path, imports, {} FROM files WHERE path IN ({{}})",
                                              with_call_sites ? "call_sites" : "call_sites IS NOT NULL");
  LS_TRY(for_each_chunk_row(conn, files_query, paths, [&](const Row& row) -> Result<void> {
    StoredFileSymbols& file = out[LS_TRY(row.get<std::string>(0))];
    // A text that does not decode says as little as none.
    if (const auto imports = LS_TRY(row.get<std::optional<std::string>>(1)))
      if (auto decoded = parser::imports_from_json(*imports)) file.imports = std::move(*decoded);
    if (!with_call_sites) {
      file.call_sites_stored = LS_TRY(row.get<std::int64_t>(2)) != 0;
      return {};
    }
    if (const auto stored = LS_TRY(row.get<std::optional<std::string>>(2)))
      if (auto decoded = parser::sites_from_json(*stored)) {
        file.call_sites_stored = true;
        for (auto& [id, of_entity] : *decoded)
          if (const auto parsed = model::parse_uuid(id)) sites[*parsed] = std::move(of_entity);
      }
    return {};
  }));
  std::vector<SymbolRow> rows;
  LS_TRY(for_each_chunk_row(
      conn, fmt::format("SELECT {} FROM entities e WHERE e.file_path IN ({{}}) ORDER BY e.rowid", symbol_columns()),
      paths, [&](const Row& row) -> Result<void> {
        rows.push_back(LS_TRY(SymbolRow::read(row)));
        return {};
      }));
  // Decoded on the pool's threads: the decode is most of the read.
  std::vector<Result<model::Entity>> entities(rows.size());
  tbb::parallel_for(std::size_t{0}, rows.size(), [&](std::size_t i) { entities[i] = decode(rows[i]); });
  std::map<std::string, std::vector<std::size_t>> rows_of_file;
  for (std::size_t i = 0; i < rows.size(); ++i) rows_of_file[rows[i].file_path].push_back(i);
  for (auto& [path, of_file] : rows_of_file) {
    const auto file = out.find(path);
    if (file == out.end()) continue;
    std::vector<model::Entity> decoded;
    decoded.reserve(of_file.size());
    for (const std::size_t i : of_file) {
      if (!entities[i]) {
        file->second.failure = std::move(entities[i].error());
        break;
      }
      decoded.push_back(std::move(*entities[i]));
    }
    if (file->second.failure) continue;
    for (std::size_t k = 0; k < decoded.size(); ++k) {
      parser::SymbolEntry& entry = file->second.entries.emplace_back(entry_of(decoded[k], rows[of_file[k]]));
      if (!with_call_sites || !file->second.call_sites_stored) continue;
      const auto of_entry = sites.find(entry.entity_id);
      entry.call_sites = of_entry == sites.end() ? std::vector<parser::CallSite>{} : std::move(of_entry->second);
    }
    parser::set_containers(file->second.entries, parser::holders_of(decoded));
    // Decoded once for the file: each of its rows that carries them carries the same text.
    const auto with_lines =
        std::ranges::find_if(of_file, [&](std::size_t i) { return rows[i].left_out_lines.has_value(); });
    if (with_lines == of_file.end()) continue;
    const parser::LeftOutLines lines = left_out_lines_of(rows[*with_lines]);
    for (std::size_t k = 0; k < of_file.size(); ++k)
      if (rows[of_file[k]].left_out_lines)
        file->second.entries[k].left_out_span = parser::left_out_span(lines, file->second.entries[k].start_line);
  }
  return out;
}

}  // namespace

Result<Snapshot> Snapshot::take(const ConnectionPool& pool) {
  PooledConnection conn = LS_TRY(pool.get());
  Transaction read = LS_TRY(Transaction::begin(*conn));
  // A read transaction takes its snapshot at its first read, not at its BEGIN.
  LS_TRY(conn->query_optional<std::int64_t>("SELECT 1 FROM sqlite_master LIMIT 1"));
  return Snapshot(std::move(conn), std::move(read));
}

SymbolKey symbol_key(const parser::SymbolEntry& entry) {
  return {entry.name, entry.entity_type, model::uuid_to_text(entry.entity_id), entry.language,
          parser::resolution_facts(entry)};
}

Result<std::map<std::string, StoredFileState>> load_stored_file_states(Connection& conn,
                                                                       std::span<const std::string> paths) {
  std::map<std::string, StoredFileState> out;
  LS_TRY(for_each_chunk_row(conn, "SELECT path, checksum FROM files WHERE path IN ({})", paths,
                            [&](const Row& row) -> Result<void> {
                              out[LS_TRY(row.get<std::string>(0))].checksum = LS_TRY(row.get<std::string>(1));
                              return {};
                            }));
  // The keys from the row's own columns, which must read; their facts from the decoded rows.
  LS_TRY(for_each_chunk_row(
      conn, "SELECT file_path, name, type, id, language FROM entities WHERE file_path IN ({}) ORDER BY rowid", paths,
      [&](const Row& row) -> Result<void> {
        const auto file = out.find(LS_TRY(row.get<std::string>(0)));
        if (file == out.end()) return {};
        file->second.symbols.push_back({LS_TRY(row.get<std::string>(1)),
                                        LS_TRY(row.get<std::string>(2)),
                                        LS_TRY(row.get<std::string>(3)),
                                        LS_TRY(row.get<std::string>(4)),
                                        {}});
        return {};
      }));
  for (auto& [path, symbols] : LS_TRY(read_file_symbols(conn, paths, true))) {
    const auto file = out.find(path);
    if (file == out.end()) continue;
    if (symbols.failure) return std::unexpected(std::move(*symbols.failure));
    std::map<std::string, parser::ResolutionFacts> facts;
    for (const parser::SymbolEntry& entry : symbols.entries)
      facts.emplace(model::uuid_to_text(entry.entity_id), parser::resolution_facts(entry));
    for (SymbolKey& key : file->second.symbols)
      if (const auto found = facts.find(key.id); found != facts.end()) key.facts = found->second;
    file->second.imports = std::move(symbols.imports);
    file->second.entries = std::move(symbols.entries);
  }
  return out;
}

Result<std::map<std::string, StoredFileSymbols>> load_file_symbols(const ConnectionPool& pool,
                                                                   std::span<const std::string> paths,
                                                                   bool with_call_sites) {
  auto conn = LS_TRY(pool.get());
  return read_file_symbols(*conn, paths, with_call_sites);
}

Result<std::vector<std::string>> stored_referable_names(const ConnectionPool& pool, std::span<const std::string> names,
                                                        std::string_view root_prefix) {
  std::vector<std::string> out;
  std::string types;
  for (const std::string_view type : parser::kCallableTypes)
    types += fmt::format("{}'{}'", types.empty() ? "" : ", ", type);
  auto conn = LS_TRY(pool.get());
  auto stmt =
      LS_TRY(conn->prepare(fmt::format("SELECT EXISTS (SELECT 1 FROM entities WHERE type IN ({}) AND name = ?1\n"
                                       "  AND file_path >= ?2 AND file_path < ?3)",
                                       types)));
  const std::string end = prefix_end(root_prefix);
  for (const std::string& name : names) {
    LS_TRY(stmt.bind_all(name, root_prefix, end));
    if (LS_TRY(stmt.step()) && LS_TRY(stmt.row().get<std::int64_t>(0)) != 0) out.push_back(name);
    stmt.reset();
  }
  return out;
}

Result<std::map<std::string, std::vector<parser::ImportInfo>>> stored_imports_under(
    const ConnectionPool& pool, std::string_view root_prefix, std::span<const std::string> languages) {
  std::map<std::string, std::vector<parser::ImportInfo>> out;
  if (languages.empty()) return out;
  auto conn = LS_TRY(pool.get());
  auto stmt = LS_TRY(conn->prepare(fmt::format(
      "SELECT path, imports FROM files WHERE imports IS NOT NULL AND imports <> '[]' AND path >= ?1 AND path < ?2\n"
      "  AND language IN ({})",
      placeholders(languages.size()))));
  LS_TRY(stmt.bind_all(root_prefix, prefix_end(root_prefix)));
  LS_TRY(stmt.bind_range(3, languages));
  LS_TRY(stmt.for_each([&](const Row& row) -> Result<void> {
    if (auto decoded = parser::imports_from_json(LS_TRY(row.get<std::string>(1))))
      out.emplace(LS_TRY(row.get<std::string>(0)), std::move(*decoded));
    return {};
  }));
  return out;
}

Result<std::map<std::string, std::vector<parser::ImportInfo>>> stored_imports_binding(
    const ConnectionPool& pool, std::span<const std::string> names, std::string_view root_prefix,
    std::span<const std::string> languages) {
  std::map<std::string, std::vector<std::pair<std::int64_t, parser::ImportInfo>>> found;
  if (!languages.empty()) {
    auto conn = LS_TRY(pool.get());
    auto stmt = LS_TRY(conn->prepare(fmt::format(
        "SELECT path, position, module_path, lookup_name, is_wildcard FROM imports_by_name\n"
        "WHERE local_name = ?1 AND path >= ?2 AND path < ?3 AND language IN ({})",
        placeholders(languages.size()))));
    const std::string end = prefix_end(root_prefix);
    for (const std::string& name : names) {
      LS_TRY(stmt.bind_all(name, root_prefix, end));
      LS_TRY(stmt.bind_range(4, languages));
      LS_TRY(stmt.for_each([&](const Row& row) -> Result<void> {
        found[LS_TRY(row.get<std::string>(0))].emplace_back(
            LS_TRY(row.get<std::int64_t>(1)),
            parser::ImportInfo{name, LS_TRY(row.get<std::optional<std::string>>(2)).value_or(""),
                               LS_TRY(row.get<std::optional<std::string>>(3)),
                               LS_TRY(row.get<std::optional<std::int64_t>>(4)).value_or(0) != 0});
        return {};
      }));
      stmt.reset();
    }
  }
  std::map<std::string, std::vector<parser::ImportInfo>> out;
  for (auto& [path, imports] : found) {
    std::ranges::sort(imports, {}, &std::pair<std::int64_t, parser::ImportInfo>::first);
    std::vector<parser::ImportInfo>& list = out[path];
    for (auto& [position, import] : imports) list.push_back(std::move(import));
  }
  return out;
}

Result<std::uint64_t> count_files_without_parse_facts(const ConnectionPool& pool, std::string_view root_prefix) {
  auto conn = LS_TRY(pool.get());
  return conn->query_value<std::uint64_t>(
      "SELECT COUNT(*) FROM files WHERE (imports IS NULL OR call_sites IS NULL) AND path >= ?1 AND path < ?2",
      root_prefix, prefix_end(root_prefix));
}

Result<void> store_missing_parse_facts(const ConnectionPool& pool, std::span<const ParseFacts> files) {
  if (files.empty()) return {};
  auto conn = LS_TRY(pool.get());
  return execute_in_transaction(*conn, [&](Connection& c) -> Result<void> {
    auto stmt =
        LS_TRY(c.prepare("UPDATE files SET imports = coalesce(imports, ?2), call_sites = coalesce(call_sites, ?3)\n"
                         "WHERE path = ?1 AND (imports IS NULL OR call_sites IS NULL)"));
    for (const ParseFacts& file : files) {
      LS_TRY(stmt.bind_all(BorrowedText{file.path}, BorrowedText{file.imports}, BorrowedText{file.call_sites}));
      LS_TRY(stmt.run());
      stmt.reset();
    }
    return {};
  });
}

Result<std::vector<parser::SymbolEntry>> stored_symbols_named(const ConnectionPool& pool,
                                                              std::span<const std::string> names,
                                                              std::string_view root_prefix,
                                                              std::span<const std::string> excluded,
                                                              std::span<const std::string> languages) {
  struct Found {
    std::int64_t rowid;
    parser::SymbolEntry entry;
  };
  // The container as the file's membership edge has it: what a parse of the whole file gives.
  const std::string query = fmt::format(
      "SELECT e.rowid, {}, c.id, c.type, c.name FROM entities e\n"
      "LEFT JOIN relationships m ON m.source_id = e.id AND m.relationship_type = 'method_of'\n"
      "LEFT JOIN entities c ON c.id = m.target_id\n"
      "WHERE e.name = ?1 AND e.file_path >= ?2 AND e.file_path < ?3{}",
      symbol_columns(),
      languages.empty() ? std::string() : fmt::format(" AND +e.language IN ({})", placeholders(languages.size())));
  const std::string end = prefix_end(root_prefix);
  const std::set<std::string_view> skip(excluded.begin(), excluded.end());
  const auto read_part = [&](std::span<const std::string> part) -> Result<std::vector<Found>> {
    std::vector<Found> found;
    auto conn = LS_TRY(pool.get());
    auto stmt = LS_TRY(conn->prepare(query));
    for (const std::string& name : part) {
      LS_TRY(stmt.bind_all(name, root_prefix, end));
      LS_TRY(stmt.bind_range(4, languages));
      LS_TRY(stmt.for_each([&](const Row& row) -> Result<void> {
        const SymbolRow symbol = LS_TRY(SymbolRow::read(row, 1));
        if (skip.contains(symbol.file_path)) return {};
        const auto entity = decode(symbol);
        if (!entity) return {};
        parser::SymbolEntry entry = entry_of(*entity, symbol);
        entry.left_out_span = parser::left_out_span(left_out_lines_of(symbol), entry.start_line);
        constexpr int container = 1 + SymbolRow::kColumns;
        if (const auto id_text = LS_TRY(row.get<std::optional<std::string>>(container)))
          if (const auto id = model::parse_uuid(*id_text))
            entry.place_in(*id, LS_TRY(row.get<std::optional<std::string>>(container + 1)).value_or(""),
                           LS_TRY(row.get<std::optional<std::string>>(container + 2)).value_or(""));
        found.push_back({LS_TRY(row.get<std::int64_t>(0)), std::move(entry)});
        return {};
      }));
      stmt.reset();
    }
    return found;
  };
  // The rows' data, decoded, are most of the read: parts of the names are read side by side, each
  // on a connection of its own.
  const std::size_t part_size = std::max<std::size_t>(kNamesPerPart, (names.size() + kMaxParts - 1) / kMaxParts);
  const std::size_t parts = (names.size() + part_size - 1) / part_size;
  std::vector<Result<std::vector<Found>>> read(parts);
  tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t i) {
    read[i] = read_part(names.subspan(i * part_size, std::min(part_size, names.size() - i * part_size)));
  });
  std::vector<Found> found;
  for (auto& part : read) {
    if (!part) return std::unexpected(std::move(part).error());
    std::ranges::move(*part, std::back_inserter(found));
  }
  std::ranges::sort(found, [](const Found& a, const Found& b) {
    return std::tie(a.entry.file_path, a.rowid) < std::tie(b.entry.file_path, b.rowid);
  });
  std::vector<parser::SymbolEntry> out;
  out.reserve(found.size());
  for (Found& f : found) out.push_back(std::move(f.entry));
  return out;
}

Result<std::uint64_t> delete_cross_file_edges_found_by_except(const ConnectionPool& pool,
                                                              std::span<const std::string> paths,
                                                              const EdgeKeys& keep, std::span<const model::Uuid> ids) {
  if (paths.empty() && ids.empty()) return 0;
  std::vector<std::string> id_texts;
  id_texts.reserve(ids.size());
  for (const model::Uuid& id : ids) id_texts.push_back(model::uuid_to_text(id));
  auto conn = LS_TRY(pool.get());
  return execute_in_transaction(*conn, [&](Connection& c) -> Result<std::uint64_t> {
    StaleEdges stale{keep, {}};
    for (const auto& [query, values] : {std::pair{kEdgesFoundBy, std::span<const std::string>(paths)},
                                        std::pair{kEdgesFoundByEntities, std::span<const std::string>(id_texts)}})
      for (const auto chunk : sql_chunks(values)) {
        auto edges = LS_TRY(c.prepare_cached(fmt::format(fmt::runtime(query), placeholders(chunk.size()))));
        LS_TRY(edges.bind_range(LS_TRY(edges.bind_range(1, chunk)), chunk));  // the list stands twice
        LS_TRY(edges.for_each([&](const Row& row) { return stale.take(row); }));
      }
    return stale.remove(c);
  });
}

Result<bool> has_cross_file_calls_under(Connection& conn, std::string_view root_prefix) {
  // Without calls edges every 'calls' row is read to show it; over one tree the join to the
  // entities, one index search per row, adds nothing. With them, a run writes its cross-file rows
  // after its in-file ones: searched from the newest row, one is met at once, where the search from
  // the oldest steps over every in-file call first.
  const bool whole = LS_TRY(all_entities_under(conn, root_prefix));
  const auto found = LS_TRY(with_small_cache(conn, [&] {
    return whole ? conn.query_optional<std::int64_t>(
                       "SELECT 1 FROM relationships\n"
                       "  WHERE relationship_type = 'calls' AND json_extract(metadata, '$.cross_file') = 1\n"
                       "  ORDER BY rowid DESC LIMIT 1")
                 : conn.query_optional<std::int64_t>(
                       "SELECT 1 FROM relationships r JOIN entities e ON e.id = r.source_id\n"
                       "  WHERE r.relationship_type = 'calls' AND json_extract(r.metadata, '$.cross_file') = 1\n"
                       "    AND e.file_path >= ?1 AND e.file_path < ?2\n"
                       "  ORDER BY r.rowid DESC LIMIT 1",
                       root_prefix, prefix_end(root_prefix));
  }));
  return found.has_value();
}

Result<std::uint64_t> count_entities_under(const ConnectionPool& pool, std::string_view root_prefix) {
  auto conn = LS_TRY(pool.get());
  // A count of the whole table reads only the pages of its smallest index; a count over a range of
  // paths steps through every entry of the range.
  const bool whole = LS_TRY(all_entities_under(*conn, root_prefix));
  return with_small_cache(*conn, [&] {
    return whole ? conn->query_value<std::uint64_t>("SELECT COUNT(*) FROM entities")
                 : conn->query_value<std::uint64_t>(
                       "SELECT COUNT(*) FROM entities WHERE file_path >= ?1 AND file_path < ?2", root_prefix,
                       prefix_end(root_prefix));
  });
}

Result<std::uint64_t> count_entities_in_files(const ConnectionPool& pool, std::span<const std::string> paths) {
  auto conn = LS_TRY(pool.get());
  std::uint64_t count = 0;
  LS_TRY(for_each_chunk_row(*conn, "SELECT count(*) FROM entities WHERE file_path IN ({})", paths,
                            [&](const Row& row) -> Result<void> {
                              count += static_cast<std::uint64_t>(LS_TRY(row.get<std::int64_t>(0)));
                              return {};
                            }));
  return count;
}

}  // namespace larkspindle::db
