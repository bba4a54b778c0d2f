// Opening a database: the exact schema of a new file, migration of legacy files, idempotence, and the
// bulk-load switches with their crash recovery.
#include "core/database/database.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/database/db_test_helpers.hpp"
#include "core/database/name_search.hpp"
#include "core/database/operations.hpp"
#include "core/database/schema.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

using testing::expect_consistent;
using testing::ok;
using testing::sqlite3_cli;

class DatabaseTest : public ::testing::Test {
 protected:
  std::filesystem::path file(std::string_view name = "larkspindle.db") const { return dir_.path() / name; }
  static Database open(const std::filesystem::path& path) {
    DatabaseConfig config;
    config.path = path.string();
    return ok(Database::open(config));
  }
  // One file row and entities named as given, through plain SQL.
  static void insert_entities(Connection& conn, std::initializer_list<std::string_view> names) {
    ok(conn.execute(
        "INSERT OR IGNORE INTO files (id, path, language, size_bytes, line_count, checksum, last_modified, created_at, "
        "updated_at) VALUES ('f1', 'src/a.rs', 'rust', 1, 1, 'c', 't', 't', 't')"));
    for (const auto name : names) {
      ok(conn.execute(
          "INSERT INTO entities (id, type, name, name_tokens, file_path, body, start_line, end_line, start_column, "
          "end_column, language, data, created_at, updated_at) "
          "VALUES (?1, 'function', ?1, ?1, 'src/a.rs', 'fn ' || ?1 || '() {}', 1, 1, 0, 0, 'rust', '{}', 't', 't')",
          name));
    }
  }
  // Opens `path` over a pool of `size` connections whose busy time-out is `busy_timeout_ms`.
  static Database open_with_busy_timeout(const std::filesystem::path& path, std::uint32_t size, int busy_timeout_ms) {
    PoolSettings settings;
    settings.max_size = size;
    const auto pool = ok(ConnectionPool::open(path.string(), settings));
    std::vector<PooledConnection> all;
    for (std::uint32_t i = 0; i < size; ++i) {
      all.push_back(ok(pool.get()));
      ok(all.back()->execute_batch(fmt::format("PRAGMA busy_timeout={}", busy_timeout_ms)));
    }
    all.clear();
    return open(path);  // finds the pool in the cache
  }
  static std::int64_t fts_matches(Connection& conn, std::string_view word) {
    return ok(conn.query_value<std::int64_t>("SELECT COUNT(*) FROM entities_fts WHERE entities_fts MATCH ?1", word));
  }
  static std::int64_t trigger_count(Connection& conn) {
    return ok(conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'entities_fts_%'"));
  }
  static std::string index_names(Connection& conn) {
    return ok(conn.query_value<std::string>(
        "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name)"));
  }
  static bool bulk_load_recorded(Connection& conn) {
    return ok(conn.query_optional<std::string>("SELECT value FROM metadata WHERE key = ?1", schema::kBulkLoadKey))
        .has_value();
  }

  larkspindle::testing::TempDir dir_;
};

TEST_F(DatabaseTest, EveryConnectionTakesThePageCacheTheFirstOpenAsked) {
  const auto cache_of = [](const Database& db) {
    return ok(ok(db.pool().get())->query_value<std::int64_t>("PRAGMA cache_size"));
  };
  DatabaseConfig config;
  config.path = file("small.db").string();
  constexpr std::int32_t kSmall = -1536;
  config.cache_size = kSmall;
  const auto small = ok(Database::open(config));
  {
    // A connection opened later, beside a borrowed one, gets the same size.
    auto held = ok(small.pool().get());
    EXPECT_EQ(cache_of(small), kSmall);
  }
  EXPECT_EQ(cache_of(open(file("small.db"))), kSmall);  // the pool keeps its size
  EXPECT_EQ(cache_of(open(file("default.db"))), adaptive_cache_size());
}

TEST_F(DatabaseTest, NewFileHasTheGoldenSchema) {
  larkspindle::testing::LogCapture logs;
  const auto db = open(file());
  EXPECT_TRUE(db.vector_search_available());
  const auto golden =
      larkspindle::testing::read_file(larkspindle::testing::source_dir() / "tests/core/database/golden_schema.sql");
  EXPECT_EQ(sqlite3_cli(file(), ".schema\n"), golden);
  // What the open takes for a current file, whose statements it skips.
  const auto digest = ok(schema_digest(*ok(db.pool().get())));
  EXPECT_EQ(digest, schema::kCurrentSchemaDigest)
      << fmt::format("schema::kCurrentSchemaDigest should be 0x{:016x} for this schema", digest);
  // The context-note column additions meet no table on a new file and say nothing.
  EXPECT_FALSE(logs.contains("Migration skipped"));
  EXPECT_FALSE(logs.contains("[warning]"));
}

TEST_F(DatabaseTest, SecondOpenChangesNothingAndSharesThePool) {
  const auto first = open(file());
  {
    auto conn = ok(first.pool().get());
    insert_entities(*conn, {"alpha", "beta"});
  }
  const auto before = sqlite3_cli(file(), ".dump\n");
  larkspindle::testing::LogCapture logs;
  const auto second = open(file());
  EXPECT_TRUE(first.pool().same_pool(second.pool()));
  EXPECT_EQ(sqlite3_cli(file(), ".dump\n"), before);
  EXPECT_FALSE(logs.contains("[warning]"));
}

TEST_F(DatabaseTest, WithoutVectorStoreNoVectorTable) {
  DatabaseConfig config;
  config.path = file().string();
  config.enable_vector_store = false;
  const auto db = ok(Database::open(config));
  EXPECT_FALSE(db.vector_search_available());
  auto conn = ok(db.pool().get());
  EXPECT_EQ(ok(conn->query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'entity_vectors'")), 0);
}

TEST_F(DatabaseTest, SchemaEnforcesCascadesAndOneEdgePerSourceTargetType) {
  const auto db = open(file());
  auto conn = ok(db.pool().get());
  insert_entities(*conn, {"get_user_by_id", "other"});
  const auto edge =
      "INSERT INTO relationships (id, source_id, target_id, relationship_type, created_at) "
      "VALUES (?1, 'get_user_by_id', ?2, 'calls', 't')";
  ok(conn->execute(edge, "r1", "other"));
  const auto duplicate = conn->execute(edge, "r2", "other");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().message().find("UNIQUE"), std::string::npos);
  const auto dangling = conn->execute(edge, "r3", "missing");
  ASSERT_FALSE(dangling);
  EXPECT_NE(dangling.error().message().find("FOREIGN KEY"), std::string::npos);

  // Separators split snake_case names; deleting the file row cascades through entities, their
  // full-text entries and their edges.
  EXPECT_EQ(fts_matches(*conn, "user"), 1);
  ok(conn->execute("DELETE FROM files WHERE path = 'src/a.rs'"));
  EXPECT_EQ(fts_matches(*conn, "user"), 0);
  EXPECT_EQ(ok(conn->query_value<std::int64_t>("SELECT COUNT(*) FROM relationships")), 0);
  expect_consistent(*conn);
}

// ---- legacy files ----

// A file as an older version wrote it: no name_tokens, no manifest size and time, no job error,
// duplicate edges, no unique edge index, and an old context_notes whose notes are linked.
constexpr std::string_view kLegacyCommon = R"sql(
PRAGMA foreign_keys=ON;
CREATE TABLE files (id TEXT PRIMARY KEY, path TEXT UNIQUE NOT NULL, language TEXT NOT NULL,
  size_bytes INTEGER NOT NULL, line_count INTEGER NOT NULL, checksum TEXT NOT NULL,
  last_modified TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE entities (id TEXT PRIMARY KEY, type TEXT NOT NULL, name TEXT NOT NULL, file_path TEXT NOT NULL,
  body TEXT NOT NULL, start_line INTEGER NOT NULL, end_line INTEGER NOT NULL, start_column INTEGER NOT NULL,
  end_column INTEGER NOT NULL, language TEXT NOT NULL, data JSON, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, FOREIGN KEY (file_path) REFERENCES files(path) ON DELETE CASCADE);
CREATE TABLE relationships (id TEXT PRIMARY KEY, source_id TEXT NOT NULL, target_id TEXT NOT NULL,
  relationship_type TEXT NOT NULL, metadata JSON, created_at TEXT NOT NULL,
  FOREIGN KEY (source_id) REFERENCES entities(id) ON DELETE CASCADE,
  FOREIGN KEY (target_id) REFERENCES entities(id) ON DELETE CASCADE);
CREATE TABLE scan_manifest (path TEXT PRIMARY KEY, content_hash TEXT NOT NULL, last_parsed_at TEXT NOT NULL);
CREATE TABLE embedding_jobs (id TEXT PRIMARY KEY, status TEXT NOT NULL DEFAULT 'running',
  total INTEGER NOT NULL DEFAULT 0, done INTEGER NOT NULL DEFAULT 0, started_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE context_entity_links (id INTEGER PRIMARY KEY AUTOINCREMENT, context_note_id INTEGER NOT NULL,
  entity_type TEXT NOT NULL, entity_id TEXT, entity_name TEXT, file_path TEXT, link_type TEXT DEFAULT 'references',
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (context_note_id) REFERENCES context_notes(id) ON DELETE CASCADE);
CREATE TABLE context_concept_links (id INTEGER PRIMARY KEY AUTOINCREMENT, context_note_id INTEGER NOT NULL,
  concept_type TEXT NOT NULL, concept_name TEXT NOT NULL, concept_path TEXT, link_type TEXT DEFAULT 'references',
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (context_note_id) REFERENCES context_notes(id) ON DELETE CASCADE);
INSERT INTO files VALUES ('f1', 'src/a.rs', 'rust', 10, 2, 'abc', 't', 't', 't');
INSERT INTO entities VALUES ('e1', 'function', 'parseConfig', 'src/a.rs', 'fn parse_config() {}', 1, 1, 0, 0, 'rust', '{}', 't', 't');
INSERT INTO entities VALUES ('e2', 'function', 'loadFile', 'src/a.rs', 'fn load_file() {}', 2, 2, 0, 0, 'rust', '{}', 't', 't');
INSERT INTO relationships VALUES ('r1', 'e1', 'e2', 'calls', NULL, 't');
INSERT INTO relationships VALUES ('r2', 'e1', 'e2', 'calls', NULL, 't');
INSERT INTO relationships VALUES ('r3', 'e2', 'e1', 'called_by', NULL, 't');
INSERT INTO scan_manifest VALUES ('src/a.rs', 'abc', 't');
INSERT INTO embedding_jobs VALUES ('j1', 'failed', 3, 1, 't', 't');
INSERT INTO embedding_jobs VALUES ('old-run', 'running', 10, 4, 't', 't');
INSERT INTO context_notes (id, note_type, title, content, created_at, updated_at)
  VALUES (7, 'adr', 'Keep parsers pure', 'No I/O in parsers', '2024-01-01 00:00:00', '2024-01-01 00:00:00');
INSERT INTO context_notes (id, note_type, title, content, created_at, updated_at)
  VALUES (9, 'standard', 'Name tests after behaviour', 'Readable names', '2024-01-02 00:00:00', '2024-01-02 00:00:00');
INSERT INTO context_entity_links (context_note_id, entity_type, entity_id) VALUES (7, 'function', 'e1');
INSERT INTO context_entity_links (context_note_id, entity_type, entity_id) VALUES (9, 'function', 'e2');
INSERT INTO context_concept_links (context_note_id, concept_type, concept_name) VALUES (9, 'topic', 'testing');
)sql";

struct LegacyCase {
  std::string_view name;
  std::string_view notes_table;  // runs before kLegacyCommon's inserts
};

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name; }

class LegacyDatabaseTest : public DatabaseTest, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyDatabaseTest, OpensMigratesAndKeepsEveryRowAndLink) {
  sqlite3_cli(file(), std::string(GetParam().notes_table) + std::string(kLegacyCommon));
  larkspindle::testing::LogCapture logs;
  const auto db = open(file());
  EXPECT_TRUE(logs.contains("Migrating legacy context_notes table to the current schema"));
  EXPECT_FALSE(logs.contains("[warning]")) << logs.text();
  auto conn = ok(db.pool().get());

