// Reading the process arguments: either the command record, or what to print and the exit status.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "cli/grammar/command_record.hpp"

namespace larkspindle::cli {

// The command line ends the process before any command runs: help, version or a usage error.
struct ParseExit {
  int status = 0;   // 0 for help and version, 2 for usage errors and bare groups
  std::string out;  // for standard output
  std::string err;  // for standard error
  bool operator==(const ParseExit&) const = default;
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// `args` holds the program name first, as main receives them.
ParseOutcome parse_command_line(std::span<const std::string> args);

}  // namespace larkspindle::cli
