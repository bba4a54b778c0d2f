/*
 * Turns texts into unit vectors by tokenizing them and running an ONNX Runtime session. Loading
 * opens the session and records its input and output names in one immutable plan, then reads the
 * tokenizer. Each embed call cuts its texts into batches; a batch is tokenized, padded into two
 * rectangular tensors (ids and mask), run, checked, mean-pooled and normalised. Batches append to
 * one output vector in turn, so results keep the order of the texts. Engine failures arrive as
 * Ort::Exception and leave as error results.
 */
#include "core/embeddings/onnx_embedder.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cmath>

#include "core/embeddings/ort_environment.hpp"

namespace larkspindle::embeddings {

// Names are owned strings because the engine hands them out in temporary buffers, and Run needs C
// strings that stay valid for the call.
struct OnnxEmbedder::Plan {
  Ort::Session session;
  std::vector<std::string> input_names;  // by position; two for a usable model
  std::string output_name;
};

namespace {

std::string engine_message(std::string_view what) { return fmt::format("{} {}", kEngineName, what); }

// Used only to word the error about a wrong output type; a type without a short name here is shown
// by its enum number.
std::string element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "f32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "f64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "f16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "i64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "i32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return "i8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return "u8";
    default:
      return fmt::format("element type {}", static_cast<int>(type));
  }
}

}  // namespace

OnnxEmbedder::OnnxEmbedder(Tokenizer tokenizer, std::shared_ptr<const Plan> plan)
    : tokenizer_(std::move(tokenizer)), plan_(std::move(plan)) {}
OnnxEmbedder::OnnxEmbedder(OnnxEmbedder&&) noexcept = default;
OnnxEmbedder& OnnxEmbedder::operator=(OnnxEmbedder&&) noexcept = default;
OnnxEmbedder::~OnnxEmbedder() = default;

Result<OnnxEmbedder> OnnxEmbedder::load(const std::filesystem::path& model_dir) {
  const auto model_path = model_dir / "onnx" / "model_quantized.onnx";
  std::shared_ptr<Plan> plan;
  try {
    auto session = Ort::Session(ort_environment(), model_path.c_str(), shared_pool_session_options());
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<std::string> inputs;
    // Reads at most two names, so a model with another input count still loads; embed_batch
    // rejects it on first use. The buffer from GetInputNameAllocated is freed at the end of the
    // statement, hence the copy into a string.
    for (std::size_t i = 0; i < std::min<std::size_t>(session.GetInputCount(), 2); ++i)
      inputs.emplace_back(session.GetInputNameAllocated(i, allocator).get());
    // Thrown as an engine exception so that the handler below adds the model path to the message,
    // as for any other load failure.
    if (session.GetOutputCount() == 0) throw Ort::Exception("the model declares no output", ORT_INVALID_GRAPH);
    std::string output = session.GetOutputNameAllocated(0, allocator).get();
    plan = std::make_shared<Plan>(Plan{std::move(session), std::move(inputs), std::move(output)});
  } catch (const Ort::Exception& e) {
    return std::unexpected(
        Error::embedding(engine_message(fmt::format("failed to load {}: {}", model_path.string(), e.what()))));
  }
  auto tokenizer = LS_TRY(Tokenizer::from_file(model_dir / "tokenizer.json"));
  tokenizer.set_truncation(kMaxTokensPerText);
  return OnnxEmbedder(std::move(tokenizer), std::move(plan));
}

Result<std::vector<std::vector<float>>> OnnxEmbedder::embed(const std::vector<std::string>& texts,
                                                            std::size_t batch_size) const {
  // The views point into the caller's strings, which outlive this synchronous call; no text is
  // copied.
  std::vector<std::string_view> views(texts.begin(), texts.end());
  return embed(std::span<const std::string_view>(views), batch_size);
}

Result<std::vector<std::vector<float>>> OnnxEmbedder::embed(std::span<const std::string_view> texts,
                                                            std::size_t batch_size) const {
  std::vector<std::vector<float>> out;
  if (texts.empty()) return out;
  // A step of 0 would never advance the loop. With 5 texts and a step of 2, the batches start at
  // 0, 2 and 4 and hold 2, 2 and 1 texts.
  const std::size_t step = batch_size == 0 ? 1 : batch_size;
  out.reserve(texts.size());
  for (std::size_t at = 0; at < texts.size(); at += step)
    LS_TRY(embed_batch(texts.subspan(at, std::min(step, texts.size() - at)), out));
  return out;
}

