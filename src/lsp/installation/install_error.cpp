/*
 * Turns system error codes into messages and stacks context on top of them, so that chain() reads
 * from the failed step down to its root cause.
 */
#include "lsp/installation/install_error.hpp"

#include <cerrno>

#include "core/error.hpp"

namespace larkspindle::lsp::installation {

InstallError InstallError::os(std::error_code code) { return InstallError(IoError{code, {}}.message()); }

InstallError InstallError::last_os() { return os(std::error_code(errno, std::generic_category())); }

InstallError InstallError::context(std::string message) && {
  std::vector<std::string> causes;
  causes.reserve(causes_.size() + 1);
  // The old message goes ahead of the old causes: "b" with cause "c", wrapped in "a", reads "a: b:
  // c".
  causes.push_back(std::move(message_));
  for (auto& cause : causes_) causes.push_back(std::move(cause));
  return InstallError(std::move(message), std::move(causes));
}

std::string InstallError::chain() const {
  std::string text = message_;
  for (const auto& cause : causes_) text += ": " + cause;
  return text;
}

}  // namespace larkspindle::lsp::installation
