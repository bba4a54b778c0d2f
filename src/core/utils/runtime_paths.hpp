// Where the program's own files are: the executable's folder holds vec0.so and libonnxruntime.so.1.
#pragma once

#include <filesystem>

namespace larkspindle::utils {

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path executable_dir();

// The sqlite-vec loadable extension beside the executable.
std::filesystem::path vec0_extension_path();

// ONNX Runtime's shared library beside the executable, loaded when the first model is.
std::filesystem::path onnxruntime_library_path();

}  // namespace larkspindle::utils
