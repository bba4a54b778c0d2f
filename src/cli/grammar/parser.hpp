// The CLI11 definition built from the command table, and its help pages.
//
// CLI11 2.1 is bent to the grammar in this one place: `-h` and `--help` are two flags that ask for the
// short and the long page (thrown as CallForHelp and CallForAllHelp, rendered with the formatter's
// Normal and All modes), flags refuse "--flag=value", the generated `help` subcommand is an ordinary
// subcommand, global options are declared on every command, and a group called with nothing after
// it throws CalledBare.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>

#include "cli/grammar/command_table.hpp"

namespace larkspindle::cli {

// A command with subcommands was given no further word: its help goes to standard error, status 2.
class CalledBare : public CLI::Error {
 public:
  CalledBare() : CLI::Error("CalledBare", "no arguments", 2) {}
};

// Configures `app` (a default-constructed CLI::App) as the whole grammar.
void build_parser(CLI::App& app);

// The command `name` of the group `group`, or none; makes the group's commands when the command
// line has not entered it.
CLI::App* subcommand_named(CLI::App& group, std::string_view name);

// The table entry a command of the built parser stands for.
const CommandSpec& spec_of(const CLI::App& app);

// "larkspindle analyze [OPTIONS] --kind <KIND>"
std::string usage_line(const CLI::App& app);

// Help pages laid out from the command table; the All mode is the long page.
class HelpFormatter : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
};

}  // namespace larkspindle::cli
