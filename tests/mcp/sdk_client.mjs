// Drives the built server with the official MCP TypeScript SDK client over stdio.
// Usage: node sdk_client.mjs BINARY NODE_MODULES GOLDEN_TOOLS_JSON
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [binary, modules, golden] = process.argv.slice(2);
const require = createRequire(join(modules, 'noop.js'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport, getDefaultEnvironment } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { ListPromptsResultSchema } = require('@modelcontextprotocol/sdk/types.js');

const INSTRUCTIONS = [
  'Larkspindle Unified MCP Server - Complete 75-tool implementation:',
  '\u2022 32 Core tools: Code analysis, search, semantic embeddings, context management, real-time watcher',
  '\u2022 38 LSP tools: Language server features',
  '\u2022 5 LSP Architecture tools: Detection, setup, and management',
  'Supports 26 languages and frameworks with advanced code intelligence.',
].join('\n');

const work = mkdtempSync(join(tmpdir(), 'larkspindle-sdk-'));
// The transport passes only a few variables on; ours go explicitly.
const env = { ...getDefaultEnvironment() };
for (const [key, value] of Object.entries(process.env)) {
  if (key.startsWith('LARKSPINDLE_') || key.startsWith('XDG_')) env[key] = value;
}
const transport = new StdioClientTransport({ command: binary, args: ['-d', join(work, 'index.db'), 'mcp'], env });

// Keep every message the server sends, to compare the initialize answer whole (the client keeps
// a handler already set and calls it first).
const received = [];
transport.onmessage = (message) => received.push(message);

const client = new Client({ name: 'larkspindle-test', version: '1.0.0' });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rpcError = async (promise) => {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('expected an error answer');
};

try {
  await client.connect(transport);
  assert.deepEqual(received[0].result, {
    capabilities: { tools: {} },
    instructions: INSTRUCTIONS,
    protocolVersion: '2024-11-05',
    serverInfo: { name: 'larkspindle', version: '1.3.1' },
  });
  assert.equal(INSTRUCTIONS.length, 336);
  assert.equal(client.getInstructions(), INSTRUCTIONS);

  const listed = await client.listTools();
  assert.equal(listed.tools.length, 75);
  assert.equal(listed.nextCursor, undefined);
  if (process.env.LARKSPINDLE_UPDATE_GOLDEN !== undefined) {
    // `make goldens`: the listing as the golden file holds it, keys sorted, two blanks a level.
    const sorted = (v) => Array.isArray(v) ? v.map(sorted)
      : v !== null && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])]))
      : v;
    writeFileSync(golden, JSON.stringify(sorted(listed), null, 2) + '\n');
  }
  assert.deepEqual(listed, JSON.parse(readFileSync(golden, 'utf8')));
  assert.deepEqual(await client.listTools({ cursor: 'ignored' }), listed);

  const unknown = await rpcError(client.callTool({ name: 'Health_Check' }));
  assert.equal(unknown.code, -32603);
  assert.match(unknown.message, /Unknown tool: Health_Check$/);

  const prompts = await rpcError(client.request({ method: 'prompts/list' }, ListPromptsResultSchema));
  assert.equal(prompts.code, -32601);

  // 25 calls at once: a new bucket lets 20 through, plus one for every 100 ms the burst took.
  const started = Date.now();
  const outcomes = await Promise.allSettled(
    Array.from({ length: 25 }, () => client.callTool({ name: 'health_check' })));
  const elapsed = Date.now() - started;
  const passed = outcomes.filter((o) => o.status === 'fulfilled');
  const refused = outcomes.filter((o) => o.status === 'rejected');
  assert.ok(passed.length >= 20 && passed.length <= 20 + Math.floor(elapsed / 100), `${passed.length} in ${elapsed} ms`);
  for (const { reason } of refused) {
    assert.equal(reason.code, -32603);
    assert.match(reason.message, /: Rate limit exceeded for 'health_check': retry after 1s$/);
  }
  const report = passed[0].value;
  assert.equal(report.content.length, 1);
  assert.equal(report.content[0].type, 'text');
  const text = report.content[0].text;
  assert.ok(text.startsWith('{"database":{"connected":true,'), text);
  assert.equal(JSON.parse(text).status, 'healthy');

  if (refused.length > 0) {
    await rpcError(client.callTool({ name: 'health_check' }));
    await sleep(100);
    const again = await client.callTool({ name: 'health_check' });
    assert.equal(again.content.length, 1);
  }
  console.log(`ok: ${passed.length} of 25 calls passed, ${refused.length} refused`);
} finally {
  await client.close();
  rmSync(work, { recursive: true, force: true });
}
