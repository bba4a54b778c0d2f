/*
 * Derives the libraries' paths from the target of the /proc/self/exe link, with the working folder
 * in its place when the link cannot be read.
 */
#include "core/utils/runtime_paths.hpp"

namespace larkspindle::utils {

std::filesystem::path executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

std::filesystem::path vec0_extension_path() { return executable_dir() / "vec0.so"; }

std::filesystem::path onnxruntime_library_path() { return executable_dir() / "libonnxruntime.so.1"; }

}  // namespace larkspindle::utils
