// The node counterpart of embed_throughput: @huggingface/tokenizers and onnxruntime-node, the same
// truncation to 512, padding, mean pooling and normalisation, batch by batch.
// Usage: node embed_throughput.cjs TEST_NODE_MODULES ORT_NODE_MODULES MODEL_DIR CORPUS_JSON BATCH THREADS [ROUNDS]
const fs = require("fs");
const path = require("path");

const [testModules, ortModules, modelDir, corpusPath, batchText, threadsText, roundsText] = process.argv.slice(2);
const { Tokenizer } = require(path.resolve(testModules, "@huggingface/tokenizers/dist/tokenizers.cjs"));
const ort = require(path.resolve(ortModules, "onnxruntime-node"));
const tokenizer = new Tokenizer(JSON.parse(fs.readFileSync(path.join(modelDir, "tokenizer.json"), "utf8")), {});
const texts = JSON.parse(fs.readFileSync(corpusPath, "utf8"));
const batchSize = Number(batchText);
const rounds = Number(roundsText ?? 3);
const HIDDEN = 768;
const MAX = 512;

function encode(text) {
  const ids = tokenizer.encode(text).ids;
  // The test model's template adds one token before and one after the content.
  return ids.length <= MAX ? ids : [...ids.slice(0, MAX - 1), ids[ids.length - 1]];
}

async function embedAll(session) {
  const out = [];
  for (let at = 0; at < texts.length; at += batchSize) {
    const batch = texts.slice(at, at + batchSize).map(encode);
    const rows = batch.length;
    const length = Math.max(1, ...batch.map((ids) => ids.length));
    const ids = new BigInt64Array(rows * length);
    const mask = new BigInt64Array(rows * length);
    batch.forEach((row, r) => row.forEach((id, k) => { ids[r * length + k] = BigInt(id); mask[r * length + k] = 1n; }));
    const result = await session.run({
      [session.inputNames[0]]: new ort.Tensor("int64", ids, [rows, length]),
      [session.inputNames[1]]: new ort.Tensor("int64", mask, [rows, length]),
    });
    const hidden = result[session.outputNames[0]].data;
    for (let r = 0; r < rows; ++r) {
      const vector = new Float32Array(HIDDEN);
      let count = 0;
      for (let k = 0; k < length; ++k) {
        if (mask[r * length + k] === 0n) continue;
        ++count;
        const base = (r * length + k) * HIDDEN;
        for (let d = 0; d < HIDDEN; ++d) vector[d] += hidden[base + d];
      }
      let sum = 0;
      for (let d = 0; d < HIDDEN; ++d) { vector[d] /= count; sum += vector[d] * vector[d]; }
      const norm = Math.sqrt(sum);
      if (norm > 0) for (let d = 0; d < HIDDEN; ++d) vector[d] /= norm;
      out.push(vector);
    }
  }
  return out;
}

async function main() {
  const session = await ort.InferenceSession.create(path.join(modelDir, "onnx", "model_quantized.onnx"), {
    intraOpNumThreads: Number(threadsText),
    interOpNumThreads: 1,
    graphOptimizationLevel: "all",
  });
  await embedAll(session);  // warm-up
  let best = 0;
  for (let round = 0; round < rounds; ++round) {
    const start = process.hrtime.bigint();
    await embedAll(session);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    best = Math.max(best, texts.length / seconds);
  }
  console.log(`vectors_per_second ${best.toFixed(1)}`);
}

main().catch((error) => { console.error(error); process.exit(1); });
