// The process's one ONNX Runtime environment. The first environment made fixes the engine's
// threading for the whole process, so it is made here only: on the first set_matmul_threads, or
// with one thread when a model is loaded before any call of it. Every session runs its matrix
// multiplications on the environment's global intra-op pool.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <string_view>

namespace larkspindle::embeddings {

// The engine's name in every message about it.
inline constexpr std::string_view kEngineName = "ONNX Runtime";

// Sizes the global pool (0 and 1 both mean one thread) and logs "ONNX Runtime matmul threads: {n}".
// Only the first call of the process has an effect; concurrent first calls wait for the one that runs.
void set_matmul_threads(std::size_t threads);

// The shared environment, made with one thread if set_matmul_threads has not run. Throws
// Ort::Exception when the engine cannot make it.
Ort::Env& ort_environment();

// Session options that use the environment's global pools instead of a pool per session.
Ort::SessionOptions shared_pool_session_options();

}  // namespace larkspindle::embeddings
