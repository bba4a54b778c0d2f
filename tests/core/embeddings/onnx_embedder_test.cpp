// The embedder on real ONNX models made by scripts/make-test-model.py: vectors against numpy and
// against onnxruntime-node, batching, padding, truncation, threads, and every load and run failure.
#include "core/embeddings/onnx_embedder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/embeddings/embedding_corpus.hpp"
#include "core/embeddings/ort_environment.hpp"
#include "support/test_support.hpp"

namespace {

using larkspindle::embeddings::OnnxEmbedder;
using Vectors = std::vector<std::vector<float>>;
namespace fs = std::filesystem;
namespace t = larkspindle::testing;

fs::path sine_model_dir() { return larkspindle::testing::sine_model_dir(); }
fs::path embeddings_tests() { return t::source_dir() / "tests/core/embeddings"; }

// The sine model is loaded on the first call and then shared for the life of the process. The
// language lets one thread initialise a function-local static while others wait. A failed load
// throws, which leaves the static uninitialised, so the next caller tries the load again and fails
// with the same kind of message instead of using a broken embedder.
const OnnxEmbedder& sine_embedder() {
  static const auto embedder = [] {
    auto loaded = OnnxEmbedder::load(sine_model_dir());
    if (!loaded) throw std::runtime_error(loaded.error().message());
    return std::move(*loaded);
  }();
  return embedder;
}

// A failed run is recorded without ending the test, and the caller gets an empty list. Callers
// that index by position must therefore check the size first or use at(), which throws. The
// streamed error() is evaluated only when the expectation fails, so it isn't reached on a
// successful result.
Vectors embed(const OnnxEmbedder& embedder, const std::vector<std::string>& texts, std::size_t batch) {
  auto vectors = embedder.embed(texts, batch);
  EXPECT_TRUE(vectors) << vectors.error().message();
  return vectors ? *vectors : Vectors{};
}

// A copy of a model folder whose tokenizer.json is replaced (nullopt: removed).
fs::path model_with_tokenizer(const t::TempDir& dir, const fs::path& model, std::optional<std::string> tokenizer) {
  const auto copy = dir.path() / "model";
  // copy_file does not create parent folders, so both levels have to exist first. It also refuses
  // to overwrite an existing file, so one TempDir can take one such copy.
  fs::create_directories(copy / "onnx");
  fs::copy_file(model / "onnx" / "model_quantized.onnx", copy / "onnx" / "model_quantized.onnx");
  if (tokenizer) dir.write("model/tokenizer.json", *tokenizer);
  return copy;
}

// The sum of 768 squares taken in order in single precision drifts by a few units in the last place,
// so a normalised vector's norm is 1 within a few millionths, not within one.
constexpr float kNormTolerance = 4e-6F;

// The sum is kept in double so that the measurement adds next to no rounding of its own to the
// drift that kNormTolerance allows for.
float norm(const std::vector<float>& v) {
  double sum = 0;
  for (const float x : v) sum += double(x) * x;
  return static_cast<float>(std::sqrt(sum));
}

// Counts vectors that differ, not components. A vector is left at its first component beyond the
// tolerance, so `worst` covers only the components looked at. A wrong length counts as a
// difference without touching `worst`. `want` needs at least as many entries as `got`, which
// callers assert beforehand.
std::size_t worst_component(const Vectors& got, const std::vector<std::vector<float>>& want, float tolerance,
                            double& worst) {
  std::size_t bad = 0;
  // Resetting here lets a caller pass the same variable to several comparisons and read each one's
  // own result.
  worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    bool differs = got[i].size() != want[i].size();
    for (std::size_t d = 0; !differs && d < got[i].size(); ++d) {
      const double delta = std::abs(double(got[i][d]) - want[i][d]);
      worst = std::max(worst, delta);
      differs = delta > tolerance;
    }
    bad += differs ? 1 : 0;
  }
  return bad;
}

