// Encodes a corpus with @huggingface/tokenizers, the oracle of the C++ tokenizer.json reader.
// Usage: node tokenizer_oracle.cjs NODE_MODULES TOKENIZER_JSON CORPUS_JSON MAX_TOKENS
// Prints one JSON line per text: {"ids": [...], "mask": [...], "cut": [...]}, where "cut" is the
// encoding truncated to MAX_TOKENS with its special tokens kept: the library has no truncation,
// so the content ids are cut to MAX_TOKENS less the specials its template adds.
const fs = require("fs");
const path = require("path");

const [nodeModules, tokenizerPath, corpusPath, maxTokens] = process.argv.slice(2);
const { Tokenizer } = require(path.resolve(nodeModules, "@huggingface/tokenizers/dist/tokenizers.cjs"));
const tokenizer = new Tokenizer(JSON.parse(fs.readFileSync(tokenizerPath, "utf8")), {});
const corpus = JSON.parse(fs.readFileSync(corpusPath, "utf8"));
const max = Number(maxTokens);

const equalAt = (whole, part, at) => part.every((id, i) => whole[at + i] === id);
const lines = [];
for (const text of corpus) {
  const full = tokenizer.encode(text);
  if (full.ids.length <= max) {
    lines.push(JSON.stringify({ ids: full.ids, mask: full.attention_mask, cut: full.ids }));
    continue;
  }
  const content = tokenizer.encode(text, { add_special_tokens: false }).ids;
  const specials = full.ids.length - content.length;
  let before = 0;
  while (before < specials && !equalAt(full.ids, content, before)) ++before;
  const cut = [
    ...full.ids.slice(0, before),
    ...content.slice(0, Math.max(0, max - specials)),
    ...full.ids.slice(before + content.length),
  ];
  lines.push(JSON.stringify({ ids: full.ids, mask: full.attention_mask, cut }));
}
process.stdout.write(lines.join("\n") + "\n");