  const auto count = [&](std::string_view sql) { return ok(conn->query_value<std::int64_t>(sql)); };
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE name_tokens = ''"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_manifest WHERE size_bytes = 0 AND mtime_secs = 0 AND ctime_ns = 0"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_manifest WHERE tree_language IS NULL AND parse_failed = 0"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM embedding_jobs WHERE id = 'j1' AND error IS NULL"), 1);
  // A job row that names no process cannot be told dead: it stays running.
  EXPECT_EQ(count("SELECT COUNT(*) FROM embedding_jobs WHERE pid IS NULL AND process_start IS NULL"), 2);
  EXPECT_EQ(ok(db.latest_embedding_job())->status, "running");
  // The first of the two equal edges stays.
  EXPECT_EQ(
      ok(conn->query_map("SELECT id FROM relationships ORDER BY id", [](Row row) { return row.get<std::string>(0); })),
      (std::vector<std::string>{"r1", "r3"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_rel_dedup'"), 1);
  // Indexes added since are built on the rows already there.
  EXPECT_EQ(
      ok(conn->query_value<std::string>("SELECT group_concat(name, ',') FROM pragma_index_info('idx_entities_type_name')")),
      "type,name");

  // Every link still reaches its own note, under the note's new integer id.
  const auto links =
      ok(conn->query_map("SELECT n.title || ' -> ' || COALESCE(l.entity_id, '') FROM context_entity_links l "
                         "JOIN context_notes n ON n.id = l.context_note_id ORDER BY l.id",
                         [](Row row) { return row.get<std::string>(0); }));
  EXPECT_EQ(links, (std::vector<std::string>{"Keep parsers pure -> e1", "Name tests after behaviour -> e2"}));
  EXPECT_EQ(ok(conn->query_value<std::string>("SELECT n.title FROM context_concept_links l JOIN context_notes n "
                                              "ON n.id = l.context_note_id")),
            "Name tests after behaviour");
  EXPECT_EQ(ok(conn->query_value<std::string>("SELECT type FROM pragma_table_info('context_notes') WHERE name = 'id'")),
            "INTEGER");
  EXPECT_EQ(ok(conn->query_value<std::string>("SELECT author || ' ' || priority || ' ' || status FROM context_notes "
                                              "ORDER BY id LIMIT 1")),
            "agent 5 active");
  EXPECT_EQ(count("SELECT COUNT(*) FROM context_notes_fts WHERE context_notes_fts MATCH 'parsers'"), 1);
  // The names index holds the rows stored before it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_names_fts WHERE entity_names_fts MATCH '\"fil\"'"), 1);
  expect_consistent(*conn);

  // Deleting a note still cascades to its links.
  ok(conn->execute("DELETE FROM context_notes WHERE title = 'Name tests after behaviour'"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM context_entity_links") + count("SELECT COUNT(*) FROM context_concept_links"),
            1);
  expect_consistent(*conn);

  // The next open finds every column there and adds none.
  const auto before = sqlite3_cli(file(), ".dump\n");
  larkspindle::testing::LogCapture again;
  (void)open(file());
  EXPECT_FALSE(again.contains("[warning]")) << again.text();
  EXPECT_EQ(sqlite3_cli(file(), ".dump\n"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LegacyDatabaseTest,
    ::testing::Values(
        // Text ids whose values are not the row-ids: the links must follow their notes.
        LegacyCase{"TextId",
                   "CREATE TABLE context_notes (id TEXT PRIMARY KEY, note_type TEXT NOT NULL, title TEXT NOT NULL, "
                   "content TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"},
        // Integer ids, times without defaults, and no metadata column at all.
        LegacyCase{"TimesWithoutDefault",
                   "CREATE TABLE context_notes (id INTEGER PRIMARY KEY AUTOINCREMENT, note_type TEXT NOT NULL, "
                   "title TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"}),
    [](const auto& info) { return std::string(info.param.name); });

// An older file without the note tables: the columns go to the tables it has, and the note tables
// are created whole.
TEST_F(DatabaseTest, ColumnsAreAddedToTheTablesThereAndNewTablesComeWhole) {
  sqlite3_cli(file(),
              "CREATE TABLE scan_manifest (path TEXT PRIMARY KEY, content_hash TEXT NOT NULL, "
              "last_parsed_at TEXT NOT NULL);");
  larkspindle::testing::LogCapture logs;
  const auto db = open(file());
  EXPECT_FALSE(logs.contains("[warning]")) << logs.text();
  auto conn = ok(db.pool().get());
  for (const auto& [table, column] : {std::pair{"scan_manifest", "ctime_ns"}, std::pair{"context_notes", "summary"}})
    EXPECT_EQ(ok(conn->query_value<std::int64_t>("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2", table,
                                                 column)),
              1)
        << table << "." << column;
}

// An older file's files rows, without imports, with imports, and with a text the imports reader
// would refuse: the open gives it the imports by name those rows hold, and the next open, which
// finds them, writes none again.
TEST_F(DatabaseTest, AnOlderFileGetsTheImportsByNameItsFilesRowsHold) {
  sqlite3_cli(file(),
              "CREATE TABLE files (id TEXT PRIMARY KEY, path TEXT UNIQUE NOT NULL, language TEXT NOT NULL, "
              "size_bytes INTEGER NOT NULL, line_count INTEGER NOT NULL, checksum TEXT NOT NULL, "
              "last_modified TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
              "INSERT INTO files VALUES ('1', '/t/none.py', 'python', 1, 1, 'c', 't', 't', 't');"
              "ALTER TABLE files ADD COLUMN imports JSON;"
              "INSERT INTO files VALUES ('2', '/t/a.py', 'python', 1, 1, 'c', 't', 't', 't', "
              "'[{\"is_wildcard\":false,\"local_name\":\"np\",\"lookup_name\":\"numpy\",\"module_path\":"
              "\"numpy\"},{\"is_wildcard\":true,\"local_name\":\"*\",\"lookup_name\":null,"
              "\"module_path\":\"os\"}]');"
              "INSERT INTO files VALUES ('3', '/t/b.py', 'python', 1, 1, 'c', 't', 't', 't', 'no json');");
  larkspindle::testing::LogCapture logs;
  const std::string rows = "SELECT local_name, path, position, language, module_path, lookup_name, is_wildcard "
                           "FROM imports_by_name ORDER BY path, position;";
  const std::string expected = "np|/t/a.py|0|python|numpy|numpy|0\n*|/t/a.py|1|python|os||1\n";
  {
    const auto db = open(file());
    EXPECT_FALSE(logs.contains("[warning]")) << logs.text();
  }
  EXPECT_EQ(sqlite3_cli(file(), rows), expected);
  sqlite3_cli(file(), "DELETE FROM imports_by_name WHERE path = '/t/a.py' AND position = 1;");
  { const auto db = open(file()); }
  EXPECT_EQ(sqlite3_cli(file(), rows), "np|/t/a.py|0|python|numpy|numpy|0\n");
}

TEST_F(DatabaseTest, OnlyOldNoteTablesAreRebuilt) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"id integer PRIMARY KEY, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT", false},
      {"id INTEGER PRIMARY KEY, created_at TEXT, updated_at TEXT", false},
      {"id INT PRIMARY KEY, updated_at TEXT", true},
      {"id BIGINT PRIMARY KEY, updated_at TEXT", true},
      {"id INTEGER PRIMARY KEY, updated_at TEXT NOT NULL", true},
  };
  int n = 0;
  for (const auto& [columns, rebuilt] : cases) {
    const auto path = file(fmt::format("notes{}.db", n++));
    sqlite3_cli(
        path,
        fmt::format("CREATE TABLE context_notes ({}, note_type TEXT NOT NULL, title TEXT NOT NULL, "
                    "content TEXT NOT NULL); INSERT INTO context_notes (id, note_type, title, content, updated_at) "
                    "VALUES (3, 'adr', 'kept', 'body', '2024-01-01 00:00:00');",
                    columns));
    larkspindle::testing::LogCapture logs;
    const auto db = open(path);
    EXPECT_EQ(logs.contains("Migrating legacy context_notes"), rebuilt) << columns;
    auto conn = ok(db.pool().get());
    EXPECT_EQ(ok(conn->query_value<std::string>("SELECT title FROM context_notes")), "kept") << columns;
    expect_consistent(*conn);
  }
}

// A file whose triggers an older program wrote, without the names index: every open gives it the
// index, built from the rows already there, and triggers that keep it.
TEST_F(DatabaseTest, FileWithoutTheNamesIndexGetsItAtOpen) {
  constexpr std::string_view kOldTriggers = R"sql(
DROP TRIGGER entities_fts_insert; DROP TRIGGER entities_fts_delete; DROP TRIGGER entities_fts_update;
DROP TABLE entity_names_fts;
CREATE TRIGGER entities_fts_insert AFTER INSERT ON entities BEGIN
  INSERT INTO entities_fts(rowid, name, name_tokens, body) VALUES (new.rowid, new.name, new.name_tokens, new.body);
END;
CREATE TRIGGER entities_fts_delete AFTER DELETE ON entities BEGIN
  INSERT INTO entities_fts(entities_fts, rowid, name, name_tokens, body)
  VALUES('delete', old.rowid, old.name, old.name_tokens, old.body);
END;
CREATE TRIGGER entities_fts_update AFTER UPDATE ON entities BEGIN
  INSERT INTO entities_fts(entities_fts, rowid, name, name_tokens, body)
  VALUES('delete', old.rowid, old.name, old.name_tokens, old.body);
  INSERT INTO entities_fts(rowid, name, name_tokens, body) VALUES (new.rowid, new.name, new.name_tokens, new.body);
END;
)sql";
  {
    const auto db = open(file());
    insert_entities(*ok(db.pool().get()), {"parseConfig", "loadFile"});
  }
  const auto names_matching = [](Connection& conn, std::string_view trigram) {
    return ok(conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM entity_names_fts WHERE entity_names_fts MATCH ?1", fmt::format("\"{}\"", trigram)));
  };
  for (const auto* round : {"first", "second"}) {
    sqlite3_cli(file(), std::string(kOldTriggers));
    auto db = open(file());
    auto conn = ok(db.pool().get());
    EXPECT_TRUE(ok(name_index_ready(*conn))) << round;
    EXPECT_EQ(names_matching(*conn, "CON"), 1) << round;
    insert_entities(*conn, {"reconnect"});
    ok(conn->execute("DELETE FROM entities WHERE name = 'loadFile'"));
    EXPECT_EQ(names_matching(*conn, "con"), 2) << round;
    EXPECT_EQ(names_matching(*conn, "fil"), 0) << round;
    expect_consistent(*conn);
    ok(conn->execute("DELETE FROM entities WHERE name = 'reconnect'"));
    insert_entities(*conn, {"loadFile"});
  }
  // The triggers and the index are those of a new file.
  const auto schema_of = [](const std::filesystem::path& path) {
    return sqlite3_cli(path, "SELECT type, name, sql FROM sqlite_master WHERE name LIKE 'entit%fts%' ORDER BY name;");
  };
  (void)open(file("new.db"));
  EXPECT_EQ(schema_of(file()), schema_of(file("new.db")));
}