TEST(OnnxEmbedderTest, VectorsEqualNumpyAndOnnxRuntimeNodeOnTheSineModel) {
  const t::TempDir dir;
  const auto all = t::embedding_corpus();
  std::vector<std::string> texts;
  // Takes the texts at 0, 32, 64 and so on, so the sample is spread over the whole corpus and not
  // drawn from its start.
  for (std::size_t i = 0; i < all.size(); i += 32) texts.push_back(all[i]);
  const auto corpus_file = t::write_corpus_json(dir, texts);
  const auto node = t::run_process({"node", (embeddings_tests() / "embedder_oracle.cjs").string(),
                                    (t::source_dir() / "third_party/test/node_modules").string(),
                                    (t::source_dir() / "third_party/node_modules").string(), sine_model_dir().string(),
                                    corpus_file.string(), "16", "512"});
  ASSERT_EQ(node.status, 0) << node.err;
  // The numpy script is given node's output, so a failed node run has to stop the test before this
  // point.
  const auto numpy = t::run_process({"/usr/bin/python3", (embeddings_tests() / "sine_oracle.py").string()}, node.out);
  ASSERT_EQ(numpy.status, 0) << numpy.err;

  std::vector<std::vector<float>> from_node, from_numpy;
  std::istringstream node_lines(node.out), numpy_lines(numpy.out);
  // Both outputs hold one JSON value per line, but the shapes differ: node's lines are objects
  // with a "vector" member, numpy's are bare arrays.
  for (std::string line; std::getline(node_lines, line);)
    from_node.push_back(nlohmann::json::parse(line).at("vector").get<std::vector<float>>());
  for (std::string line; std::getline(numpy_lines, line);)
    from_numpy.push_back(nlohmann::json::parse(line).get<std::vector<float>>());
  // worst_component indexes the expected vectors by the position of the actual ones, so all three
  // counts must agree before it is called.
  ASSERT_EQ(from_node.size(), texts.size());
  ASSERT_EQ(from_numpy.size(), texts.size());

  const auto got = embed(sine_embedder(), texts, 16);
  ASSERT_EQ(got.size(), texts.size());
  double worst = 0;
  // The tolerance is absolute and applies to each component. The message is streamed after the
  // comparison has been evaluated, so `worst` already holds the value from this call.
  EXPECT_EQ(worst_component(got, from_numpy, 1e-5F, worst), 0U) << "worst component difference " << worst;
  EXPECT_EQ(worst_component(got, from_node, 1e-5F, worst), 0U) << "worst component difference " << worst;
  for (const auto& v : got) {
    ASSERT_EQ(v.size(), 768U);
    EXPECT_NEAR(norm(v), 1.0F, kNormTolerance);
  }
}

TEST(OnnxEmbedderTest, BatchesPaddingAndOrderLeaveEachVectorAsAlone) {
  const auto& embedder = sine_embedder();
  const std::vector<std::string> texts{"fn main", "a much longer text with many more words than the first one", "x",
                                       "return value", "struct tree node path config"};
  // The reference vectors come from runs of a single text, where no longer neighbour can force
  // padding onto the row.
  Vectors alone;
  for (const auto& text : texts) alone.push_back(embed(embedder, {text}, 1).at(0));
  // With five texts, a batch of 2 leaves a last batch of one, 5 takes them all exactly and 32 is
  // larger than the input. A batch of 0 must also give every vector, in order.
  for (const std::size_t batch : {0, 1, 2, 5, 32}) {
    const auto together = embed(embedder, texts, batch);
    ASSERT_EQ(together.size(), texts.size()) << "batch " << batch;
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (std::size_t d = 0; d < 768; ++d) ASSERT_NEAR(together[i][d], alone[i][d], 1e-6F) << "batch " << batch;
  }
  // No input is a success with no vectors: the helper would have recorded a failure had embed
  // returned an error.
  EXPECT_TRUE(embed(embedder, {}, 4).empty());
}

TEST(OnnxEmbedderTest, TokensFromThe513thOnHaveNoEffect) {
  std::string head;
  for (int i = 0; i < 600; ++i) head += "a ";  // 600 word tokens: the limit falls inside them
  // The three texts share their first 600 words and differ only after them, beyond the limit. The
  // vectors must therefore be equal bit for bit, which is why the checks below have no tolerance.
  const auto vectors = embed(sine_embedder(), {head, head + "zebra struct", head + "0 1 2 3 4 5"}, 3);
  ASSERT_EQ(vectors.size(), 3U);
  EXPECT_EQ(vectors[0], vectors[1]);
  EXPECT_EQ(vectors[0], vectors[2]);
  // Each word is two characters with its space, so 800 characters are 400 words, below the limit.
  // If this vector equalled the long one, the number of tokens would have no effect and the
  // equalities above would prove nothing.
  const auto shorter = embed(sine_embedder(), {head.substr(0, 2 * 400)}, 1);
  EXPECT_NE(vectors[0], shorter.at(0)) << "a text within the limit keeps all its tokens";
}