// Appends one vector per text to `out`. Every failure returns before the first push_back, so a
// failed batch adds nothing; vectors of earlier batches stay in `out`, which embed then discards.
Result<void> OnnxEmbedder::embed_batch(std::span<const std::string_view> texts,
                                       std::vector<std::vector<float>>& out) const {
  const auto encodings = LS_TRY(tokenizer_.encode_batch(texts));
  const std::size_t rows = encodings.size();
  // Starts at 1 so that a batch whose texts all lack tokens still gives a tensor with a non-empty
  // second dimension; its mask is then all zeros.
  std::size_t length = 1;
  for (const auto& encoding : encodings) length = std::max(length, encoding.ids.size());

  // Both buffers are row-major and zero-filled, so shorter texts are padded on the right with id 0
  // and mask 0. Texts of 3 and 5 tokens give length 5: the second row starts at index 5, and
  // indexes 3 and 4 are padding.
  std::vector<std::int64_t> ids(rows * length, 0);
  std::vector<std::int64_t> mask(rows * length, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    const auto& encoding = encodings[r];
    // Bounds the copy by the shorter list, so neither is read past its end.
    const std::size_t n = std::min(encoding.ids.size(), encoding.attention_mask.size());
    for (std::size_t k = 0; k < n; ++k) {
      ids[r * length + k] = encoding.ids[k];
      mask[r * length + k] = encoding.attention_mask[k];
    }
  }

  const std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(rows), static_cast<std::int64_t>(length)};
  std::vector<Ort::Value> outputs;
  try {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    // These tensors wrap the vectors' memory without copying it, so `ids` and `mask` must stay
    // alive and unresized until Run returns. `mask` is read again for pooling.
    std::array<Ort::Value, 2> inputs{
        Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), shape.data(), shape.size()),
        Ort::Value::CreateTensor<std::int64_t>(memory, mask.data(), mask.size(), shape.data(), shape.size())};
    const auto& plan = *plan_;
    // Must come before the names are indexed: the plan holds fewer than two when the model
    // declares fewer inputs.
    if (plan.session.GetInputCount() != 2)
      throw Ort::Exception(fmt::format("the model declares {} inputs, expected 2 (token ids, attention mask)",
                                       plan.session.GetInputCount()),
                           ORT_INVALID_ARGUMENT);
    // Pairing is by position, not by name: input 0 receives the ids and input 1 the mask.
    const std::array<const char*, 2> input_names{plan.input_names[0].c_str(), plan.input_names[1].c_str()};
    const char* output_name = plan.output_name.c_str();
    // Run is safe from many threads at once; the C++ wrapper merely declares it non-const.
    outputs = const_cast<Ort::Session&>(plan.session)
                  .Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(), &output_name, 1);
  } catch (const Ort::Exception& e) {
    return std::unexpected(Error::embedding(engine_message(fmt::format("inference failed: {}", e.what()))));
  }

  const auto& hidden = outputs.at(0);
  // The checks go from general to specific: tensor, then element type, then size. Only after them
  // may the buffer be read as floats with the indexing below.
  if (!hidden.IsTensor()) return std::unexpected(Error::embedding("output not f32: the first output is not a tensor"));
  const auto info = hidden.GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return std::unexpected(Error::embedding(
        fmt::format("output not f32: the first output holds {}", element_type_name(info.GetElementType()))));
  // Keeps the pooling reads in bounds. Two texts padded to 5 tokens need 2 * 5 * 768 = 7680
  // values.
  const std::size_t expected = rows * length * kEmbeddingDimensions;
  if (info.GetElementCount() != expected)
    return std::unexpected(Error::embedding(fmt::format("output shape [{}] holds {} values, expected [{}, {}, {}]",
                                                        fmt::join(info.GetShape(), ", "), info.GetElementCount(), rows,
                                                        length, kEmbeddingDimensions)));
  const float* values = hidden.GetTensorData<float>();

  for (std::size_t j = 0; j < rows; ++j) {
    std::vector<float> vector(kEmbeddingDimensions, 0.0F);
    float count = 0.0F;
    for (std::size_t k = 0; k < length; ++k) {
      // The same index serves the mask and, times the vector size, the hidden states. For text 1,
      // token 2 and length 5 it is 7, so that token's values start at 7 * 768 = 5376.
      const std::size_t i = j * length + k;
      if (mask[i] == 0) continue;
      count += 1.0F;
      const float* row = values + i * kEmbeddingDimensions;
      for (std::size_t d = 0; d < kEmbeddingDimensions; ++d) vector[d] += row[d];
    }
    // Divides by the number of unmasked tokens, not by the padded length, so padding does not
    // dilute the mean.
    if (count > 0.0F)
      for (auto& value : vector) value /= count;
    float sum = 0.0F;
    for (const float value : vector) sum += value * value;
    // An all-zero vector has no direction, and dividing by its norm would give NaN, so it stays
    // zero. Values 3 and 4 have sum 25 and norm 5, and become 0.6 and 0.8.
    if (sum > 0.0F) {
      const float norm = std::sqrt(sum);
      for (auto& value : vector) value /= norm;
    }
    out.push_back(std::move(vector));
  }
  return {};
}

}  // namespace larkspindle::embeddings