// A row stored over with the text it had leaves the full-text indexes as they are; a new text
// replaces the old in them. A file whose update trigger rewrote every row stored over (an older
// program's) gets today's at open, and its indexes stay whole.
TEST_F(DatabaseTest, OnlyAChangedTextIsWrittenToTheFullTextIndexes) {
  constexpr std::string_view kOldUpdateTrigger = R"sql(
DROP TRIGGER entities_fts_update;
CREATE TRIGGER entities_fts_update AFTER UPDATE ON entities BEGIN
  INSERT INTO entities_fts(entities_fts, rowid, name, name_tokens, body)
  VALUES('delete', old.rowid, old.name, old.name_tokens, old.body);
  INSERT INTO entities_fts(rowid, name, name_tokens, body) VALUES (new.rowid, new.name, new.name_tokens, new.body);
  INSERT INTO entity_names_fts(entity_names_fts, rowid, name) VALUES('delete', old.rowid, old.name);
  INSERT INTO entity_names_fts(rowid, name) VALUES (new.rowid, new.name);
END;
)sql";
  const auto update_trigger = [](const std::filesystem::path& path) {
    return sqlite3_cli(path, "SELECT sql FROM sqlite_master WHERE name = 'entities_fts_update';");
  };
  (void)open(file("new.db"));
  {
    const auto db = open(file());
    insert_entities(*ok(db.pool().get()), {"parseConfig", "loadFile"});
  }
  sqlite3_cli(file(), std::string(kOldUpdateTrigger));
  ASSERT_NE(update_trigger(file()), update_trigger(file("new.db")));
  const auto db = open(file());
  EXPECT_EQ(update_trigger(file()), update_trigger(file("new.db")));
  auto conn = ok(db.pool().get());
  const auto index_rows = [&] {
    return ok(conn->query_value<std::int64_t>(
        "SELECT (SELECT COUNT(*) FROM entities_fts_data) + (SELECT COUNT(*) FROM entity_names_fts_data)"));
  };
  const auto bodies_matching = [&](std::string_view word) {
    return ok(conn->query_value<std::int64_t>("SELECT COUNT(*) FROM entities_fts WHERE entities_fts MATCH ?1", word));
  };
  const auto before = index_rows();
  ok(conn->execute("UPDATE entities SET start_line = 7, updated_at = 'u', data = '{\"x\":1}'"));
  EXPECT_EQ(index_rows(), before);
  ok(conn->execute("UPDATE entities SET body = 'fn loadFile() { retry() }' WHERE name = 'loadFile'"));
  EXPECT_EQ(bodies_matching("retry"), 1);
  EXPECT_EQ(bodies_matching("parseConfig"), 1);
  expect_consistent(*conn);
}

