// The process's one ONNX Runtime environment. The first environment made fixes the engine's
// threading for the whole process, so it is made here only: on the first set_matmul_threads, or
// with one thread when a model is loaded before any call of it. Every session runs its matrix
// multiplications on the environment's global intra-op pool.
//
// The engine's library is not linked: it is opened beside the executable when the first of these
// functions runs, so a command that never embeds never maps or relocates it. Every Ort:: call must
// come after one of them (the API table is null until then).
#pragma once

// Include the C++ API through this header only: elsewhere it would reference the unlinked library.
#ifndef ORT_API_MANUAL_INIT
#define ORT_API_MANUAL_INIT
#endif
#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <string_view>

namespace larkspindle::embeddings {

// The engine's name in every message about it.
inline constexpr std::string_view kEngineName = "ONNX Runtime";

// Opens the engine's library once per process and hands its API table to the C++ wrapper. Throws
// Ort::Exception (each time it is called) when the library cannot be opened or is too old.
void load_engine();

// Sizes the global pool (0 and 1 both mean one thread) and logs "ONNX Runtime matmul threads: {n}".
// Only the first call of the process has an effect; concurrent first calls wait for the one that runs.
void set_matmul_threads(std::size_t threads);

// The shared environment, made with one thread if set_matmul_threads has not run. Throws
// Ort::Exception when the engine cannot be loaded or cannot make it.
Ort::Env& ort_environment();

// Session options that use the environment's global pools instead of a pool per session (loads the
// engine first, so they may be built before the environment).
Ort::SessionOptions shared_pool_session_options();

}  // namespace larkspindle::embeddings
