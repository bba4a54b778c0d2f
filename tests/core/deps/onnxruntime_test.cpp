// ONNX Runtime (the official build beside the executable) runs the tiny test encoder.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/embeddings/ort_environment.hpp"
#include "support/test_support.hpp"

namespace {

TEST(OnnxRuntimeTest, RunsTheTestModelToBatchBySequenceBy768) {
  // The process's one environment: a second one here would break every later session.
  const auto model = larkspindle::testing::test_model_dir() / "onnx" / "model_quantized.onnx";
  Ort::Session session(larkspindle::embeddings::ort_environment(), model.c_str(),
                       larkspindle::embeddings::shared_pool_session_options());

  std::vector<int64_t> ids{2, 10, 11, 3, 0};
  std::vector<int64_t> mask{1, 1, 1, 1, 0};
  const std::array<int64_t, 2> shape{1, 5};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::array<Ort::Value, 2> inputs{
      Ort::Value::CreateTensor<int64_t>(memory, ids.data(), ids.size(), shape.data(), shape.size()),
      Ort::Value::CreateTensor<int64_t>(memory, mask.data(), mask.size(), shape.data(), shape.size())};
  const char* input_names[] = {"input_ids", "attention_mask"};
  const char* output_names[] = {"last_hidden_state"};
  auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), 2, output_names, 1);

  ASSERT_EQ(outputs.size(), 1U);
  const auto out_shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
  EXPECT_EQ(out_shape, (std::vector<int64_t>{1, 5, 768}));
  const float* data = outputs[0].GetTensorData<float>();
  // The masked position is all zeros; a real token is not.
  float masked = 0, real = 0;
  for (int i = 0; i < 768; ++i) {
    masked += std::abs(data[4 * 768 + i]);
    real += std::abs(data[i]);
  }
  EXPECT_EQ(masked, 0.0F);
  EXPECT_GT(real, 0.0F);
}

}  // namespace