// Up to its bound the names index narrows a search; beyond it the search reads names in order.
TEST_F(DatabaseTest, NamesIndexNarrowsUpToItsCandidateBound) {
  const auto db = open(file());
  auto conn = ok(db.pool().get());
  insert_entities(*conn, {"seed"});
  ok(conn->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO entities (id, type, name, file_path, body, start_line, end_line, start_column, end_column, "
      "language, data, created_at, updated_at) "
      "SELECT 'e' || i, 'function', 'common' || i, 'src/a.rs', '', 1, 1, 0, 0, 'rust', '{}', 't', 't' FROM n",
      kMaxNameCandidates));
  EXPECT_TRUE(ok(name_index_query_on(*conn, "common")).has_value());
  insert_entities(*conn, {"uncommon"});
  EXPECT_FALSE(ok(name_index_query_on(*conn, "common")).has_value());
  EXPECT_TRUE(ok(name_index_query_on(*conn, "uncommon")).has_value());
  EXPECT_FALSE(ok(name_index_query_on(*conn, "co")).has_value());
}

// ---- bulk load ----

TEST_F(DatabaseTest, BulkLoadDefersFullTextUntilItEnds) {
  const auto db = open(file());
  auto conn = ok(db.pool().get());
  insert_entities(*conn, {"kept", "dropped"});
  const std::string all_indexes = index_names(*conn);

  ok(db.begin_bulk_load());
  ok(db.begin_bulk_load());  // twice is harmless
  EXPECT_EQ(trigger_count(*conn), 0);
  EXPECT_TRUE(bulk_load_recorded(*conn));
  const std::string during = index_names(*conn);
  for (const auto name : schema::kBulkLoadDeferredIndexes) {
    EXPECT_NE(all_indexes.find(name), std::string::npos) << name;
    EXPECT_EQ(during.find(std::string(name) + ' '), std::string::npos) << name;
  }
  EXPECT_NE(during.find("idx_entities_file"), std::string::npos);
  insert_entities(*conn, {"loaded"});
  ok(conn->execute("DELETE FROM entities WHERE name = 'dropped'"));
  EXPECT_EQ(fts_matches(*conn, "loaded"), 0);

  ok(db.end_bulk_load());
  EXPECT_EQ(trigger_count(*conn), 3);
  EXPECT_FALSE(bulk_load_recorded(*conn));
  EXPECT_EQ(index_names(*conn), all_indexes);
  EXPECT_EQ(ok(schema_digest(*conn)), schema::kCurrentSchemaDigest);  // the next open skips its statements
  EXPECT_EQ(fts_matches(*conn, "loaded"), 1);
  EXPECT_EQ(fts_matches(*conn, "dropped"), 0);
  insert_entities(*conn, {"later"});
  EXPECT_EQ(fts_matches(*conn, "later"), 1);
  expect_consistent(*conn);

  ok(db.end_bulk_load());  // without a beginning: rebuilds, triggers stay
  EXPECT_EQ(trigger_count(*conn), 3);
}