TEST(OnnxEmbedderTest, TextsWithoutTokensGiveZeroVectors) {
  // Without a post-processor an empty text has no token at all: its row is all padding.
  auto definition = nlohmann::json::parse(t::read_file(sine_model_dir() / "tokenizer.json"));
  // The post-processor is what would add special tokens, so with it in place even an empty text
  // would have some.
  definition["post_processor"] = nullptr;
  const t::TempDir dir;
  auto embedder = OnnxEmbedder::load(model_with_tokenizer(dir, sine_model_dir(), definition.dump()));
  ASSERT_TRUE(embedder) << embedder.error().message();
  const auto all_empty = embed(*embedder, {"", "   "}, 2);  // L is 1
  ASSERT_EQ(all_empty.size(), 2U);
  // The comparison is exact. Dividing a zero sum by its zero norm would give NaN, which compares
  // unequal to 0 and would fail here.
  for (const auto& v : all_empty) EXPECT_EQ(v, std::vector<float>(768, 0.0F));
  // Here the empty text shares a batch with a real one, so its row is padded to the neighbour's
  // length and must still come out as zeros, while the neighbour keeps its unit norm.
  const auto mixed = embed(*embedder, {"", "hello world"}, 2);
  EXPECT_EQ(mixed.at(0), std::vector<float>(768, 0.0F));
  EXPECT_NEAR(norm(mixed.at(1)), 1.0F, kNormTolerance);
}

TEST(OnnxEmbedderTest, EightThreadsAtOnceGiveTheVectorsOfOne) {
  const auto& embedder = sine_embedder();
  const auto all = t::embedding_corpus();
  std::vector<std::string> texts(all.begin(), all.begin() + 64);
  const auto expected = embed(embedder, texts, 8);
  // All eight slots exist before any thread starts, so each thread writes its own element and the
  // outer vector never reallocates under them.
  std::vector<Vectors> results(8);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < results.size(); ++k)
    threads.emplace_back([&, k] {
      // Thread k uses batch size 1 + k, so sizes 1 to 8 run side by side on one embedder. Each
      // round overwrites the last, so the comparison after the joins sees the third.
      for (int round = 0; round < 3; ++round) results[k] = *embedder.embed(texts, 1 + k);
    });
  for (auto& thread : threads) thread.join();
  // Exact equality is asked for even though the batch sizes differ from the 8 used for `expected`.
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(OnnxEmbedderTest, SetMatmulThreadsTakesOnlyTheFirstCall) {
  const t::LogCapture capture;
  // The two calls ask for different counts, so the logged number shows which of them took effect.
  larkspindle::embeddings::set_matmul_threads(4);
  larkspindle::embeddings::set_matmul_threads(8);
  const auto text = capture.text();
  std::size_t lines = 0;
  for (auto at = text.find("matmul threads"); at != std::string::npos; at = text.find("matmul threads", at + 1))
    ++lines;
  // Run alone (as ctest runs each test) this is the process's first call; after another test made
  // the environment it is not, and nothing is logged.
  EXPECT_LE(lines, 1U);
  if (lines == 1) {
    EXPECT_TRUE(capture.contains("ONNX Runtime matmul threads: 4"));
  }
  EXPECT_TRUE(sine_embedder().embed(std::vector<std::string>{"still runs"}, 1));
}

// `make` prepares a broken model folder inside the given directory and returns the path to load.
// `message_start` is the text right after the "Embedding error: " prefix. `name` becomes part of
// the test's name, so it must be unique and use only letters, digits and underscores.
struct LoadFailure {
  const char* name;
  std::function<fs::path(const t::TempDir&)> make;
  const char* message_start;
};

