// Round trips of the MCP search tools through the official TypeScript SDK client over stdio, on an
// index of Python's standard library with vectors from the tiny test model. health_check is the
// protocol floor. Each tool is paced to 10 calls a second, the rate limiter's refill, so no call
// is refused. Not part of the test suite.
// Usage: node bench/mcp_round_trips.mjs BINARY NODE_MODULES TEST_MODEL_DIR [CALLS_PER_TOOL]
// (after `make build` and `make test`: build/larkspindle third_party/test/node_modules build/test-model)
import { cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { benchClient } from './sdk_client.mjs';

const [binary, modules, model, callsArg] = process.argv.slice(2);
const calls = Number(callsArg ?? 50);

const work = mkdtempSync(join(tmpdir(), 'larkspindle-mcp-bench-'));
const cache = join(work, 'cache');
const modelDir = join(cache, 'larkspindle/models/jina-embeddings-v2-base-code');
mkdirSync(modelDir, { recursive: true });
cpSync(model, modelDir, { recursive: true });
const { client, transport } = benchClient({ modules, binary, database: join(work, 'index.db'), cache });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const result = (answer) => JSON.parse(answer.content[0].text);
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

const queries = ['parse', 'dumps', 'Handler', 'get_content', 'decode', 'urlopen', 'Thread', 'read'];
const tools = [
  ['health_check', () => ({})],
  ['search_entities', (i) => ({ query: queries[i % queries.length] })],
  ['search_functions', (i) => ({ query: queries[i % queries.length] })],
  ['fuzzy_search', (i) => ({ query: queries[i % queries.length] })],
  ['semantic_search', (i) => ({ query: `${queries[i % queries.length]} text` })],
];

try {
  await client.connect(transport);
  let started = performance.now();
  const scan = result(await client.callTool({ name: 'scan_codebase', arguments: { path: '/usr/lib/python3.11' } },
                                            undefined, { timeout: 3_600_000 }));
  console.log(`scan: ${scan.files_scanned} files, ${scan.entities_found} entities in ${scan.duration_seconds.toFixed(1)} s`);
  started = performance.now();
  const embedded = result(await client.callTool({ name: 'generate_embeddings', arguments: { batch_size: 256 } },
                                                undefined, { timeout: 3_600_000 }));
  console.log(`embeddings: ${embedded.embedded} vectors in ${((performance.now() - started) / 1000).toFixed(1)} s`);
  console.log(`${calls} calls per tool, 10 a second; milliseconds per round trip`);
  console.log('tool               p50      p95      max');
  for (const [name, args] of tools) {
    const times = [];
    for (let i = 0; i < calls; ++i) {
      const start = performance.now();
      await client.callTool({ name, arguments: args(i) });
      const took = performance.now() - start;
      times.push(took);
      await sleep(Math.max(0, 100 - took));
    }
    times.sort((a, b) => a - b);
    const f = (v) => v.toFixed(2).padStart(8);
    console.log(`${name.padEnd(16)} ${f(percentile(times, 50))} ${f(percentile(times, 95))} ${f(times.at(-1))}`);
  }
} finally {
  await client.close();
  rmSync(work, { recursive: true, force: true });
}
