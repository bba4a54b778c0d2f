#include "core/embeddings/ort_environment.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/log.hpp"
#include "core/utils/runtime_paths.hpp"

namespace larkspindle::embeddings {
namespace {

std::once_flag environment_made;
std::unique_ptr<Ort::Env> environment;

// Empty when the API table is in place, else why it is not.
std::string open_engine_library() {
  const auto path = utils::onnxruntime_library_path();
  // Never closed: sessions and the environment live until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    return fmt::format("{} could not be loaded from {}: {}", kEngineName, path.string(), dlerror());
  using GetApiBase = const OrtApiBase* (*)();
  const auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  if (get_api_base == nullptr) return fmt::format("{} has no OrtGetApiBase", path.string());
  const OrtApi* api = get_api_base()->GetApi(ORT_API_VERSION);
  if (api == nullptr) {
    return fmt::format("{} at {} ({}) does not offer API version {}", kEngineName, path.string(),
                       get_api_base()->GetVersionString(), ORT_API_VERSION);
  }
  Ort::InitApi(api);
  return {};
}

void make_environment(std::size_t threads) {
  load_engine();
  Ort::ThreadingOptions threading;
  // The engine's default would take every core; one means the caller's thread alone.
  threading.SetGlobalIntraOpNumThreads(static_cast<int>(threads > 1 ? threads : 1));
  threading.SetGlobalInterOpNumThreads(1);
  environment = std::make_unique<Ort::Env>(threading, ORT_LOGGING_LEVEL_WARNING, "larkspindle");
}

}  // namespace

void load_engine() {
  static const std::string failure = open_engine_library();
  if (!failure.empty()) throw Ort::Exception(std::string(failure), ORT_FAIL);
}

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
  load_engine();
  Ort::SessionOptions options;
  options.DisablePerSessionThreads();
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  return options;
}

}  // namespace larkspindle::embeddings
