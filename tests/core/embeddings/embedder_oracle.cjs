// Embeds a corpus the way the C++ embedder does, with @huggingface/tokenizers and
// onnxruntime-node: ids cut to MAX_TOKENS with the specials kept, rows padded with id 0 and mask
// 0, mean pooling over unmasked positions and L2 normalisation in single precision.
// Usage: node embedder_oracle.cjs TEST_NODE_MODULES ORT_NODE_MODULES MODEL_DIR CORPUS_JSON BATCH MAX_TOKENS
// Prints one JSON line per text: {"ids": [...], "vector": [...]}. bench/embed_throughput.cjs
// requires it for open() and embed().
const fs = require("fs");
const path = require("path");

const HIDDEN = 768;

// The tokenizer and the session of a model folder.
async function open(testModules, ortModules, modelDir, sessionOptions = {}) {
  const { Tokenizer } = require(path.resolve(testModules, "@huggingface/tokenizers/dist/tokenizers.cjs"));
  const ort = require(path.resolve(ortModules, "onnxruntime-node"));
  const tokenizer = new Tokenizer(JSON.parse(fs.readFileSync(path.join(modelDir, "tokenizer.json"), "utf8")), {});
  const session = await ort.InferenceSession.create(path.join(modelDir, "onnx", "model_quantized.onnx"), sessionOptions);
  return { ort, tokenizer, session };
}

function encode(tokenizer, text, max) {
  const full = tokenizer.encode(text).ids;
  if (full.length <= max) return full;
  const content = tokenizer.encode(text, { add_special_tokens: false }).ids;
  const specials = full.length - content.length;
  let before = 0;
  while (before < specials && !content.every((id, i) => full[before + i] === id)) ++before;
  return [...full.slice(0, before), ...content.slice(0, Math.max(0, max - specials)), ...full.slice(before + content.length)];
}

// [{ids, vector}] for the texts, run `batchSize` texts at a time.
async function embed({ ort, tokenizer, session }, texts, batchSize, max) {
  const out = [];
  for (let at = 0; at < texts.length; at += batchSize) {
    const batch = texts.slice(at, at + batchSize).map((text) => encode(tokenizer, text, max));
    const rows = batch.length;
    const length = Math.max(1, ...batch.map((ids) => ids.length));
    const ids = new BigInt64Array(rows * length);
    const mask = new BigInt64Array(rows * length);
    batch.forEach((row, r) => row.forEach((id, k) => { ids[r * length + k] = BigInt(id); mask[r * length + k] = 1n; }));
    const feeds = {
      [session.inputNames[0]]: new ort.Tensor("int64", ids, [rows, length]),
      [session.inputNames[1]]: new ort.Tensor("int64", mask, [rows, length]),
    };
    const output = (await session.run(feeds))[session.outputNames[0]].data;
    for (let r = 0; r < rows; ++r) {
      const vector = new Float32Array(HIDDEN);
      let count = 0;
      for (let k = 0; k < length; ++k) {
        if (mask[r * length + k] === 0n) continue;
        count = Math.fround(count + 1);
        const base = (r * length + k) * HIDDEN;
        for (let d = 0; d < HIDDEN; ++d) vector[d] = Math.fround(vector[d] + output[base + d]);
      }
      if (count > 0) for (let d = 0; d < HIDDEN; ++d) vector[d] = Math.fround(vector[d] / count);
      let sum = 0;
      for (let d = 0; d < HIDDEN; ++d) sum = Math.fround(sum + Math.fround(vector[d] * vector[d]));
      if (sum > 0) {
        const norm = Math.fround(Math.sqrt(sum));
        for (let d = 0; d < HIDDEN; ++d) vector[d] = Math.fround(vector[d] / norm);
      }
      out.push({ ids: batch[r], vector });
    }
  }
  return out;
}

module.exports = { open, embed };

if (require.main === module) {
  const [testModules, ortModules, modelDir, corpusPath, batchText, maxText] = process.argv.slice(2);
  (async () => {
    const model = await open(testModules, ortModules, modelDir);
    const corpus = JSON.parse(fs.readFileSync(corpusPath, "utf8"));
    const results = await embed(model, corpus, Number(batchText), Number(maxText));
    process.stdout.write(results.map(({ ids, vector }) => JSON.stringify({ ids, vector: Array.from(vector) })).join("\n") + "\n");
  })().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
