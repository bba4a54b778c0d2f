// The agent's edit-and-check loop through the official TypeScript SDK client over stdio: per run, a
// hand edit that leaves a line badly spaced, then rename_symbol by name, get_diagnostics on the
// renamed file twice, format_document, get_diagnostics. Driven by diagnostics_after_edit.py.
// Usage: node diagnostics_after_edit.mjs BINARY NODE_MODULES WORKSPACE LOOP_JSON
// LOOP_JSON: {"file", "name" (renamed to name1, name2, ...), "runs", "edited" (the text of the line
// the hand edit replaces), "edit" (its replacement, "{run}" standing for the run's number)}.
// Prints one JSON object: {"runs": [{"rename", "diagnostics", "again", "format", "after_format"}]},
// each call's {"ms", "error" (the message, when the call failed), "diagnostics" (their count)}.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { benchClient } from './sdk_client.mjs';

const [binary, modules, workspace, loopJson] = process.argv.slice(2);
const { file, name: firstName, runs, edited, edit } = JSON.parse(loopJson);
const { client, transport } = benchClient({ modules, binary, database: join(workspace, 'index.db'), cwd: workspace,
                                             cache: join(workspace, '.cache') });

async function timed(name, args) {
  const start = performance.now();
  let answer;
  try {
    answer = await client.callTool({ name, arguments: args }, undefined, { timeout: 120_000 });
  } catch (error) {  // the tool's failures come as JSON-RPC errors
    return { ms: performance.now() - start, error: error.message };
  }
  const ms = performance.now() - start;
  const text = answer.content[0].text;
  if (answer.isError) return { ms, error: text };
  const parsed = JSON.parse(text);
  return parsed.diagnostics ? { ms, diagnostics: parsed.diagnostics.length } : { ms };
}

try {
  await client.connect(transport);
  await client.callTool({ name: 'scan_codebase', arguments: { path: workspace } }, undefined, { timeout: 600_000 });
  const out = [];
  let name = firstName;
  for (let run = 0; run < Number(runs); ++run) {
    // The hand edit: a line the formatter respaces.
    const lines = readFileSync(file, 'utf8').split('\n');
    const at = lines.findIndex((line) => line.replace(/[0-9\s]/g, '') === edited.replace(/[0-9\s]/g, ''));
    lines[at] = edit.replace('{run}', String(run));
    writeFileSync(file, lines.join('\n'));
    const renamed = `${firstName}${run + 1}`;
    const result = { rename: await timed('rename_symbol', { name, new_name: renamed }) };
    if (!result.rename.error) name = renamed;
    result.diagnostics = await timed('get_diagnostics', { file_path: file });
    result.again = await timed('get_diagnostics', { file_path: file });
    result.format = await timed('format_document', { file_path: file });
    result.after_format = await timed('get_diagnostics', { file_path: file });
    out.push(result);
  }
  console.log(JSON.stringify({ runs: out }));
} finally {
  await client.close();
}