class OnnxEmbedderLoadTest : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(OnnxEmbedderLoadTest, FailsWithTheStepsMessage) {
  const t::TempDir dir;
  const auto model_dir = GetParam().make(dir);
  const auto loaded = OnnxEmbedder::load(model_dir);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), larkspindle::Error::Kind::Embedding);
  EXPECT_TRUE(loaded.error().message().starts_with(std::string("Embedding error: ") + GetParam().message_start))
      << loaded.error().message();
}

std::string model_text() { return t::read_file(sine_model_dir() / "onnx" / "model_quantized.onnx"); }
std::string tokenizer_text() { return t::read_file(sine_model_dir() / "tokenizer.json"); }

// Each case breaks one step and keeps the other files good, so the message can be tied to that
// step. In missing_model neither file exists, yet the model's message is expected: the model's
// failure is reported ahead of the tokenizer's.
INSTANTIATE_TEST_SUITE_P(
    Failures, OnnxEmbedderLoadTest,
    ::testing::Values(
        LoadFailure{"missing_model", [](const t::TempDir& d) { return d.path(); }, "ONNX Runtime failed to load "},
        LoadFailure{"truncated_model",
                    [](const t::TempDir& d) {
                      const auto m = model_text();
                      d.write("onnx/model_quantized.onnx", m.substr(0, m.size() / 2));
                      d.write("tokenizer.json", tokenizer_text());
                      return d.path();
                    },
                    "ONNX Runtime failed to load "},
        LoadFailure{"not_onnx",
                    [](const t::TempDir& d) {
                      d.write("onnx/model_quantized.onnx", "this is not a model\n");
                      d.write("tokenizer.json", tokenizer_text());
                      return d.path();
                    },
                    "ONNX Runtime failed to load "},
        LoadFailure{"missing_tokenizer",
                    [](const t::TempDir& d) { return model_with_tokenizer(d, sine_model_dir(), std::nullopt); },
                    "failed to load tokenizer.json: "},
        LoadFailure{"tokenizer_not_json",
                    [](const t::TempDir& d) { return model_with_tokenizer(d, sine_model_dir(), "{\"model\": "); },
                    "failed to load tokenizer.json: "},
        LoadFailure{"tokenizer_unknown_model",
                    [](const t::TempDir& d) {
                      return model_with_tokenizer(d, sine_model_dir(),
                                                  R"({"model": {"type": "Unigram", "vocab": []}})");
                    },
                    "failed to load tokenizer.json: unknown model Unigram"}),
    [](const ::testing::TestParamInfo<LoadFailure>& info) { return std::string(info.param.name); });

// TEST derives from ::testing::Test, not from the fixture of the same name. The parameterised
// cases are registered under the "Failures/" prefix, so the two suites do not clash.
TEST(OnnxEmbedderLoadTest, MissingModelNamesItsPath) {
  const t::TempDir dir;
  const auto loaded = OnnxEmbedder::load(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message().find((dir.path() / "onnx" / "model_quantized.onnx").string()), std::string::npos);
}

// Models that load but whose first output is not [rows, L, 768] floats fail every run by message.
TEST(OnnxEmbedderTest, RunFailsOnAnOutputThatIsNotRowsByLBy768Floats) {
  for (const auto& [kind, message] : std::vector<std::pair<std::string, std::string>>{
           {"int64-output", "Embedding error: output not f32: "}, {"narrow", "Embedding error: output shape "}}) {
    const t::TempDir dir;
    const auto made = t::run_process(
        {"/usr/bin/python3", (embeddings_tests() / "odd_models.py").string(), kind, dir.path().string()});
    ASSERT_EQ(made.status, 0) << made.err;
    dir.write("tokenizer.json", tokenizer_text());
    auto embedder = OnnxEmbedder::load(dir.path());
    // The load has to succeed here: the output's type and shape are judged when the model runs,
    // not when it is opened.
    ASSERT_TRUE(embedder) << embedder.error().message();
    const auto vectors = embedder->embed(std::vector<std::string>{"hello", "world"}, 2);
    ASSERT_FALSE(vectors) << kind;
    EXPECT_TRUE(vectors.error().message().starts_with(message)) << vectors.error().message();
  }
}

}  // namespace
