// The node counterpart of embed_throughput: @huggingface/tokenizers and onnxruntime-node with the
// embedding loop of the embedder's test oracle (truncation to 512, padding, pooling, normalising).
// Usage: node embed_throughput.cjs TEST_NODE_MODULES ORT_NODE_MODULES MODEL_DIR CORPUS_JSON BATCH THREADS [ROUNDS]
// Prints one line: "vectors_per_second <figure>".
const fs = require("fs");
const path = require("path");
const { open, embed } = require(path.join(__dirname, "..", "tests", "core", "embeddings", "embedder_oracle.cjs"));

const [testModules, ortModules, modelDir, corpusPath, batchText, threadsText, roundsText] = process.argv.slice(2);

async function main() {
  const model = await open(testModules, ortModules, modelDir, {
    intraOpNumThreads: Number(threadsText),
    interOpNumThreads: 1,
    graphOptimizationLevel: "all",
  });
  const texts = JSON.parse(fs.readFileSync(corpusPath, "utf8"));
  const batch = Number(batchText);
  await embed(model, texts.slice(0, batch), batch, 512);  // warm-up
  let best = 0;
  for (let round = 0; round < Number(roundsText ?? 3); ++round) {
    const start = process.hrtime.bigint();
    await embed(model, texts, batch, 512);
    best = Math.max(best, texts.length / (Number(process.hrtime.bigint() - start) / 1e9));
  }
  console.log(`vectors_per_second ${best.toFixed(1)}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
