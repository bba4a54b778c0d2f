// Sets an environment variable (nullopt: unsets it) for an object's lifetime.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace larkspindle::testing {

// The constructor copies the variable's present value before `set` changes the environment, and
// the destructor puts that copy back, or unsets the variable if there was none. `name_` is a bare
// pointer, so its string must outlive the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace larkspindle::testing
