#include <fmt/core.h>

#include <string>
#include <vector>

#include "cli/grammar/command_line.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto outcome = larkspindle::cli::parse_command_line(args);
  if (const auto* exit = std::get_if<larkspindle::cli::ParseExit>(&outcome)) {
    fmt::print(stdout, "{}", exit->out);
    fmt::print(stderr, "{}", exit->err);
    return exit->status;
  }
  const auto& cli = std::get<larkspindle::cli::Cli>(outcome);
  // The command bodies land subsystem by subsystem; until then each command says so.
  fmt::print(stderr, "Error: the {} command is not available yet\n", larkspindle::cli::command_name(cli.command));
  return 1;
}
