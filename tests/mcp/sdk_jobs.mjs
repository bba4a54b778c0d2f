// Background indexing jobs through the official MCP TypeScript SDK client: a job followed with
// waits to its end and checked against the sqlite3 CLI, a job cancelled mid-run, the listing and
// the clean-up. The tree is a slice of Python's standard library unless another is given.
// Usage: node sdk_jobs.mjs BINARY NODE_MODULES [TREE]
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [binary, modules, source] = process.argv.slice(2);
const require = createRequire(join(modules, 'noop.js'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport, getDefaultEnvironment } = require('@modelcontextprotocol/sdk/client/stdio.js');

const work = mkdtempSync(join(tmpdir(), 'larkspindle-sdk-jobs-'));
const tree = join(work, 'tree');
const skip = (p) => !p.endsWith('__pycache__');
if (source) {
  cpSync(source, tree, { recursive: true, filter: skip, dereference: false });
} else {
  for (const part of ['json', 'email', 'logging', 'asyncio', 'textwrap.py', 'shlex.py']) {
    cpSync(join('/usr/lib/python3.11', part), join(tree, part), { recursive: true, filter: skip });
  }
}
const db = join(work, 'index.db');
const count = (table) => Number(execFileSync('sqlite3', [db, `SELECT COUNT(*) FROM ${table};`]).toString().trim());
const result = (answer) => JSON.parse(answer.content[0].text);
const nextSecond = async () => {
  const now = Math.floor(Date.now() / 1000);
  while (Math.floor(Date.now() / 1000) <= now) await sleep(20);
};
const jobKeys = ['completed_at', 'current_file', 'elapsed_seconds', 'error', 'files_processed', 'job_id', 'message',
                 'path', 'progress', 'started_at', 'status', 'total_files'];

const transport = new StdioClientTransport({ command: binary, args: ['-d', db, 'mcp'], env: getDefaultEnvironment(), cwd: work });
const client = new Client({ name: 'larkspindle-test', version: '1.0.0' });
const call = async (name, args) => result(await client.callTool({ name, arguments: args }, undefined, { timeout: 600000 }));
try {
  await client.connect(transport);
  const started = Date.now();
  const first = await call('start_analysis', { path: tree });
  assert.equal(first.status, 'started');
  let job;
  do {
    job = await call('get_analysis_progress', { job_id: first.job_id, wait: true, timeout: 60 });
    if (job.status === 'pending') await sleep(50);
  } while (job.status === 'pending' || job.status === 'running');
  assert.equal(job.status, 'completed', JSON.stringify(job));
  assert.equal(job.progress, 100);
  assert.equal(job.files_processed, count('files'));
  assert.ok(job.files_processed >= 50, JSON.stringify(job));
  console.log(`job ${first.job_id}: ${job.files_processed} files (sqlite3: ${count('files')}), ` +
              `${count('entities')} entities in ${((Date.now() - started) / 1000).toFixed(1)}s`);

  await nextSecond();
  const second = await call('start_analysis', { path: tree });
  const cancel = await call('cancel_analysis', { job_id: second.job_id });
  assert.deepEqual(cancel, { cancelled: true, job_id: second.job_id,
                             message: `Job ${second.job_id} cancelled successfully` });
  const cancelled = await call('get_analysis_progress', { job_id: second.job_id });
  assert.equal(cancelled.status, 'failed');
  assert.equal(cancelled.error, 'Cancelled by user');
  const again = await call('cancel_analysis', { job_id: second.job_id });
  assert.equal(again.cancelled, false);
  assert.equal(again.message, `Job ${second.job_id} not found or already completed`);
  console.log(`job ${second.job_id}: cancelled at ${cancelled.progress}% ("${cancelled.message}")`);

  const listed = await call('list_analysis_jobs', {});
  assert.equal(listed.total_jobs, 2);
  assert.deepEqual(listed.jobs.map((j) => j.job_id), [second.job_id, first.job_id]);
  for (const j of listed.jobs) assert.deepEqual(Object.keys(j).sort(), jobKeys);

  await nextSecond();
  assert.deepEqual(await call('cleanup_old_jobs', { max_age_seconds: 0 }),
                   { message: 'Removed 2 old jobs', removed_jobs: 2 });
  assert.equal((await call('list_analysis_jobs', {})).total_jobs, 0);
  console.log('ok: listing newest first with twelve keys, clean-up of finished jobs');
} finally {
  await client.close();
  rmSync(work, { recursive: true, force: true });
}
