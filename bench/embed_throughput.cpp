// Vectors per second of OnnxEmbedder::embed, for bench/embedder.sh.
// Usage: embed_throughput MODEL_DIR CORPUS_JSON BATCH THREADS [ROUNDS]
// Prints one line: "vectors_per_second <figure>".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/embeddings/onnx_embedder.hpp"
#include "core/embeddings/ort_environment.hpp"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s MODEL_DIR CORPUS_JSON BATCH THREADS [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::size_t batch = std::stoul(argv[3]);
  const std::size_t threads = std::stoul(argv[4]);
  const int rounds = argc > 5 ? std::stoi(argv[5]) : 3;
  std::ifstream in(argv[2]);
  std::stringstream content;
  content << in.rdbuf();
  const auto texts = nlohmann::json::parse(content.str()).get<std::vector<std::string>>();

  // The thread count is set before the model is loaded, so the warm-up and every timed round run
  // under the same setting.
  larkspindle::embeddings::set_matmul_threads(threads);
  auto embedder = larkspindle::embeddings::OnnxEmbedder::load(argv[1]);
  if (!embedder) {
    std::fprintf(stderr, "%s\n", embedder.error().message().c_str());
    return 1;
  }
  // The warm-up takes at most one batch and never more texts than there are: 10 texts with a batch
  // of 32 give 10. It keeps first-call costs out of the rounds below.
  if (!embedder->embed(std::vector<std::string>(texts.begin(), texts.begin() + std::min(texts.size(), batch)), batch))
    return 1;  // warm-up
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const auto vectors = embedder->embed(texts, batch);
    // The clock is read before the result is checked, so only the embedding itself is timed.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!vectors) {
      std::fprintf(stderr, "%s\n", vectors.error().message().c_str());
      return 1;
    }
    // The fastest round counts, as the one least disturbed by other work on the machine. 100 texts
    // in 2 seconds give 50 vectors per second.
    best = std::max(best, static_cast<double>(texts.size()) / took.count());
  }
  std::printf("vectors_per_second %.1f\n", best);
  return 0;
}
