/*
 * Holds the index database's SQL as text and assembles it into batches; nothing here opens or
 * changes a database, the callers run what they get. main_schema() joins the tables, the full-text
 * triggers, the remaining tables and the imports_by_name part in that order, since SQLite refuses
 * a trigger on a table that does not exist yet. The drop batches take away the triggers and
 * secondary indexes around a bulk load, and the same CREATE texts bring them back. The other
 * constants upgrade older files, and they share their wording with the schema: a column, index or
 * trigger changed in one place has to agree with the others.
 */
#include "core/database/schema.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>
#include <vector>

#include "core/model/language_rules.hpp"

namespace larkspindle::db::schema {

namespace {

// An external-content FTS5 table does not notice writes to entities, so each new row is handed to
// both indexes here. The entity's own rowid is reused because content_rowid names it: a match
// leads back to its entity through that number.
constexpr std::string_view kInsertTrigger =
    "CREATE TRIGGER IF NOT EXISTS entities_fts_insert\n"
    "AFTER INSERT ON entities\n"
    "BEGIN\n"
    "    INSERT INTO entities_fts(rowid, name, name_tokens, body)\n"
    "    VALUES (new.rowid, new.name, new.name_tokens, new.body);\n"
    "    INSERT INTO entity_names_fts(rowid, name) VALUES (new.rowid, new.name);\n"
    "END;";

// FTS5 removes an entry through an insert whose first column bears the table's own name and holds
// 'delete'. It tokenizes the given values again to find what to take out, so they must be the old
// texts exactly as indexed. Entities that go by the cascade from files fire this trigger too; rows
// displaced by INSERT OR REPLACE do so only with recursive_triggers on.
constexpr std::string_view kDeleteTrigger =
    "CREATE TRIGGER IF NOT EXISTS entities_fts_delete\n"
    "AFTER DELETE ON entities\n"
    "BEGIN\n"
    "    INSERT INTO entities_fts(entities_fts, rowid, name, name_tokens, body)\n"
    "    VALUES('delete', old.rowid, old.name, old.name_tokens, old.body);\n"
    "    INSERT INTO entity_names_fts(entity_names_fts, rowid, name) VALUES('delete', old.rowid, old.name);\n"
    "END;";

// A row stored over with the text it had (most of a changed file's entities) leaves the indexes as
// they are: a 'delete' and an insert of the same text would tokenize it twice and write it out again.
constexpr std::string_view kUpdateTrigger =
    "CREATE TRIGGER IF NOT EXISTS entities_fts_update\n"
    "AFTER UPDATE ON entities\n"
    "WHEN old.name IS NOT new.name OR old.name_tokens IS NOT new.name_tokens OR old.body IS NOT new.body\n"
    "BEGIN\n"
    "    INSERT INTO entities_fts(entities_fts, rowid, name, name_tokens, body)\n"
    "    VALUES('delete', old.rowid, old.name, old.name_tokens, old.body);\n"
    "    INSERT INTO entities_fts(rowid, name, name_tokens, body)\n"
    "    VALUES (new.rowid, new.name, new.name_tokens, new.body);\n"
    "    INSERT INTO entity_names_fts(entity_names_fts, rowid, name) VALUES('delete', old.rowid, old.name);\n"
    "    INSERT INTO entity_names_fts(rowid, name) VALUES (new.rowid, new.name);\n"
    "END;";

// Objects 1 to 13; the triggers (14 to 16) follow.
constexpr std::string_view kSchemaBeforeTriggers = R"sql(
CREATE TABLE IF NOT EXISTS files (
    id TEXT PRIMARY KEY,
    path TEXT UNIQUE NOT NULL,
    language TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    line_count INTEGER NOT NULL,
    checksum TEXT NOT NULL,
    last_modified TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    imports JSON,
    call_sites JSON,
    left_out_lines JSON
);
CREATE INDEX IF NOT EXISTS idx_files_language ON files(language);

CREATE TABLE IF NOT EXISTS entities (
    id TEXT PRIMARY KEY,
    type TEXT NOT NULL,
    name TEXT NOT NULL,
    name_tokens TEXT NOT NULL DEFAULT '',
    file_path TEXT NOT NULL,
    body TEXT NOT NULL,
    start_line INTEGER NOT NULL,
    end_line INTEGER NOT NULL,
    start_column INTEGER NOT NULL,
    end_column INTEGER NOT NULL,
    language TEXT NOT NULL,
    data JSON,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (file_path) REFERENCES files(path) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_entities_name ON entities(name);
CREATE INDEX IF NOT EXISTS idx_entities_file ON entities(file_path);
CREATE INDEX IF NOT EXISTS idx_entities_language ON entities(language);
CREATE INDEX IF NOT EXISTS idx_entities_type ON entities(type);
CREATE INDEX IF NOT EXISTS idx_entities_lang_type ON entities(language, type);
CREATE INDEX IF NOT EXISTS idx_entities_type_name ON entities(type, name);
CREATE INDEX IF NOT EXISTS idx_entities_lines ON entities(start_line, end_line);
CREATE INDEX IF NOT EXISTS idx_files_modified ON files(last_modified);

CREATE VIRTUAL TABLE IF NOT EXISTS entities_fts USING fts5(
    name,
    name_tokens,
    body,
    content='entities',
    content_rowid='rowid',
    tokenize='unicode61 separators ''_.$/\-@#'''
);

-- Every three characters of each name, case folded: finds the candidates of a substring search of
-- names without reading every name. Membership only (detail=none); the LIKE test decides.
CREATE VIRTUAL TABLE IF NOT EXISTS entity_names_fts USING fts5(
    name,
    content='entities',
    content_rowid='rowid',
    tokenize='trigram',
    detail='none'
);

)sql";

// Objects 17 to 26; the imports by name (27 to 31) follow.
constexpr std::string_view kSchemaAfterTriggers = R"sql(
CREATE TABLE IF NOT EXISTS relationships (
    id TEXT PRIMARY KEY,
    source_id TEXT NOT NULL,
    target_id TEXT NOT NULL,
    relationship_type TEXT NOT NULL,
    metadata JSON,
    created_at TEXT NOT NULL,
    FOREIGN KEY (source_id) REFERENCES entities(id) ON DELETE CASCADE,
    FOREIGN KEY (target_id) REFERENCES entities(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_rel_source ON relationships(source_id);
CREATE INDEX IF NOT EXISTS idx_rel_target ON relationships(target_id);
CREATE INDEX IF NOT EXISTS idx_rel_type ON relationships(relationship_type);
CREATE INDEX IF NOT EXISTS idx_rel_source_type ON relationships(source_id, relationship_type);

CREATE TABLE IF NOT EXISTS metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS file_states (
    path TEXT PRIMARY KEY,
    content_hash TEXT NOT NULL,
    last_modified TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS scan_manifest (
    path TEXT PRIMARY KEY,
    content_hash TEXT NOT NULL,
    last_parsed_at TEXT NOT NULL,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    mtime_secs INTEGER NOT NULL DEFAULT 0,
    tree_language TEXT,
    parse_failed INTEGER NOT NULL DEFAULT 0,
    ctime_ns INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS embedding_cache (
    text_hash TEXT PRIMARY KEY,
    vector BLOB NOT NULL,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS embedding_jobs (
    id TEXT PRIMARY KEY,
    status TEXT NOT NULL DEFAULT 'running',
    total INTEGER NOT NULL DEFAULT 0,
    done INTEGER NOT NULL DEFAULT 0,
    started_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    error TEXT,
    pid INTEGER,
    process_start TEXT
);
)sql";

// Each import of a files row, one row per element of its imports text, so that the files whose
// imports bind a name are found without decoding every file's: an edit reads only those. Kept by
// triggers from the files rows, so no writer can leave them apart; an element that is not an
// object with a text local_name, or a text that is not a JSON array, gives none, and so does a
// file of a language whose includes decide what its calls see.
constexpr std::string_view kImportsByNameTable = R"sql(
CREATE TABLE IF NOT EXISTS imports_by_name (
    local_name TEXT NOT NULL,
    path TEXT NOT NULL,
    position INTEGER NOT NULL,
    language TEXT NOT NULL,
    module_path TEXT,
    lookup_name TEXT,
    is_wildcard INTEGER,
    PRIMARY KEY (local_name, path, position)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_imports_by_name_path ON imports_by_name(path);
)sql";

// The languages whose files' includes decide what their calls see, as an SQL list: the edit road
// reads all of their imports from the files rows, so the table keeps none of them.
std::string languages_reading_all_imports() {
  // Each name is put between single quotes as it stands, without escaping, so a language name must
  // not contain a quote. Two languages a and b give 'a', 'b'; an empty list gives an empty text,
  // and SQLite takes the resulting IN () as false.
  std::vector<std::string> quoted;
  // The rule's enum value is the index into the table, so the entries of kLanguageRules have to
  // stay in the order of the enum.
  for (const std::string_view language :
       model::kLanguageRules[std::to_underlying(model::LanguageRule::includes_come_first)].languages)
    quoted.push_back(fmt::format("'{}'", language));
  return fmt::format("{}", fmt::join(quoted, ", "));
}

// The rows of the files row `row` ("new" in a trigger), read from `from` (nothing more in a
// trigger), as one INSERT. An element's fields are read only once it is known to be an object.
std::string insert_imports_by_name(std::string_view row, std::string_view from = "") {
  // Each CASE without an ELSE yields NULL: json_each(NULL) has no rows, and a NULL condition drops
  // the element. json_valid is asked before json_type because the latter raises an error on
  // malformed text, which would fail the write that fired the trigger. j.key is the zero-based
  // place in the array, so an array of an object with local_name "a", the number 5 and another
  // object with "a" gives rows at positions 0 and 2, both kept because position is part of the
  // primary key.
  return fmt::format(
      "INSERT OR IGNORE INTO imports_by_name\n"
      "      (local_name, path, position, language, module_path, lookup_name, is_wildcard)\n"
      "    SELECT json_extract(j.value, '$.local_name'), {0}.path, j.key, {0}.language,\n"
      "           json_extract(j.value, '$.module_path'), json_extract(j.value, '$.lookup_name'),\n"
      "           json_extract(j.value, '$.is_wildcard')\n"
      "    FROM {1}json_each(CASE WHEN {0}.language IN ({2}) THEN NULL\n"
      "                         WHEN json_valid({0}.imports) THEN\n"
      "                           CASE json_type({0}.imports) WHEN 'array' THEN {0}.imports END END) j\n"
      "    WHERE CASE WHEN j.type = 'object' THEN json_type(j.value, '$.local_name') = 'text' END;\n",
      row, from, languages_reading_all_imports());
}

// The table has no foreign key to files, so these three triggers alone clear out rows whose file
// is gone or changed. The update trigger deletes by old.path before it inserts under new.path; a
// renamed file or a shorter import list therefore leaves no stale rows. It names language among
// its columns because that decides whether a file has rows at all, while an update that sets none
// of the three columns costs nothing here.
const std::string& imports_by_name_schema() {
  // Formatted once, at the first call. The insert text ends in a semicolon and a newline of its
  // own, so END follows it directly.
  static const std::string text = fmt::format(
      "{}\n"
      "CREATE TRIGGER IF NOT EXISTS files_imports_insert\n"
      "AFTER INSERT ON files\n"
      "BEGIN\n"
      "    {}"
      "END;\n"
      "CREATE TRIGGER IF NOT EXISTS files_imports_update\n"
      "AFTER UPDATE OF path, language, imports ON files\n"
      "BEGIN\n"
      "    DELETE FROM imports_by_name WHERE path = old.path;\n"
      "    {}"
      "END;\n"
      "CREATE TRIGGER IF NOT EXISTS files_imports_delete\n"
      "AFTER DELETE ON files\n"
      "BEGIN\n"
      "    DELETE FROM imports_by_name WHERE path = old.path;\n"
      "END;\n",
      kImportsByNameTable, insert_imports_by_name("new"), insert_imports_by_name("new"));
  return text;
}

}  // namespace

// The name beside each text must be the one inside its CREATE statement: dropping goes by the name
// and creating by the text, and a mismatch would leave the old trigger in place.
const std::array<Trigger, 3> kFtsTriggers = {{
    {"entities_fts_insert", kInsertTrigger},
    {"entities_fts_delete", kDeleteTrigger},
    {"entities_fts_update", kUpdateTrigger},
}};

// Gives a text that can be compared with sqlite_master character by character, so even a change of
// spacing in a trigger's text makes it differ from the one a file holds. "CREATE TRIGGER IF NOT
// EXISTS entities_fts_insert ... END;" becomes "CREATE TRIGGER entities_fts_insert ... END".
std::string Trigger::stored_sql() const {
  constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";
  std::string text(create_sql);
  if (const auto at = text.find(kIfNotExists); at != std::string::npos) text.erase(at, kIfNotExists.size());
  // Just the last character is looked at, so a trigger text must end in its semicolon with no
  // newline after it. The semicolons within the body stay.
  if (text.ends_with(';')) text.pop_back();
  return text;
}

const std::string& main_schema() {
  // Built at the first call and kept, so the reference returned stays valid and later calls cost
  // nothing. The triggers go in through triggers_batch(), which makes their texts the same here as
  // when they are restored by themselves.
  static const std::string text = [] {
    std::string out(kSchemaBeforeTriggers);
    out += triggers_batch();
    out += kSchemaAfterTriggers;
    out += imports_by_name_schema();
    return out;
  }();
  return text;
}

// Each text brings its closing semicolon; the newline merely separates them. IF NOT EXISTS leaves
// a trigger of the same name alone whatever its text, so replacing an outdated one takes
// drop_triggers_batch() first.
std::string triggers_batch() {
  std::string out;
  for (const auto& trigger : kFtsTriggers) {
    out += trigger.create_sql;
    out += '\n';
  }
  return out;
}

// IF EXISTS lets the batch run on a file that lacks some or all of the triggers, as after an
// earlier drop.
std::string drop_triggers_batch() {
  std::string out;
  for (const auto& trigger : kFtsTriggers) {
    out += "DROP TRIGGER IF EXISTS ";
    out += trigger.name;
    out += ";\n";
  }
  return out;
}

// Six indexes of entities and four of relationships. Each name must also be created in the main
// schema's text, since that is what builds it again; one listed only here would be gone after the
// first bulk load. idx_rel_dedup is left out because an upsert that names its columns cannot be
// prepared without it.
const std::array<std::string_view, 10> kBulkLoadDeferredIndexes = {
    "idx_entities_name",      "idx_entities_language", "idx_entities_type", "idx_entities_lang_type",
    "idx_entities_type_name", "idx_entities_lines",    "idx_rel_source",    "idx_rel_target",
    "idx_rel_type",           "idx_rel_source_type",
};

std::string drop_deferred_indexes_batch() {
  std::string out;
  for (const auto name : kBulkLoadDeferredIndexes) {
    out += "DROP INDEX IF EXISTS ";
    out += name;
    out += ";\n";
  }
  return out;
}

// A 'rebuild' discards the index's content and reads every name from entities again, so it works
// however far the two are apart, where a 'delete' needs the exact old values. It stands by itself
// for files that lack only the trigram index.
const std::string_view kRebuildNamesIndex = "INSERT INTO entity_names_fts(entity_names_fts) VALUES('rebuild');";

const std::string kRebuildFullTextIndexes =
    "INSERT INTO entities_fts(entities_fts) VALUES('rebuild');\n" + std::string(kRebuildNamesIndex);

// SQLite adds a NOT NULL column only with a default that is not NULL, hence the defaults on those
// entries. Rows already stored take that default, or NULL without one: an old files row reads NULL
// imports, which is how idx_files_without_parse_facts finds it. For tables created above, type and
// default repeat those of the CREATE.
const std::array<ColumnAddition, 20> kColumnAdditions = {{
    {"scan_manifest", "size_bytes", "INTEGER NOT NULL DEFAULT 0"},
    {"scan_manifest", "mtime_secs", "INTEGER NOT NULL DEFAULT 0"},
    {"scan_manifest", "tree_language", "TEXT"},
    {"scan_manifest", "parse_failed", "INTEGER NOT NULL DEFAULT 0"},
    {"scan_manifest", "ctime_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"entities", "name_tokens", "TEXT NOT NULL DEFAULT ''"},
    {"context_notes", "priority", "INTEGER DEFAULT 5"},
    {"context_notes", "status", "TEXT DEFAULT 'active'"},
    {"context_notes", "summary", "TEXT"},
    {"context_notes", "author", "TEXT DEFAULT 'agent'"},
    {"context_notes", "effective_from", "TIMESTAMP"},
    {"context_notes", "effective_until", "TIMESTAMP"},
    {"context_notes", "tags", "TEXT"},
    {"context_notes", "structured_data", "TEXT"},
    {"embedding_jobs", "error", "TEXT"},
    {"embedding_jobs", "pid", "INTEGER"},
    {"embedding_jobs", "process_start", "TEXT"},
    {"files", "imports", "JSON"},
    {"files", "call_sites", "JSON"},
    {"files", "left_out_lines", "JSON"},
}};

// The files imports entry gives "ALTER TABLE files ADD COLUMN imports JSON". SQLite has no IF NOT
// EXISTS for this and fails on a column that is already there, so the caller has to look first.
std::string ColumnAddition::statement() const {
  return fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition);
}

// A partial index holds just the rows its WHERE accepts: a file drops out once both columns are
// set. A stored empty array counts as set, as it is not NULL. SQLite uses the index only for
// queries whose own condition implies this one.
const std::string_view kCreateFilesWithoutParseFactsIndex =
    "CREATE INDEX IF NOT EXISTS idx_files_without_parse_facts ON files(path) WHERE imports IS NULL OR call_sites IS "
    "NULL";

// With "files f, " before json_each, every files row is joined to the elements of its own imports.
// Sharing the function with the triggers keeps the filled rows equal to those a trigger would
// write, and OR IGNORE passes over rows already present.
const std::string kFillImportsByName = insert_imports_by_name("f", "files f, ");

// Of rows 3, 7 and 9 with the same source, target and type, row 3 stays and the others go together
// with their metadata.
const std::string_view kDeduplicateRelationships =
    "DELETE FROM relationships WHERE rowid NOT IN ( SELECT MIN(rowid) FROM relationships GROUP BY source_id, "
    "target_id, relationship_type )";

// Creating it fails while duplicates remain. Two edges between the same entities may still coexist
// if their types differ.
const std::string_view kCreateRelationshipDedupIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_rel_dedup ON relationships(source_id, target_id, relationship_type)";

}  // namespace larkspindle::db::schema
