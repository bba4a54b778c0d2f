// A temporary user cache folder that already holds a model, and the environment that points a
// process at it with both download sources on a closed loopback port, so that nothing is fetched.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace larkspindle::testing {

// The discard port: nothing listens there.
inline const std::string kClosedLoopbackUrl = "http://127.0.0.1:9/model";

class ModelCache {
 public:
  // `model` is copied in unless empty (an empty cache).
  explicit ModelCache(const std::filesystem::path& model = test_model_dir()) {
    std::filesystem::create_directories(model_dir());
    if (!model.empty())
      std::filesystem::copy(
          model, model_dir(),
          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path model_dir() const { return root() / "larkspindle/models/jina-embeddings-v2-base-code"; }

  // For run_cli: the cache folder and the two closed sources.
  std::string env() const {
    return "XDG_CACHE_HOME='" + root().string() + "' LARKSPINDLE_HF_BASE_URL=" + kClosedLoopbackUrl +
           " LARKSPINDLE_MODEL_MIRROR_URL=" + kClosedLoopbackUrl;
  }

 private:
  TempDir root_;
};

}  // namespace larkspindle::testing
