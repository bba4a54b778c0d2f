// A shared library the program opens at its first use instead of linking it: every linked library
// costs each process, at every start, its mapping, relocation and page faults, while most commands
// never call it. The *_on_demand.cpp files define the entry points the program calls; each opens
// the library once and forwards to the library's own definition.
#pragma once

#include <dlfcn.h>

#include <mutex>

namespace larkspindle::utils {

class LibraryOnDemand {
 public:
  // Constant-initialised, so an entry point may be called from any static initialiser.
  constexpr explicit LibraryOnDemand(const char* soname) noexcept : soname_(soname) {}

  const char* soname() const { return soname_; }

  // Opened at the first call; never closed, as what the library made lives as long as its owners.
  // Null when the library cannot be opened.
  void* handle() const {
    std::call_once(once_, [this] { handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL); });
    return handle_;
  }

  // The library's definition of `name` (its symbol name), typed as `Fn`; null without it.
  template <typename Fn>
  Fn* symbol(const char* name) const {
    void* const library = handle();
    return library != nullptr ? reinterpret_cast<Fn*>(dlsym(library, name)) : nullptr;
  }

 private:
  const char* soname_;
  mutable std::once_flag once_;
  mutable void* handle_ = nullptr;
};

}  // namespace larkspindle::utils

// Defines the C entry point `name` with `params` in a file that has a `library` in scope:
// forwards `args` to the library's definition, or gives `fallback` without the library.
#define LARKSPINDLE_FORWARD(result, name, params, args, fallback)   \
  result name params {                                              \
    static auto* const fn = library.symbol<decltype(::name)>(#name); \
    if (fn == nullptr) return fallback;                             \
    return fn args;                                                 \
  }
