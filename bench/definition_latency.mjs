// get_definition round trips through the official TypeScript SDK client over stdio, on a workspace
// whose larkspindle-lsp.toml serves C with clangd or Python with pyright. Driven by definition_latency.py.
// Usage: node definition_latency.mjs BINARY NODE_MODULES WORKSPACE REQUESTS_JSON [by-name]
// REQUESTS_JSON: [{"name", "file", "line", "character", "timed"}], asked in order by position,
// then again by name. Prints one JSON object: {"position": [ms], "by_name": [ms], "answers": the
// answers by position to the untimed requests}. With "by-name" they are asked by name only, each
// file's first call being the first the server hears of it: {"by_name": [ms], "answers": all}.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { benchClient } from './sdk_client.mjs';

const [binary, modules, workspace, requestsFile, mode] = process.argv.slice(2);
const requests = JSON.parse(readFileSync(requestsFile, 'utf8'));
const { client, transport } = benchClient({ modules, binary, database: join(workspace, 'index.db'), cwd: workspace,
                                             cache: join(workspace, '.cache') });
const text = (answer) => answer.content[0].text;

const byPosition = (r) => ({ file_path: r.file, line: r.line, character: r.character });
const byName = (r) => ({ name: r.name, file_path: r.file, entity_type: 'FUNCTION' });

// The times of the timed requests, asked by `args`; the answers of the others (of all with
// `every`) when `answers` is given.
async function ask(args, answers, every = false) {
  const times = [];
  for (const r of requests) {
    const start = performance.now();
    const answer = await client.callTool({ name: 'get_definition', arguments: args(r) }, undefined,
                                         { timeout: 120_000 });
    const took = performance.now() - start;
    if (r.timed) times.push(took);
    if (!r.timed || every) answers?.push(answer.isError ? { error: text(answer) } : JSON.parse(text(answer)));
  }
  return times;
}

try {
  await client.connect(transport);
  await client.callTool({ name: 'scan_codebase', arguments: { path: workspace } }, undefined, { timeout: 600_000 });
  if (mode === 'by-name') {
    const answers = [];
    const named = await ask(byName, answers, true);
    console.log(JSON.stringify({ by_name: named, answers }));
  } else {
    const answers = [];
    const position = await ask(byPosition, answers);
    const named = await ask(byName);
    console.log(JSON.stringify({ position, by_name: named, answers }));
  }
} finally {
  await client.close();
}
