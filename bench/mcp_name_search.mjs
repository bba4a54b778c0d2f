// Round trips of the MCP name-search tools through the official TypeScript SDK client over stdio,
// on an index a scan already made: for each program given, one server over that index, the calls
// alternated between the servers (A B B A A B ...) so that both meet the same machine. Calls are
// spaced 100 ms apart per server, the rate limiter's refill, so none is refused.
// Usage: node bench/mcp_name_search.mjs NODE_MODULES DATABASE NAMES_FILE BINARY [BINARY ...]
// Prints one JSON object: {tool: [[milliseconds of each call] for each binary]}.
import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';

import { benchClient } from './sdk_client.mjs';

const [modules, database, namesFile, ...binaries] = process.argv.slice(2);

const names = readFileSync(namesFile, 'utf8').split('\n').filter((n) => n.length > 0);
const tools = ['search_entities', 'search_functions', 'fuzzy_search'];
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const clients = [];
try {
  for (const binary of binaries) {
    const { client, transport } = benchClient({ modules, binary, database });
    await client.connect(transport);
    await client.callTool({ name: 'health_check', arguments: {} });
    clients.push(client);
  }
  const times = Object.fromEntries(tools.map((tool) => [tool, binaries.map(() => [])]));
  for (const tool of tools) {
    for (const [k, name] of names.entries()) {
      const started = performance.now();
      // The first call after the pause meets a server just woken: each server goes first in turn.
      const order = [...clients.entries()];
      if (k % 2 === 1) order.reverse();
      for (const [i, client] of order) {
        const start = performance.now();
        const answer = await client.callTool({ name: tool, arguments: { query: name } });
        times[tool][i].push(performance.now() - start);
        if (answer.isError) throw new Error(`${tool} ${name}: ${answer.content[0].text}`);
      }
      await sleep(Math.max(0, 100 - (performance.now() - started)));
    }
  }
  console.log(JSON.stringify(times));
} finally {
  for (const client of clients) await client.close();
}
