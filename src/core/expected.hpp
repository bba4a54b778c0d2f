// The one result template of the project: std::expected, marked [[nodiscard]], which g++ 12's
// library leaves out, so a caller that drops a returned failure is told at compile time. Every
// result alias (Result, LspResult, CliResult, ...) is one; it constructs, assigns, converts and
// compares as std::expected does, so code reads the same.
#pragma once

#include <concepts>
#include <expected>

namespace larkspindle {

template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  using std::expected<T, E>::operator=;

  // Comparisons are std::expected's. Restated here since a derived class leaves the library's own
  // ambiguous against a value (each needs a conversion the other does not), and for two results
  // picks the one that compares a value with the whole other result.
  template <class U>
  friend constexpr bool operator==(const Expected& a, const U& b) {
    if constexpr (std::same_as<U, Expected>) {
      return plain(a) == plain(b);
    } else {
      return plain(a) == b;
    }
  }

 private:
  static constexpr const std::expected<T, E>& plain(const Expected& e) { return e; }
};

}  // namespace larkspindle
