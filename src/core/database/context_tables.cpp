/*
 * Creates the context-note tables and brings an old context_notes to the current layout, both from
 * one column list, so a new table and a rebuilt one come out alike. When a file is opened,
 * migrate_legacy_context_notes_on_conn runs before initialize_context_tables: the rebuild drops
 * the old table together with its indexes and triggers, and the initialization puts them back. The
 * copy is made while the new table has no full-text triggers, so rebuild_context_notes_fts has to
 * follow a migration that took place.
 */
#include "core/database/context_tables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/database/operations.hpp"
#include "core/log.hpp"

namespace larkspindle::db {

namespace {

const log::Logger logger{"larkspindle_core::context_graph::storage"};

// The current columns of context_notes, in order. `legacy` is what the rebuild copies from an old
// row: "{}" stands for the old column (NULL when the old table lacks it); notes keep their row-id.
struct NoteColumn {
  std::string_view name;
  std::string_view declaration;
  std::string_view legacy;
};
// A column added here reaches new and rebuilt tables only: is_legacy does not compare the whole
// list, and CREATE TABLE IF NOT EXISTS leaves an existing table's columns alone.
constexpr std::array<NoteColumn, 15> kNoteColumns = {{
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT", "rowid"},
    {"note_type", "TEXT NOT NULL", "{}"},
    {"title", "TEXT NOT NULL", "{}"},
    {"content", "TEXT NOT NULL", "{}"},
    {"summary", "TEXT", "{}"},
    {"author", "TEXT DEFAULT 'agent'", "COALESCE({}, 'agent')"},
    {"priority", "INTEGER DEFAULT 5", "COALESCE({}, 5)"},
    {"status", "TEXT DEFAULT 'active'", "COALESCE({}, 'active')"},
    {"created_at", "TIMESTAMP DEFAULT CURRENT_TIMESTAMP", "COALESCE({}, CURRENT_TIMESTAMP)"},
    {"updated_at", "TIMESTAMP DEFAULT CURRENT_TIMESTAMP", "COALESCE({}, CURRENT_TIMESTAMP)"},
    {"effective_from", "TIMESTAMP", "{}"},
    {"effective_until", "TIMESTAMP", "{}"},
    {"tags", "TEXT", "{}"},
    {"structured_data", "TEXT", "{}"},
    {"metadata", "TEXT", "{}"},
}};

// The rebuild re-points and checks just these tables, so another table with a foreign key to
// context_notes would have to be listed too.
constexpr std::array<std::string_view, 2> kLinkTables = {"context_entity_links", "context_concept_links"};

// Takes the name as a parameter so that the rebuild can make the same layout beside the old table.
std::string create_notes_table(std::string_view name) {
  std::string sql = fmt::format("CREATE TABLE IF NOT EXISTS {} (", name);
  for (std::size_t i = 0; i < kNoteColumns.size(); ++i)
    sql += fmt::format("{}\n    {} {}", i == 0 ? "" : ",", kNoteColumns[i].name, kNoteColumns[i].declaration);
  return sql + "\n);\n";
}

// The full-text table keeps no copy of the text, so FTS5 can take a row's terms out only when it
// is told the old values. Hence the 'delete' inserts, and an update trigger that removes the old
// values before it adds the new ones.
constexpr std::string_view kContextSchemaRest = R"sql(
CREATE INDEX IF NOT EXISTS idx_context_notes_type ON context_notes(note_type);
CREATE INDEX IF NOT EXISTS idx_context_notes_status ON context_notes(status);
CREATE INDEX IF NOT EXISTS idx_context_notes_priority ON context_notes(priority);

CREATE VIRTUAL TABLE IF NOT EXISTS context_notes_fts USING fts5(
    title,
    content,
    summary,
    content='context_notes',
    content_rowid='id'
);

CREATE TRIGGER IF NOT EXISTS context_notes_fts_insert
AFTER INSERT ON context_notes
BEGIN
    INSERT INTO context_notes_fts(rowid, title, content, summary)
    VALUES (new.id, new.title, new.content, new.summary);
END;
CREATE TRIGGER IF NOT EXISTS context_notes_fts_delete
AFTER DELETE ON context_notes
BEGIN
    INSERT INTO context_notes_fts(context_notes_fts, rowid, title, content, summary)
    VALUES ('delete', old.id, old.title, old.content, old.summary);
END;
CREATE TRIGGER IF NOT EXISTS context_notes_fts_update
AFTER UPDATE ON context_notes
BEGIN
    INSERT INTO context_notes_fts(context_notes_fts, rowid, title, content, summary)
    VALUES ('delete', old.id, old.title, old.content, old.summary);
    INSERT INTO context_notes_fts(rowid, title, content, summary)
    VALUES (new.id, new.title, new.content, new.summary);
END;

CREATE TABLE IF NOT EXISTS context_entity_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    context_note_id INTEGER NOT NULL,
    entity_type TEXT NOT NULL,
    entity_id TEXT,
    entity_name TEXT,
    file_path TEXT,
    link_type TEXT DEFAULT 'references',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (context_note_id) REFERENCES context_notes(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_entity_links_note ON context_entity_links(context_note_id);
CREATE INDEX IF NOT EXISTS idx_entity_links_entity ON context_entity_links(entity_type, entity_id);
CREATE INDEX IF NOT EXISTS idx_entity_links_name ON context_entity_links(entity_name);

CREATE TABLE IF NOT EXISTS context_concept_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    context_note_id INTEGER NOT NULL,
    concept_type TEXT NOT NULL,
    concept_name TEXT NOT NULL,
    concept_path TEXT,
    link_type TEXT DEFAULT 'references',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (context_note_id) REFERENCES context_notes(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_concept_links_note ON context_concept_links(context_note_id);
CREATE INDEX IF NOT EXISTS idx_concept_links_name ON context_concept_links(concept_name);
)sql";

struct OldColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  bool has_default = false;
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Different lengths compare unequal, so INT does not pass for INTEGER. The casts matter because
  // std::tolower is undefined for negative char values.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool is_legacy(const std::vector<OldColumn>& columns) {
  return std::ranges::any_of(columns, [](const OldColumn& c) {
    // Only a primary key declared as INTEGER is an alias of the row-id, so an id of type TEXT or
    // INT makes the table legacy.
    if (c.name == "id") return !equals_ignoring_case(c.type, "INTEGER");
    // An insert that leaves such a column out would fail; NOT NULL DEFAULT CURRENT_TIMESTAMP
    // passes as current.
    if (c.name == "created_at" || c.name == "updated_at") return c.not_null && !c.has_default;
    return false;
  });
}

// Foreign-key enforcement is off while this lives. The pragma is a no-op inside a transaction, so
// it is made before the rebuild's transaction begins and undone after it ends.
class ForeignKeysOff {
 public:
  static Result<ForeignKeysOff> enter(Connection& conn) {
    LS_TRY(conn.execute_batch("PRAGMA foreign_keys=OFF;"));
    return ForeignKeysOff(conn);
  }
  // The moved-from guard goes inactive, so its destructor does not switch enforcement back on
  // early.
  ForeignKeysOff(ForeignKeysOff&& other) noexcept : conn_(other.conn_), active_(std::exchange(other.active_, false)) {}
  ForeignKeysOff(const ForeignKeysOff&) = delete;
  ~ForeignKeysOff() {
    // Turns enforcement on whatever it was before; a destructor cannot return a failure, so it is
    // dropped.
    if (active_) (void)conn_.execute_batch("PRAGMA foreign_keys=ON;");
  }