TEST_F(DatabaseTest, FailedRebuildKeepsTheBulkLoadForTheNextOpen) {
  const auto db = open_with_busy_timeout(file(), 2, 0);
  auto conn = ok(db.pool().get());
  ok(db.begin_bulk_load());
  insert_entities(*conn, {"unindexed"});
  // This connection holds the write lock past every retry of the other one.
  {
    auto tx = ok(Transaction::begin(*conn, "BEGIN IMMEDIATE"));
    const auto ended = db.end_bulk_load();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind(), Error::Kind::Database);
    EXPECT_NE(ended.error().message().find("locked"), std::string::npos) << ended.error().message();
  }
  EXPECT_EQ(trigger_count(*conn), 0);
  EXPECT_TRUE(bulk_load_recorded(*conn));

  // The next open rebuilds before the triggers return.
  (void)open(file());
  EXPECT_EQ(trigger_count(*conn), 3);
  EXPECT_FALSE(bulk_load_recorded(*conn));
  EXPECT_EQ(fts_matches(*conn, "unindexed"), 1);
  ok(conn->execute("DELETE FROM entities"));
  expect_consistent(*conn);
}

// An open that finds a bulk load unfinished and cannot repair it (here the write lock stays held; a
// full disk does the same) opens all the same: the file stays as its last commit left it, readers
// answer from its rows, and the next open with the lock free repairs it.
TEST_F(DatabaseTest, AnOpenThatCannotRepairAnUnfinishedBulkLoadOpensAndLeavesItToTheNext) {
  const auto db = open_with_busy_timeout(file(), 2, 0);
  auto conn = ok(db.pool().get());
  ok(db.begin_bulk_load());
  insert_entities(*conn, {"unindexed"});
  {
    auto tx = ok(Transaction::begin(*conn, "BEGIN IMMEDIATE"));
    larkspindle::testing::LogCapture log;
    DatabaseConfig config;
    config.path = file().string();
    const auto again = Database::open(config);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(log.contains("Could not rebuild the full-text index (database is locked)")) << log.text();
    EXPECT_EQ(ok(ok(again->pool().get())->query_value<std::int64_t>("SELECT count(*) FROM entities")), 1);
  }
  EXPECT_EQ(trigger_count(*conn), 0);
  EXPECT_TRUE(bulk_load_recorded(*conn));

  (void)open(file());
  EXPECT_EQ(trigger_count(*conn), 3);
  EXPECT_FALSE(bulk_load_recorded(*conn));
  EXPECT_EQ(fts_matches(*conn, "unindexed"), 1);
  expect_consistent(*conn);
}

