/*
 * Answers note searches by combining a SELECT over the notes, its bound values and a function that
 * makes a hit from each row. Each search writes its own FROM and WHERE; those that take filters
 * let append_filters_and_limit finish the statement, and run_search then binds, steps and reads.
 * The text and the value list must grow together, because a value's position in the list is its
 * parameter number.
 */
#include "core/context_graph/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <variant>

#include "core/context_graph/note_sql.hpp"
#include "core/utils/text.hpp"
#include "core/utils/validation.hpp"

namespace larkspindle::context_graph {

namespace {

using Value = std::variant<std::string, std::int64_t>;

// The leading space lets this follow a finished WHERE clause directly; search_by_concept puts it
// on a line of its own and cuts the space off.
constexpr std::string_view kOrder = " ORDER BY n.priority DESC, n.created_at DESC";

// Appends the clause of each present filter (type, status, minimum priority, in that order), then
// the order and the limit, with their values.
void append_filters_and_limit(std::string& sql, std::vector<Value>& values, const NoteSearchFilters& filters,
                              std::uint64_t limit) {
  // Each clause starts with AND, so the text passed in must already end in a WHERE condition. A
  // bare ? takes the number after the highest one used so far, so `values` must already hold one
  // value per number in the text: after ?1 to ?3, a lone priority filter becomes 4 and the limit
  // 5.
  if (filters.note_type) {
    sql += " AND n.note_type = ?";
    values.emplace_back(std::string(as_str(*filters.note_type)));
  }
  if (filters.status) {
    sql += " AND n.status = ?";
    values.emplace_back(std::string(as_str(*filters.status)));
  }
  if (filters.min_priority) {
    sql += " AND n.priority >= ?";
    values.emplace_back(std::int64_t{*filters.min_priority});
  }
  sql += kOrder;
  sql += " LIMIT ?";
  // SQLite reads a negative LIMIT as no limit, which a plain cast of a huge value would produce;
  // hybrid_search can ask for as much as the unsigned maximum.
  values.emplace_back(
      static_cast<std::int64_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max())));
}

// Runs `sql` with `values` bound in order; `hit(row, note)` makes the result of each row.
template <class MakeHit>
Result<std::vector<ContextSearchResult>> run_search(const db::Database& database, const std::string& sql,
                                                    const std::vector<Value>& values, MakeHit&& hit) {
  // Declared before the statement, so the statement is destroyed first, while its connection is
  // still held.
  auto conn = LS_TRY(database.pool().get());
  auto stmt = LS_TRY(conn->prepare_cached(sql));
  int index = 1;
  // SQLite numbers parameters from 1; std::visit picks the text or integer bind by what the value
  // holds.
  for (const auto& value : values) LS_TRY(std::visit([&](const auto& v) { return stmt.bind(index++, v); }, value));
  std::vector<ContextSearchResult> hits;
  while (LS_TRY(stmt.step())) {
    const auto row = stmt.row();
    // A row that cannot be read fails the whole search and drops the hits gathered so far. The row
    // also goes to `hit`, since link columns are not part of the note.
    auto note = LS_TRY(ContextNote::from_row(row));
    hits.push_back(LS_TRY(hit(row, std::move(note))));
  }
  return hits;
}

auto fixed_hit(double score, SearchType type) {
  // Captures by copy, because the returned function outlives the parameters of this call.
  return [=](const db::Row&, ContextNote note) -> Result<ContextSearchResult> {
    return ContextSearchResult{std::move(note), nlohmann::json::object(), score, type};
  };
}

// Needs a result column named link_type, so it fits only queries that select one besides the note
// columns.
Result<ContextSearchResult> link_hit(const db::Row& row, ContextNote note) {
  nlohmann::json details = {{"link_type", LS_TRY(row.get<std::string>("link_type"))}};
  return ContextSearchResult{std::move(note), std::move(details), 0.0, SearchType::Keyword};
}

}  // namespace

Result<std::vector<ContextSearchResult>> ContextSearch::keyword_search(std::string_view query,
                                                                       const NoteSearchFilters& filters,
                                                                       std::uint64_t limit) const {
  // One bound value serves both title and content, and the parentheses make the appended filters
  // apply to either match. The query "50%" is bound as "%50\%%", so it finds a literal percent
  // sign.
  std::string sql =
      fmt::format("{}\nFROM context_notes n\nWHERE (n.title LIKE ?1 ESCAPE '\\' OR n.content LIKE ?1 ESCAPE '\\')",
                  kNoteColumnList);
  std::vector<Value> values{fmt::format("%{}%", utils::escape_like(query))};
  append_filters_and_limit(sql, values, filters, limit);
  const auto lowered = utils::to_lower_unicode(query);
  return run_search(database_, sql, values, [&](const db::Row&, ContextNote note) -> Result<ContextSearchResult> {
    // For the query "parse", the title "Parser rules" scores 1.0, and a note with the word only in
    // its content 0.7. The starting 0.5 remains for a row that SQLite matched but neither
    // comparison here does.
    double score = 0.5;
    if (utils::to_lower_unicode(note.title).find(lowered) != std::string::npos) {
      score = 1.0;
    } else if (utils::to_lower_unicode(note.content).find(lowered) != std::string::npos) {
      score = 0.7;
    }
    return ContextSearchResult{std::move(note), nlohmann::json::object(), score, SearchType::Keyword};
  });
}