 private:
  explicit ForeignKeysOff(Connection& conn) : conn_(conn) {}
  Connection& conn_;
  bool active_ = true;
};

// Copies, re-points links, drops and renames, inside the caller's transaction.
Result<void> rebuild_notes_table(Connection& conn, const std::vector<OldColumn>& old_columns) {
  LS_TRY(conn.execute_batch(create_notes_table("context_notes_migrated")));
  std::string names;
  std::string values;
  for (const auto& column : kNoteColumns) {
    const bool present = std::ranges::any_of(old_columns, [&](const OldColumn& c) { return c.name == column.name; });
    // A missing column has to become NULL: SQLite may read a double-quoted name that matches no
    // column as a string, and would then store the word itself.
    const std::string source = present ? fmt::format("\"{}\"", column.name) : "NULL";
    names += fmt::format("{}{}", names.empty() ? "" : ", ", column.name);
    // With priority present this gives COALESCE("priority", 5), without it COALESCE(NULL, 5),
    // which is 5. The pattern of id has no placeholder and ignores the source. A missing title
    // stays NULL, so NOT NULL refuses the first row copied and the rebuild fails.
    values += fmt::format("{}{}", values.empty() ? "" : ", ", fmt::format(fmt::runtime(column.legacy), source));
  }
  LS_TRY(conn.execute_batch(fmt::format(
      "INSERT INTO context_notes_migrated ({}) SELECT {} FROM context_notes ORDER BY rowid;", names, values)));
  // Has to run before the drop, while the old table still maps each id to its row-id: a link to
  // the note with id 'abc' in row 7 gets 7. Without the WHERE EXISTS, a link to no note would be
  // set to NULL and fail the column's NOT NULL.
  for (const auto table : kLinkTables) {
    if (!LS_TRY(table_exists(conn, table))) continue;
    LS_TRY(conn.execute_batch(fmt::format(
        "UPDATE {0} SET context_note_id = (SELECT n.rowid FROM context_notes n WHERE n.id = {0}.context_note_id) "
        "WHERE EXISTS (SELECT 1 FROM context_notes n WHERE n.id = {0}.context_note_id);",
        table)));
  }
  // The link tables refer to context_notes by name, so the new table satisfies them once it takes
  // that name.
  LS_TRY(conn.execute_batch("DROP TABLE context_notes;\nALTER TABLE context_notes_migrated RENAME TO context_notes;"));
  for (const auto table : kLinkTables) {
    if (!LS_TRY(table_exists(conn, table))) continue;
    // The check works with enforcement off, but needs the new table under its final name. Each row
    // returned is one dangling link, and only their number is used.
    const auto violations = LS_TRY(
        conn.query_map(fmt::format("PRAGMA foreign_key_check({})", table), [](Row) -> Result<int> { return 1; }));
    if (!violations.empty())
      return std::unexpected(Error(SqliteError{
          SQLITE_CONSTRAINT_FOREIGNKEY,
          fmt::format("{} rows of {} refer to no context note after the legacy migration", violations.size(), table)}));
  }
  return {};
}

}  // namespace

Result<void> initialize_context_tables(Connection& conn) {
  return conn.execute_batch(create_notes_table("context_notes") + std::string(kContextSchemaRest));
}

Result<bool> migrate_legacy_context_notes_on_conn(Connection& conn) {
  if (!LS_TRY(table_exists(conn, "context_notes"))) return false;
  const auto columns = LS_TRY(conn.query_map("PRAGMA table_info(context_notes)", [](Row row) -> Result<OldColumn> {
    // table_info gives a default as the text of its expression, and NULL when the column has none.
    return OldColumn{
        LS_TRY(row.get<std::string>("name")),
        LS_TRY(row.get<std::optional<std::string>>("type")).value_or(""),
        LS_TRY(row.get<std::int64_t>("notnull")) == 1,
        row.column_type(*row.column_index("dflt_value")) != SQLITE_NULL,
    };
  }));
  if (!is_legacy(columns)) return false;

  logger()->info("Migrating legacy context_notes table to the current schema");
  auto foreign_keys_off = LS_TRY(ForeignKeysOff::enter(conn));
  auto tx = LS_TRY(begin_write_transaction(conn));
  LS_TRY(rebuild_notes_table(conn, columns));
  LS_TRY(tx.commit());
  return true;
}

Result<void> rebuild_context_notes_fts(Connection& conn) {
  return conn.execute_batch("INSERT INTO context_notes_fts(context_notes_fts) VALUES('rebuild')");
}

}  // namespace larkspindle::db
