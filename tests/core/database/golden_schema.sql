CREATE VIRTUAL TABLE entity_vectors USING vec0(
            entity_id TEXT PRIMARY KEY,
            embedding FLOAT[768] distance_metric=cosine
        );
CREATE TABLE IF NOT EXISTS "entity_vectors_info" (key text primary key, value any);
CREATE TABLE IF NOT EXISTS "entity_vectors_chunks"(chunk_id INTEGER PRIMARY KEY AUTOINCREMENT,size INTEGER NOT NULL,validity BLOB NOT NULL,rowids BLOB NOT NULL);
CREATE TABLE sqlite_sequence(name,seq);
CREATE TABLE IF NOT EXISTS "entity_vectors_rowids"(rowid INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT UNIQUE NOT NULL,chunk_id INTEGER,chunk_offset INTEGER);
CREATE TABLE IF NOT EXISTS "entity_vectors_vector_chunks00"(rowid PRIMARY KEY,vectors BLOB NOT NULL);
CREATE TABLE files (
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
CREATE INDEX idx_files_language ON files(language);
CREATE TABLE entities (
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
CREATE INDEX idx_entities_name ON entities(name);
CREATE INDEX idx_entities_file ON entities(file_path);
CREATE INDEX idx_entities_language ON entities(language);
CREATE INDEX idx_entities_type ON entities(type);
CREATE INDEX idx_entities_lang_type ON entities(language, type);
CREATE INDEX idx_entities_type_name ON entities(type, name);
CREATE INDEX idx_entities_lines ON entities(start_line, end_line);
CREATE INDEX idx_files_modified ON files(last_modified);
CREATE VIRTUAL TABLE entities_fts USING fts5(
    name,
    name_tokens,
    body,
    content='entities',
    content_rowid='rowid',
    tokenize='unicode61 separators ''_.$/\-@#'''
)
/* entities_fts(name,name_tokens,body) */;
CREATE TABLE IF NOT EXISTS 'entities_fts_data'(id INTEGER PRIMARY KEY, block BLOB);
CREATE TABLE IF NOT EXISTS 'entities_fts_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS 'entities_fts_docsize'(id INTEGER PRIMARY KEY, sz BLOB);
CREATE TABLE IF NOT EXISTS 'entities_fts_config'(k PRIMARY KEY, v) WITHOUT ROWID;
CREATE VIRTUAL TABLE entity_names_fts USING fts5(
    name,
    content='entities',
    content_rowid='rowid',
    tokenize='trigram',
    detail='none'
)
/* entity_names_fts(name) */;
CREATE TABLE IF NOT EXISTS 'entity_names_fts_data'(id INTEGER PRIMARY KEY, block BLOB);
CREATE TABLE IF NOT EXISTS 'entity_names_fts_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS 'entity_names_fts_docsize'(id INTEGER PRIMARY KEY, sz BLOB);
CREATE TABLE IF NOT EXISTS 'entity_names_fts_config'(k PRIMARY KEY, v) WITHOUT ROWID;
CREATE TRIGGER entities_fts_insert
AFTER INSERT ON entities
BEGIN
    INSERT INTO entities_fts(rowid, name, name_tokens, body)
    VALUES (new.rowid, new.name, new.name_tokens, new.body);
    INSERT INTO entity_names_fts(rowid, name) VALUES (new.rowid, new.name);
END;
CREATE TRIGGER entities_fts_delete
AFTER DELETE ON entities
BEGIN
    INSERT INTO entities_fts(entities_fts, rowid, name, name_tokens, body)
    VALUES('delete', old.rowid, old.name, old.name_tokens, old.body);
    INSERT INTO entity_names_fts(entity_names_fts, rowid, name) VALUES('delete', old.rowid, old.name);
END;
CREATE TRIGGER entities_fts_update
AFTER UPDATE ON entities
WHEN old.name IS NOT new.name OR old.name_tokens IS NOT new.name_tokens OR old.body IS NOT new.body
BEGIN
    INSERT INTO entities_fts(entities_fts, rowid, name, name_tokens, body)
    VALUES('delete', old.rowid, old.name, old.name_tokens, old.body);
    INSERT INTO entities_fts(rowid, name, name_tokens, body)
    VALUES (new.rowid, new.name, new.name_tokens, new.body);
    INSERT INTO entity_names_fts(entity_names_fts, rowid, name) VALUES('delete', old.rowid, old.name);
    INSERT INTO entity_names_fts(rowid, name) VALUES (new.rowid, new.name);
END;
CREATE TABLE relationships (
    id TEXT PRIMARY KEY,
    source_id TEXT NOT NULL,
    target_id TEXT NOT NULL,
    relationship_type TEXT NOT NULL,
    metadata JSON,
    created_at TEXT NOT NULL,
    FOREIGN KEY (source_id) REFERENCES entities(id) ON DELETE CASCADE,
    FOREIGN KEY (target_id) REFERENCES entities(id) ON DELETE CASCADE
);
CREATE INDEX idx_rel_source ON relationships(source_id);
CREATE INDEX idx_rel_target ON relationships(target_id);
CREATE INDEX idx_rel_type ON relationships(relationship_type);
CREATE INDEX idx_rel_source_type ON relationships(source_id, relationship_type);
CREATE TABLE metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE file_states (
    path TEXT PRIMARY KEY,
    content_hash TEXT NOT NULL,
    last_modified TEXT NOT NULL
);
CREATE TABLE scan_manifest (
    path TEXT PRIMARY KEY,
    content_hash TEXT NOT NULL,
    last_parsed_at TEXT NOT NULL,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    mtime_secs INTEGER NOT NULL DEFAULT 0,
    tree_language TEXT,
    parse_failed INTEGER NOT NULL DEFAULT 0,
    ctime_ns INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE embedding_cache (
    text_hash TEXT PRIMARY KEY,
    vector BLOB NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE embedding_jobs (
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
CREATE TABLE imports_by_name (
    local_name TEXT NOT NULL,
    path TEXT NOT NULL,
    position INTEGER NOT NULL,
    language TEXT NOT NULL,
    module_path TEXT,
    lookup_name TEXT,
    is_wildcard INTEGER,
    PRIMARY KEY (local_name, path, position)
) WITHOUT ROWID;
CREATE INDEX idx_imports_by_name_path ON imports_by_name(path);
CREATE TRIGGER files_imports_insert
AFTER INSERT ON files
BEGIN
    INSERT OR IGNORE INTO imports_by_name
      (local_name, path, position, language, module_path, lookup_name, is_wildcard)
    SELECT json_extract(j.value, '$.local_name'), new.path, j.key, new.language,
           json_extract(j.value, '$.module_path'), json_extract(j.value, '$.lookup_name'),
           json_extract(j.value, '$.is_wildcard')
    FROM json_each(CASE WHEN new.language IN ('c', 'cpp', 'cuda', 'objc') THEN NULL
                         WHEN json_valid(new.imports) THEN
                           CASE json_type(new.imports) WHEN 'array' THEN new.imports END END) j
    WHERE CASE WHEN j.type = 'object' THEN json_type(j.value, '$.local_name') = 'text' END;
END;
CREATE TRIGGER files_imports_update
AFTER UPDATE OF path, language, imports ON files
BEGIN
    DELETE FROM imports_by_name WHERE path = old.path;
    INSERT OR IGNORE INTO imports_by_name
      (local_name, path, position, language, module_path, lookup_name, is_wildcard)
    SELECT json_extract(j.value, '$.local_name'), new.path, j.key, new.language,
           json_extract(j.value, '$.module_path'), json_extract(j.value, '$.lookup_name'),
           json_extract(j.value, '$.is_wildcard')
    FROM json_each(CASE WHEN new.language IN ('c', 'cpp', 'cuda', 'objc') THEN NULL
                         WHEN json_valid(new.imports) THEN
                           CASE json_type(new.imports) WHEN 'array' THEN new.imports END END) j
    WHERE CASE WHEN j.type = 'object' THEN json_type(j.value, '$.local_name') = 'text' END;
END;
CREATE TRIGGER files_imports_delete
AFTER DELETE ON files
BEGIN
    DELETE FROM imports_by_name WHERE path = old.path;
END;
CREATE INDEX idx_files_without_parse_facts ON files(path) WHERE imports IS NULL OR call_sites IS NULL;
CREATE TABLE context_notes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    note_type TEXT NOT NULL,
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    summary TEXT,
    author TEXT DEFAULT 'agent',
    priority INTEGER DEFAULT 5,
    status TEXT DEFAULT 'active',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    effective_from TIMESTAMP,
    effective_until TIMESTAMP,
    tags TEXT,
    structured_data TEXT,
    metadata TEXT
);
CREATE INDEX idx_context_notes_type ON context_notes(note_type);
CREATE INDEX idx_context_notes_status ON context_notes(status);
CREATE INDEX idx_context_notes_priority ON context_notes(priority);
CREATE VIRTUAL TABLE context_notes_fts USING fts5(
    title,
    content,
    summary,
    content='context_notes',
    content_rowid='id'
)
/* context_notes_fts(title,content,summary) */;
CREATE TABLE IF NOT EXISTS 'context_notes_fts_data'(id INTEGER PRIMARY KEY, block BLOB);
CREATE TABLE IF NOT EXISTS 'context_notes_fts_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS 'context_notes_fts_docsize'(id INTEGER PRIMARY KEY, sz BLOB);
CREATE TABLE IF NOT EXISTS 'context_notes_fts_config'(k PRIMARY KEY, v) WITHOUT ROWID;
CREATE TRIGGER context_notes_fts_insert
AFTER INSERT ON context_notes
BEGIN
    INSERT INTO context_notes_fts(rowid, title, content, summary)
    VALUES (new.id, new.title, new.content, new.summary);
END;
CREATE TRIGGER context_notes_fts_delete
AFTER DELETE ON context_notes
BEGIN
    INSERT INTO context_notes_fts(context_notes_fts, rowid, title, content, summary)
    VALUES ('delete', old.id, old.title, old.content, old.summary);
END;
CREATE TRIGGER context_notes_fts_update
AFTER UPDATE ON context_notes
BEGIN
    INSERT INTO context_notes_fts(context_notes_fts, rowid, title, content, summary)
    VALUES ('delete', old.id, old.title, old.content, old.summary);
    INSERT INTO context_notes_fts(rowid, title, content, summary)
    VALUES (new.id, new.title, new.content, new.summary);
END;
CREATE TABLE context_entity_links (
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
CREATE INDEX idx_entity_links_note ON context_entity_links(context_note_id);
CREATE INDEX idx_entity_links_entity ON context_entity_links(entity_type, entity_id);
CREATE INDEX idx_entity_links_name ON context_entity_links(entity_name);
CREATE TABLE context_concept_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    context_note_id INTEGER NOT NULL,
    concept_type TEXT NOT NULL,
    concept_name TEXT NOT NULL,
    concept_path TEXT,
    link_type TEXT DEFAULT 'references',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (context_note_id) REFERENCES context_notes(id) ON DELETE CASCADE
);
CREATE INDEX idx_concept_links_note ON context_concept_links(context_note_id);
CREATE INDEX idx_concept_links_name ON context_concept_links(concept_name);
CREATE UNIQUE INDEX idx_rel_dedup ON relationships(source_id, target_id, relationship_type);
