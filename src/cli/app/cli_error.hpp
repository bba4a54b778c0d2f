// The command line's error: a message and the ordered chain of its causes. Command bodies wrap lower
// errors in a context phrase; the top of the process prints the chain once.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/expected.hpp"

namespace larkspindle::cli {

class CliError {
 public:
  explicit CliError(std::string message, std::vector<std::string> causes = {})
      : message_(std::move(message)), causes_(std::move(causes)) {}
  // A core error keeps its own message; its wrapped lower error, if any, becomes the first cause,
  // unless the message already ends with the lower error's text.
  CliError(const Error& error);  // NOLINT(google-explicit-constructor): core errors pass up unchanged

  // This error as the cause of a new one whose message is `phrase`.
  CliError context(std::string phrase) &&;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The message, then "Caused by:" and the causes: one cause indented by four spaces, several
  // numbered from 0 in a five-column field; continuation lines are indented to match.
  std::string report() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <class T = void>
using CliResult = Expected<T, CliError>;

// Lifts a core result into the command line's result, unchanged.
template <class T>
CliResult<T> lift(Result<T> result) {
  if (!result) return std::unexpected(CliError(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

// Wraps a failed core result in a context phrase.
template <class T>
CliResult<T> with_context(Result<T> result, std::string phrase) {
  if (!result) return std::unexpected(CliError(result.error()).context(std::move(phrase)));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace larkspindle::cli