// The file taken away from under an open database by another process: removed, its writes are
// refused (they would reach no one) and nothing is made at the path; replaced, the database moves
// onto the new file once no connection is out, and writes there.
TEST_F(DatabaseTest, WritesToAFileNoPathNamesAreRefusedAndANewFileAtThePathIsFollowed) {
  const auto removed_or_replaced = [&](bool replaced) {
    const std::string path = file().string();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    if (!replaced) return;
    {
      const auto other = open(file("other.db"));
      insert_entities(*ok(other.pool().get()), {"in_the_new_file"});
      ConnectionPool::remove_from_cache(file("other.db").string());
    }  // its last connection closed: the file holds all it committed
    std::filesystem::rename(file("other.db"), file());
  };
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    const auto db = open(file());
    insert_entities(*ok(db.pool().get()), {"in_the_old_file"});
    removed_or_replaced(replaced);
    {
      auto conn = ok(db.pool().get());
      const auto refused = begin_write_transaction(*conn);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(),
                fmt::format("Database error: the database {} was removed or replaced by another process: nothing "
                            "more is written to the file opened before",
                            file().string()));
      const auto followed = db.follow_path(std::chrono::milliseconds(0));
      if (replaced) {
        ASSERT_FALSE(followed) << "a connection is still out";
        EXPECT_NE(followed.error().message().find("while calls were using the file it was"), std::string::npos);
      } else {
        EXPECT_EQ(followed, false);
      }
    }
    EXPECT_EQ(ok(db.follow_path(std::chrono::milliseconds(0))), replaced);
    EXPECT_EQ(std::filesystem::exists(file()), replaced);
    if (replaced) {
      auto conn = ok(db.pool().get());
      ok(begin_write_transaction(*conn));
      EXPECT_EQ(ok(conn->query_value<std::string>("SELECT group_concat(name) FROM entities")), "in_the_new_file");
    }
    ConnectionPool::remove_from_cache(file().string());
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file().string() + suffix);
  }
}

