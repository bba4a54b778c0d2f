// The official MCP TypeScript SDK client of the bench scripts, loaded from NODE_MODULES and speaking
// over stdio to a larkspindle server on DATABASE. No model is fetched: the model hosts are a closed
// port, which refuses at once should anything ask for one.
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

// {client, transport}, not yet connected; `cwd` is the server's working folder and `cache` its
// XDG_CACHE_HOME, each left as the script's own when not given.
export function benchClient({ modules, binary, database, cwd, cache }) {
  const require = createRequire(join(resolve(modules), 'noop.js'));
  const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport, getDefaultEnvironment } = require('@modelcontextprotocol/sdk/client/stdio.js');
  const closed = 'http://127.0.0.1:9/model';
  const env = { ...getDefaultEnvironment(), LARKSPINDLE_HF_BASE_URL: closed, LARKSPINDLE_MODEL_MIRROR_URL: closed };
  if (cache) env.XDG_CACHE_HOME = cache;
  const transport = new StdioClientTransport({ command: binary, args: ['-d', database, 'mcp'], env, stderr: 'ignore',
                                               ...(cwd ? { cwd } : {}) });
  return { client: new Client({ name: 'larkspindle-bench', version: '1.0.0' }), transport };
}
