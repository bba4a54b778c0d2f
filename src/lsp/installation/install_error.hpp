// The error of server installation: a message and the ordered chain of its causes, outermost first.
// Each step wraps the failure below it in a context message of its own, so the whole chain reads
// "Failed to download from https://...: Couldn't connect to server".
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/expected.hpp"

namespace larkspindle::lsp::installation {

class InstallError {
 public:
  explicit InstallError(std::string message, std::vector<std::string> causes = {})
      : message_(std::move(message)), causes_(std::move(causes)) {}
  // An operating-system error, e.g. "No such file or directory (os error 2)".
  static InstallError os(std::error_code code);
  static InstallError last_os();  // from errno

  // This error as the cause of a new one whose message is `message`.
  InstallError context(std::string message) &&;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  // The message followed by each cause, joined with ": ".
  std::string chain() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <class T = void>
using InstallResult = Expected<T, InstallError>;

inline std::unexpected<InstallError> fail(std::string message) {
  return std::unexpected(InstallError(std::move(message)));
}

}  // namespace larkspindle::lsp::installation
