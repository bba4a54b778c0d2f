// The code watch through the official MCP TypeScript SDK client, on a git repository made from an
// npm package tree: a branch checkout is one re-run after the quiet interval, writes under .git
// and to editor files are none, and the watched index ends equal to a fresh scan of the tree.
// Usage: node sdk_watch.mjs BINARY NODE_MODULES PACKAGE_TREE
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [binary, modules, source] = process.argv.slice(2);
const require = createRequire(join(modules, 'noop.js'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport, getDefaultEnvironment } = require('@modelcontextprotocol/sdk/client/stdio.js');

const work = mkdtempSync(join(tmpdir(), 'larkspindle-sdk-watch-'));
const repo = join(work, 'repo');
cpSync(source, repo, { recursive: true });
const git = (...args) => execFileSync('git', ['-C', repo, ...args], { stdio: 'pipe' });
git('init', '-q', '-b', 'main');
git('-c', 'user.name=t', '-c', 'user.email=t@t', 'add', '-A');
git('-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-q', '-m', 'base');
git('checkout', '-q', '-b', 'other');
const sources = readdirSync(join(repo, 'functions')).filter((f) => f.endsWith('.js')).sort();
for (const file of sources.slice(0, 4)) appendFileSync(join(repo, 'functions', file), `\nfunction added_${file.replace(/\W/g, '_')}() { return 1 }\n`);
rmSync(join(repo, 'functions', sources[4]));
writeFileSync(join(repo, 'functions', 'brand_new.js'), 'function brandNew(a) { return a + 1 }\nmodule.exports = brandNew\n');
git('-c', 'user.name=t', '-c', 'user.email=t@t', 'add', '-A');
git('-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-q', '-m', 'other');
git('checkout', '-q', 'main');

const result = (answer) => JSON.parse(answer.content[0].text);
const connect = async (db) => {
  const client = new Client({ name: 'larkspindle-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: binary, args: ['-d', db, 'mcp'], env: getDefaultEnvironment(), cwd: work }));
  return client;
};
const count = (db) => Number(execFileSync('sqlite3', [db, 'SELECT COUNT(*) FROM entities;']).toString().trim());

const watchedDb = join(work, 'watched.db');
const client = await connect(watchedDb);
const call = async (name, args) => result(await client.callTool({ name, arguments: args }));
// Polled at most about eight times a second, within the tool's rate limit.
const rescans = async () => (await call('get_watch_status', {})).rescans;
try {
  assert.deepEqual(await call('start_watching', { path: repo }),
                   { debounce_ms: 400, embed: false, path: repo, watching: true });
  await assert.rejects(client.callTool({ name: 'start_watching', arguments: { path: work } }), /Already watching/);
  assert.equal(await rescans(), 0);

  // The watches are set up after the start has answered: an untracked file is written until a
  // re-scan shows the watch is live, then the watch is left to go quiet.
  for (let i = 0; i < 20 && (await rescans()) === 0; i++) {
    writeFileSync(join(repo, 'warm_up.js'), `function warmUp() { return ${i} }\n`);
    for (let t = 0; t < 9 && (await rescans()) === 0; t++) await sleep(120);
  }
  await sleep(800);
  const base = await rescans();
  assert.ok(base >= 1, 'the watch never saw a change');

  git('checkout', '-q', 'other');
  const switched = Date.now();
  while ((await rescans()) < base + 1) await sleep(120);
  const after = Date.now() - switched;
  await sleep(1500);
  assert.equal(await rescans(), base + 1, 'one checkout, one re-scan');
  const status = await call('get_watch_status', {});
  console.log(`checkout seen after ${after} ms: ${JSON.stringify(status.last_rescan)}`);
  assert.ok(after >= 400, `re-scan after ${after} ms, before the quiet interval`);

  mkdirSync(join(repo, '.git', 'extra'), { recursive: true });
  writeFileSync(join(repo, '.git', 'extra', 'hook.js'), 'function hidden() {}\n');
  writeFileSync(join(repo, 'x.swp'), 'swap');
  writeFileSync(join(repo, 'y~'), 'backup');
  writeFileSync(join(repo, 'functions', 'z.js~'), 'function backup() {}\n');
  await sleep(1500);
  assert.equal(await rescans(), base + 1, 'writes under .git and to editor files are ignored');

  const freshDb = join(work, 'fresh.db');
  const other = await connect(freshDb);
  try {
    const scanned = result(await other.callTool({ name: 'scan_codebase', arguments: { path: repo } }));
    assert.equal(scanned.entities_found, count(freshDb));
  } finally {
    await other.close();
  }
  assert.equal(count(watchedDb), count(freshDb), 'the watched index equals a fresh scan');
  console.log(`ok: ${count(watchedDb)} entities watched, ${count(freshDb)} in a fresh scan`);
  assert.deepEqual(await call('stop_watching', {}), { path: repo, stopped: true });
} finally {
  await client.close();
  rmSync(work, { recursive: true, force: true });
}
