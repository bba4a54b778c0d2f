// A member that an aggregate cannot be built without. Required has no default, so designated
// initializers that leave it out do not compile: a fact added to a struct of facts is then given
// wherever one is built, rather than defaulted where it was forgotten.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

namespace larkspindle::utils {

template <typename T>
class Required;

// What a Required<T> is made from: whatever makes a T, but a Required<T>, which is copied as is.
template <typename U, typename T>
concept MakesRequired = !std::same_as<std::remove_cvref_t<U>, Required<T>> && std::constructible_from<T, U&&>;

template <typename T>
class Required {
 public:
  // Implicit, so that `.count = 3` and `facts.count = 3` read as they would for a T.
  template <MakesRequired<T> U>
  Required(U&& value) : value_(std::forward<U>(value)) {}  // NOLINT(google-explicit-constructor)

  operator const T&() const& { return value_; }  // NOLINT(google-explicit-constructor)
  const T& operator*() const& { return value_; }
  T& operator*() & { return value_; }
  T&& operator*() && { return std::move(value_); }
  const T* operator->() const { return &value_; }
  T* operator->() { return &value_; }

 private:
  T value_;
};

}  // namespace larkspindle::utils
