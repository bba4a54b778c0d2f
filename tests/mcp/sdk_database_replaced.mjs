// A server whose database another process takes away, through the official MCP TypeScript SDK
// client: the file removed and rebuilt by a `scan` (as the damage advice says), then removed alone.
// Each note the server accepts after that is in the file at the database path, one it cannot keep
// there is refused, searches answer from that file, and the health report says what holds there.
// Usage: node sdk_database_replaced.mjs BINARY NODE_MODULES
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [binary, modules] = process.argv.slice(2);
const require = createRequire(join(modules, 'noop.js'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport, getDefaultEnvironment } = require('@modelcontextprotocol/sdk/client/stdio.js');

const work = mkdtempSync(join(tmpdir(), 'larkspindle-sdk-replaced-'));
const src = join(work, 'src');
mkdirSync(src);
writeFileSync(join(src, 'a.py'), 'def alpha():\n    return 1\n');
const db = join(work, 'index.db');
const scan = () => execFileSync(binary, ['-d', db, 'scan', src, '--skip-embeddings'], { stdio: 'pipe' });
const remove = () => { for (const suffix of ['', '-wal', '-shm']) rmSync(db + suffix, { force: true }); };
const notes = () => execFileSync('sqlite3', [db, 'SELECT title FROM context_notes ORDER BY id;']).toString().split('\n').filter(Boolean);
const result = (answer) => JSON.parse(answer.content[0].text);

scan();
const client = new Client({ name: 'larkspindle-test', version: '1.0.0' });
await client.connect(new StdioClientTransport({ command: binary, args: ['-d', db, 'mcp'], env: getDefaultEnvironment(), cwd: work }));
const call = async (name, args) => result(await client.callTool({ name, arguments: args }));
const note = (title) => call('add_context_note', { note_type: 'adr', title, content: `${title} content` });
const functions = async (query) => (await call('search_functions', { query })).functions.map((f) => f.name);
try {
  assert.equal((await note('before')).success, true);
  assert.deepEqual(notes(), ['before']);

  // Removed and rebuilt by another process: the server moves onto the new file.
  remove();
  writeFileSync(join(src, 'b.py'), 'def beta_only_in_the_new_file():\n    return 2\n');
  scan();
  assert.equal((await note('after the rebuild')).success, true);
  assert.deepEqual(notes(), ['after the rebuild']);
  assert.deepEqual(await functions('beta_only_in_the_new_file'), ['beta_only_in_the_new_file']);
  let health = await call('health_check', {});
  assert.equal(health.status, 'healthy');
  assert.deepEqual(health.database, { connected: true, path: db });

  // Removed alone: the health report says so; a note is refused, not kept in a file no one sees,
  // and no file is made. Once a scan makes one, the server uses it.
  remove();
  health = await call('health_check', {});
  assert.equal(health.status, 'unhealthy');
  assert.equal(health.database.connected, false);
  await assert.rejects(note('while removed'), /was removed or replaced by another process: nothing more is written/);
  assert.equal(existsSync(db), false);
  scan();
  assert.equal((await note('after the removal')).success, true);
  assert.deepEqual(notes(), ['after the removal']);
  assert.equal((await call('health_check', {})).status, 'healthy');
  console.log('ok: the server followed its database file through a rebuild and a removal');
} finally {
  await client.close();
  rmSync(work, { recursive: true, force: true });
}
