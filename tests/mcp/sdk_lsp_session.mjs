// One MCP session through the official SDK client, for the language-server start-up cases.
// Usage: node sdk_lsp_session.mjs BINARY NODE_MODULES WORKSPACE [CALLS_JSON]
// Starts `BINARY -v -d WORKSPACE/index.db mcp` in WORKSPACE with this process's environment, lists
// the tools, lists the server's own child processes while it runs, makes the tool calls of
// CALLS_JSON ([{"name", "arguments"}]) in order, lists the children again 300 ms later, then
// closes. Prints one JSON object: {"tools": count, "children": [command lines], "calls": [results,
// or {"error": message}], "children_after": [command lines, a zombie's as "[name] <defunct>"],
// "stderr": text}.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [binary, modules, workspace, callsJson] = process.argv.slice(2);
const require = createRequire(join(modules, 'noop.js'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');

const transport = new StdioClientTransport({
  command: binary,
  args: ['-v', '-d', join(workspace, 'index.db'), 'mcp'],
  cwd: workspace,
  env: { ...process.env },
  stderr: 'pipe',
});
let stderr = '';
transport.stderr.on('data', (chunk) => (stderr += chunk));
const client = new Client({ name: 'larkspindle-test', version: '1.0.0' });
await client.connect(transport);
const { tools } = await client.listTools();
function childProcesses() {
  try {
    return execFileSync('ps', ['--ppid', String(transport.pid), '-o', 'args='], { encoding: 'utf8' })
      .split('\n')
      .filter((line) => line.trim() !== '');
  } catch {
    return []; // ps exits 1 when there is no child
  }
}
const children = childProcesses();
const calls = [];
for (const call of JSON.parse(callsJson ?? '[]')) {
  try {
    calls.push(await client.callTool(call, undefined, { timeout: 60000 }));
  } catch (error) {
    calls.push({ error: String(error) });
  }
}
// A child killed during the last call is waited for a moment later.
await new Promise((resolve) => setTimeout(resolve, 300));
const childrenAfter = childProcesses();
await client.close();
await new Promise((resolve) => setTimeout(resolve, 200));
console.log(JSON.stringify({ tools: tools.length, children, calls, children_after: childrenAfter, stderr }));