// A bulk load an older program left unfinished, in a file without the names index: the next open
// builds both full-text indexes and brings back the triggers that keep them.
TEST_F(DatabaseTest, InterruptedBulkLoadInAFileWithoutTheNamesIndexIsFinishedWithIt) {
  {
    const auto db = open(file());
    ok(db.begin_bulk_load());
    insert_entities(*ok(db.pool().get()), {"parseConfig", "loadFile"});
  }
  sqlite3_cli(file(), "DROP TABLE entity_names_fts;");
  const auto db = open(file());
  auto conn = ok(db.pool().get());
  EXPECT_EQ(trigger_count(*conn), 3);
  EXPECT_FALSE(bulk_load_recorded(*conn));
  EXPECT_EQ(fts_matches(*conn, "loadFile"), 1);
  EXPECT_TRUE(ok(name_index_ready(*conn)));
  EXPECT_EQ(ok(conn->query_value<std::int64_t>(
                "SELECT COUNT(*) FROM entity_names_fts WHERE entity_names_fts MATCH '\"onf\"'")),
            1);
  expect_consistent(*conn);
}

// The record alone, on a file whose objects are all current, still makes the open rebuild.
TEST_F(DatabaseTest, BulkLoadRecordOnACurrentFileIsStillRepaired) {
  {
    const auto db = open(file());
    insert_entities(*ok(db.pool().get()), {"kept"});
  }
  sqlite3_cli(file(), fmt::format("INSERT INTO entities_fts(entities_fts) VALUES('delete-all'); "
                                  "INSERT INTO metadata VALUES ('{}', '1', 't');",
                                  schema::kBulkLoadKey));
  const auto db = open(file());
  auto conn = ok(db.pool().get());
  EXPECT_FALSE(bulk_load_recorded(*conn));
  EXPECT_EQ(fts_matches(*conn, "kept"), 1);
  expect_consistent(*conn);
}

TEST_F(DatabaseTest, ProcessKilledDuringBulkLoadLeavesARepairableFile) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the file for the first time in its own process and stops mid-load.
    close(ready[0]);
    DatabaseConfig config;
    config.path = file().string();
    auto db = Database::open(config);
    if (!db || !db->begin_bulk_load()) _exit(1);
    auto conn = db->pool().get();
    if (!conn) _exit(1);
    insert_entities(**conn, {"half", "loaded"});
    if (write(ready[1], "r", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const auto db = open(file());
  auto conn = ok(db.pool().get());
  EXPECT_EQ(trigger_count(*conn), 3);
  EXPECT_EQ(sqlite3_cli(file(), "SELECT name FROM sqlite_master WHERE name = 'idx_rel_target';\n"),
            "idx_rel_target\n");
  EXPECT_EQ(fts_matches(*conn, "half"), 1);
  expect_consistent(*conn);
  // Deleting rows written during the load keeps the index whole.
  ok(conn->execute("DELETE FROM entities WHERE name = 'half'"));
  EXPECT_EQ(fts_matches(*conn, "half"), 0);
  expect_consistent(*conn);
}

}  // namespace
}  // namespace larkspindle::db
