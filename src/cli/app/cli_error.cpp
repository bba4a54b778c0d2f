/*
 * Turns a core error into a message with its causes, outermost first, lets callers wrap it in
 * further phrases, and lays the chain out as indented text.
 */
#include "cli/app/cli_error.hpp"

#include <fmt/core.h>

#include <string_view>

namespace larkspindle::cli {

CliError::CliError(const Error& error) : message_(error.message()) {
  // "Database error: X" caused by X would say X twice.
  if (auto cause = error.cause(); cause && !message_.ends_with(*cause)) causes_.push_back(std::move(*cause));
}

// The old message goes ahead of the old causes: B with causes {C}, wrapped in A, becomes A with
// {B, C}.
CliError CliError::context(std::string phrase) && {
  std::vector<std::string> chain;
  chain.reserve(causes_.size() + 1);
  chain.push_back(std::move(message_));
  for (auto& cause : causes_) chain.push_back(std::move(cause));
  return CliError(std::move(phrase), std::move(chain));
}

namespace {

// Appends `text` after `first`, its further lines indented by `indent` spaces.
void append_indented(std::string& out, std::string_view first, std::string_view text, std::size_t indent) {
  out += first;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    out.append(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    // Text that ends in a line feed leaves a last line of spaces only.
    out.append(indent, ' ');
    start = end + 1;
  }
}

}  // namespace

std::string CliError::report() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  if (causes_.size() == 1) {
    out += '\n';
    append_indented(out, "    ", causes_.front(), 4);
    return out;
  }
  for (std::size_t i = 0; i < causes_.size(); ++i) {
    out += '\n';
    // Five columns of number, a colon and a space make 7, so further lines indent by 7.
    append_indented(out, fmt::format("{:>5}: ", i), causes_[i], 7);
  }
  return out;
}

}  // namespace larkspindle::cli