Result<std::vector<ContextSearchResult>> ContextSearch::full_text_search(std::string_view query,
                                                                         const NoteSearchFilters& filters,
                                                                         std::uint64_t limit) const {
  // The full-text rowid equals the note's id. MATCH can name the table despite the alias, because
  // an FTS5 table has a hidden column of its own name.
  std::string sql = fmt::format(
      "{}\nFROM context_notes n\nJOIN context_notes_fts fts ON fts.rowid = n.id\nWHERE context_notes_fts MATCH ?1",
      kNoteColumnList);
  // Bound unchanged, so a syntax error comes back as the database error that full_text_fallback
  // looks for before retrying with quoted terms.
  std::vector<Value> values{std::string(query)};
  append_filters_and_limit(sql, values, filters, limit);
  return run_search(database_, sql, values, fixed_hit(1.0, SearchType::Semantic));
}

Result<std::vector<ContextSearchResult>> ContextSearch::search_by_concept(std::string_view concept_name) const {
  // With neither filters nor a limit the text is the same for each call, so it is built once.
  static const std::string sql = fmt::format(
      "{}, c.link_type\nFROM context_notes n\nJOIN context_concept_links c ON n.id = c.context_note_id\n"
      "WHERE c.concept_name = ?1\n{}",
      kNoteColumnList, kOrder.substr(1));
  return run_search(database_, sql, {std::string(concept_name)}, link_hit);
}

// Tests the id and the name with type in one OR, so a link satisfying both still gives one hit.
// The limit counts links, and a note with two matching links can appear twice. semantic_search
// runs this for each neighbouring entity, replaces the score and search type, and drops the
// repeats.
Result<std::vector<ContextSearchResult>> ContextSearch::search_notes_by_entity(std::string_view entity_id,
                                                                               std::string_view entity_name,
                                                                               std::string_view entity_type,
                                                                               const NoteSearchFilters& filters,
                                                                               std::uint64_t limit) const {
  // Links store "" for an absent id or name, which must never match an entity lacking one.
  std::string sql = fmt::format(
      "{}\nFROM context_notes n\nJOIN context_entity_links l ON n.id = l.context_note_id\n"
      "WHERE ((?1 <> '' AND l.entity_id = ?1 COLLATE NOCASE)"
      " OR (?2 <> '' AND l.entity_name = ?2 AND l.entity_type = ?3))",
      kNoteColumnList);
  // The order fixes these as ?1, ?2 and ?3. An empty id together with an empty name matches no
  // link.
  std::vector<Value> values{std::string(entity_id), std::string(entity_name), std::string(entity_type)};
  append_filters_and_limit(sql, values, filters, limit);
  return run_search(database_, sql, values, fixed_hit(1.0, SearchType::Keyword));
}

Result<std::vector<ContextSearchResult>> ContextSearch::search_by_entity_filtered(
    std::string_view entity_type, const std::optional<std::string>& entity_name,
    const std::optional<std::string>& file_path) const {
  std::string sql = fmt::format(
      "{}, l.link_type as link_type\nFROM context_notes n\nJOIN context_entity_links l ON n.id = l.context_note_id\n"
      "WHERE l.entity_type = ?1",
      kNoteColumnList);
  std::vector<Value> values{std::string(entity_type)};
  // A link without a name or path has NULL there; files written before kept the empty text.
  if (entity_name) {
    values.emplace_back(*entity_name);
    // The number is the list's size after the value is added, so a path is ?2 alone and ?3 after a
    // name. Comparing with NULL is not true, so asking for the name "" finds nothing.
    sql += fmt::format(" AND NULLIF(l.entity_name, '') = ?{}", values.size());
  }
  if (file_path) {
    // An empty path becomes "%%", which matches links that have a path and leaves out those
    // without one.
    values.emplace_back(fmt::format("%{}%", utils::escape_like(*file_path)));
    sql += fmt::format(" AND NULLIF(l.file_path, '') LIKE ?{} ESCAPE '\\'", values.size());
  }
  sql += kOrder;
  return run_search(database_, sql, values, link_hit);
}

}  // namespace larkspindle::context_graph
