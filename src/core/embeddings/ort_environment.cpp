#include "core/embeddings/ort_environment.hpp"

#include <memory>
#include <mutex>

#include "core/log.hpp"

namespace larkspindle::embeddings {
namespace {

std::once_flag environment_made;
std::unique_ptr<Ort::Env> environment;

void make_environment(std::size_t threads) {
  Ort::ThreadingOptions threading;
  // The engine's default would take every core; one means the caller's thread alone.
  threading.SetGlobalIntraOpNumThreads(static_cast<int>(threads > 1 ? threads : 1));
  threading.SetGlobalInterOpNumThreads(1);
  environment = std::make_unique<Ort::Env>(threading, ORT_LOGGING_LEVEL_WARNING, "larkspindle");
}

}  // namespace

void set_matmul_threads(std::size_t threads) {
  static const auto logger = log::get("larkspindle_core::embeddings::onnx");
  try {
    std::call_once(environment_made, [threads] {
      make_environment(threads);
      logger->info("{} matmul threads: {}", kEngineName, threads);
    });
  } catch (const Ort::Exception& e) {
    // The guard stays open: the next load tries again and reports the engine's error itself.
    logger->warn("{} environment not created: {}", kEngineName, e.what());
  }
}

Ort::Env& ort_environment() {
  std::call_once(environment_made, [] { make_environment(1); });
  return *environment;
}

Ort::SessionOptions shared_pool_session_options() {
  Ort::SessionOptions options;
  options.DisablePerSessionThreads();
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  return options;
}

}  // namespace larkspindle::embeddings
