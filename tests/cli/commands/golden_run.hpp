// Golden texts for command output: standard output and standard error of a run, each compared
// with its own file under tests/fixtures/cli_commands/ (support/golden.hpp; `make goldens`
// rewrites them).
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cli/cli_run.hpp"
#include "support/golden.hpp"

namespace larkspindle::testing {

// `text` with every occurrence of `folder` written "{DIR}" and the time stamps of log lines
// written "{TIME}", so that a golden text holds on any machine and on any day.
inline std::string normalised(std::string text, const std::string& folder) {
  for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
    text.replace(at, folder.size(), "{DIR}");
  static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z)");
  return std::regex_replace(text, stamp, "{TIME}");
}

// Compares (or, when updating, writes) NAME.stdout and NAME.stderr.
inline void expect_golden(const std::string& name, const ProcessResult& r, const std::string& folder) {
  const auto base = larkspindle::testing::fixtures_dir() / "cli_commands";
  const std::string out = normalised(r.out, folder);
  const std::string err = normalised(r.err, folder);
  expect_golden(base / (name + ".stdout"), out);
  expect_golden(base / (name + ".stderr"), err);
}

}  // namespace larkspindle::testing
