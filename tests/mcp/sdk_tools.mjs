// Indexing and searching through the official MCP TypeScript SDK client: scan_codebase of a slice
// of Python's standard library, its counts checked against the sqlite3 CLI, and a rescan.
// Usage: node sdk_tools.mjs BINARY NODE_MODULES
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [binary, modules] = process.argv.slice(2);
const require = createRequire(join(modules, 'noop.js'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport, getDefaultEnvironment } = require('@modelcontextprotocol/sdk/client/stdio.js');

const stdlib = '/usr/lib/python3.11';
const work = mkdtempSync(join(tmpdir(), 'larkspindle-sdk-tools-'));
const tree = join(work, 'stdlib');
for (const part of ['json', 'email', 'logging', 'textwrap.py', 'shlex.py', 'heapq.py']) {
  cpSync(join(stdlib, part), join(tree, part), { recursive: true, filter: (p) => !p.endsWith('__pycache__') });
}
const db = join(work, 'index.db');
const count = (table) => Number(execFileSync('sqlite3', [db, `SELECT COUNT(*) FROM ${table};`]).toString().trim());
const result = (answer) => JSON.parse(answer.content[0].text);

const transport = new StdioClientTransport({ command: binary, args: ['-d', db, 'mcp'], env: getDefaultEnvironment(), cwd: work });
const client = new Client({ name: 'larkspindle-test', version: '1.0.0' });
try {
  await client.connect(transport);
  const first = result(await client.callTool({ name: 'scan_codebase', arguments: { path: tree } }));
  assert.equal(first.files_scanned, count('files'));
  assert.equal(first.entities_found, count('entities'));
  assert.ok(first.files_scanned >= 30, JSON.stringify(first));
  const second = result(await client.callTool({ name: 'scan_codebase', arguments: { path: tree } }));
  assert.equal(second.files_scanned, first.files_scanned);
  assert.equal(second.entities_found, count('entities'));

  const found = result(await client.callTool({ name: 'search_functions', arguments: { query: 'dumps' } }));
  assert.equal(found.functions[0].name, 'dumps');
  const stats = result(await client.callTool({ name: 'get_statistics' }));
  assert.deepEqual(stats, { total_entities: count('entities'), total_files: count('files'),
                            total_relationships: count('relationships') });
  console.log(`ok: ${first.files_scanned} files, ${first.entities_found} entities`);
} finally {
  await client.close();
  rmSync(work, { recursive: true, force: true });
}
