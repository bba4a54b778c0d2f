// An agent's round trip through the edit gate with the official MCP TypeScript SDK client, on a copy
// of part of this repository: the gate asks for describe_file, describe_file satisfies it, an edit
// on disk makes the client's copy stale. The notes are read back with the sqlite3 CLI.
// Usage: node sdk_edit_gate.mjs BINARY NODE_MODULES SOURCE_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, cpSync, mkdtempSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [binary, modules, source] = process.argv.slice(2);
const require = createRequire(join(modules, 'noop.js'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport, getDefaultEnvironment } = require('@modelcontextprotocol/sdk/client/stdio.js');

const work = realpathSync(mkdtempSync(join(tmpdir(), 'larkspindle-sdk-gate-')));
const tree = join(work, 'repo');
for (const part of ['src/core/context_graph', 'scripts']) cpSync(join(source, part), join(tree, part), { recursive: true });
const db = join(work, 'index.db');
const sql = (query) => execFileSync('sqlite3', ['-json', db, query]).toString().trim();
const rows = (query) => JSON.parse(sql(query) || '[]');
const result = (answer) => JSON.parse(answer.content[0].text);

const transport = new StdioClientTransport({ command: binary, args: ['-d', db, 'mcp'], env: getDefaultEnvironment(), cwd: work });
const client = new Client({ name: 'larkspindle-test', version: '1.0.0' });
const call = async (name, args) => result(await client.callTool({ name, arguments: args }));
try {
  await client.connect(transport);
  const scanned = await call('scan_codebase', { path: tree });
  assert.ok(scanned.files_scanned > 10, JSON.stringify(scanned));

  const file = join(tree, 'src/core/context_graph/manager.cpp');
  const read = readFileSync(file, 'utf8');
  const first = await call('validate_file_edit', { file_path: file, original_content: read });
  assert.deepEqual(first, {
    allowed: false,
    is_first_time: true,
    required_action: 'describe_file',
    message: `File '${file}' needs to be described first. Call describe_file tool to add context.`,
  });
  assert.deepEqual(rows('SELECT COUNT(*) AS n FROM context_notes'), [{ n: 0 }]);

  const described = await call(first.required_action, { file_path: file });
  const entities = rows(`SELECT COUNT(*) AS n FROM entities WHERE file_path = '${file}'`)[0].n;
  assert.equal(described.entity_count, entities);
  assert.ok(entities > 0);
  const notes = rows("SELECT id, note_type, title, summary, json_extract(structured_data, '$.file_path') AS path, " +
                     'status, updated_at FROM context_notes');
  assert.equal(notes.length, 1);
  assert.deepEqual([notes[0].note_type, notes[0].title, notes[0].path, notes[0].status],
                   ['file_description', file, file, 'active']);
  assert.equal(notes[0].summary, `cpp file with ${entities} indexed entities`);

  const second = await call('validate_file_edit', { file_path: file, original_content: read });
  assert.equal(second.allowed, true);
  assert.equal(second.is_first_time, false);
  assert.equal(second.existing_context.file_path, file);
  assert.equal(second.existing_context.description, notes[0].summary);
  // "2025-01-15 09:05:03" is shown as "2025-01-15 9:05:03.0 +00:00:00".
  const [day, time] = notes[0].updated_at.split(' ');
  const [hour, minute, secondOfMinute] = time.split(':');
  assert.equal(second.existing_context.last_updated, `${day} ${Number(hour)}:${minute}:${secondOfMinute}.0 +00:00:00`);

  appendFileSync(file, '// edited by someone else\n');
  const third = await call('validate_file_edit', { file_path: file, original_content: read });
  assert.deepEqual(third, {
    allowed: false,
    stale: true,
    message: `File '${file}' has been modified externally since you read it. Please re-read the file and retry.`,
  });
  const reread = await call('validate_file_edit', { file_path: file, original_content: readFileSync(file, 'utf8') });
  assert.equal(reread.allowed, true);

  // Describing again refreshes the one note rather than adding another.
  await call('describe_file', { file_path: file, include_content: false });
  assert.deepEqual(rows("SELECT COUNT(*) AS n FROM context_notes WHERE note_type = 'file_description'"), [{ n: 1 }]);
  console.log(`ok: ${entities} entities described, gate answered describe_file, allowed, stale`);
} finally {
  await client.close();
  rmSync(work, { recursive: true, force: true });
}
