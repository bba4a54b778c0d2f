#include "cli/runner/runner.hpp"

#include <fmt/core.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <type_traits>
#include <variant>

#include "cli/app/banner.hpp"
#include "cli/app/logging.hpp"
#include "cli/app/open_database.hpp"
#include "cli/app/paths.hpp"
#include "cli/commands/analyze.hpp"
#include "cli/commands/architecture.hpp"
#include "cli/commands/call_graph.hpp"
#include "cli/commands/context.hpp"
#include "cli/commands/database.hpp"
#include "cli/commands/definition.hpp"
#include "cli/commands/doctor.hpp"
#include "cli/commands/embed.hpp"
#include "cli/commands/lsp.hpp"
#include "cli/commands/mcp.hpp"
#include "cli/commands/profile.hpp"
#include "cli/commands/repl.hpp"
#include "cli/commands/scan.hpp"
#include "cli/commands/search.hpp"
#include "cli/commands/statistics.hpp"
#include "cli/commands/templates.hpp"
#include "cli/commands/validate.hpp"
#include "cli/commands/watch.hpp"
#include "core/database/damage.hpp"
#include "cli/grammar/command_line.hpp"
#include "core/sanitize.hpp"

namespace larkspindle::cli {

namespace fs = std::filesystem;

namespace {

using enum SharedDatabase;

// Prints and ends the process without unwinding: work still running elsewhere is abandoned.
[[noreturn]] void exit_now(std::string_view err, int status) {
  std::fflush(stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stderr);
  std::_Exit(status);
}

// Whether a write to standard output failed because its reader went away (`| head`): the pipe's
// writing end then polls as an error, a socket's as hung up.
bool stdout_reader_gone() {
  if (std::ferror(stdout) == 0) return false;
  pollfd out{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

// The shared handle: opened once, before dispatch, for the commands whose frame asks for it.
CliResult<std::optional<db::Database>> open_shared_database(const Cli& cli) {
  if (command_frame(cli.command).database == none) return std::optional<db::Database>{};
  const fs::path path = project_database(cli);
  require_existing_database(path);
  const auto use = std::holds_alternative<Repl>(cli.command) ? DatabaseUse::session : DatabaseUse::one_command;
  // Commands that write (context add, delete, prune) fail at their first write when the file is read-only.
  auto database = LS_TRY(lift(open_database(path, DatabaseAccess::read, use)));
  return std::optional<db::Database>(std::move(database));
}

// One branch per command; a new command adds its branch here (the build fails without one).
CliResult<void> dispatch(const Cli& cli, const std::optional<db::Database>& shared) {
  const auto needs_shared = [&]() -> CliResult<const db::Database*> {
    if (!shared) return std::unexpected(CliError("shared database should be open for this command"));
    return &*shared;
  };
  return std::visit(
      [&](const auto& command) -> CliResult<void> {
        using C = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<C, Scan>) {
          return commands::scan::execute(command, project_database(cli));
        } else if constexpr (std::is_same_v<C, Watch>) {
          return commands::watch::execute(command, project_database(cli));
        } else if constexpr (std::is_same_v<C, Analyze>) {
          return commands::analyze::execute(command, *LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, CallGraph>) {
          return commands::call_graph::execute(command, *LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, Status>) {
          return commands::database::status(command.path, *LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, Stats>) {
          return commands::database::stats(project_database(cli));
        } else if constexpr (std::is_same_v<C, Clean>) {
          return commands::database::clean(project_database(cli));
        } else if constexpr (std::is_same_v<C, Context>) {
          return commands::context::execute(command.command, *LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, Doctor>) {
          commands::doctor::execute(project_database(cli));
          return {};
        } else if constexpr (std::is_same_v<C, Embed>) {
          return commands::embed::execute(command, project_database(cli));
        } else if constexpr (std::is_same_v<C, Validate>) {
          return commands::validate::execute(command.config_file);
        } else if constexpr (std::is_same_v<C, ArchitectureReport>) {
          return commands::architecture::execute(command.path, command.format, command.output, *LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, CacheStats>) {
          commands::cache::stats();
          return {};
        } else if constexpr (std::is_same_v<C, PerfStats>) {
          commands::performance::stats();
          return {};
        } else if constexpr (std::is_same_v<C, Template>) {
          return commands::templates::execute(command.command);
        } else if constexpr (std::is_same_v<C, Profile>) {
          return commands::profile::execute(command.command);
        } else if constexpr (std::is_same_v<C, Search>) {
          return commands::search::execute(command, *LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, SearchFunction>) {
          return commands::search::search_function(command, *LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, SearchClass>) {
          return commands::search::search_class(command, *LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, FindSimilar>) {
          return commands::search::find_similar(command, *LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, SearchPattern>) {
          return commands::search::search_pattern(command, *LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, Repl>) {
          return commands::repl::start(*LS_TRY(needs_shared()));
        } else if constexpr (std::is_same_v<C, Lsp>) {
          return commands::lsp::handle_lsp_command(command.command);
        } else if constexpr (std::is_same_v<C, Definition>) {
          return commands::lsp::execute_definition(command);
        } else if constexpr (std::is_same_v<C, References>) {
          return commands::lsp::execute_references(command);
        } else if constexpr (std::is_same_v<C, Mcp>) {
          return commands::mcp::execute(cli.database);
        } else {
          static_assert(sizeof(C) == 0, "every command needs a branch here");
        }
      },
      cli.command);
}

}  // namespace

CommandFrame command_frame(const Commands& command) {
  return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::frame; }, command);
}

std::string error_report(const CliError& error) {
  return fmt::format("Error: {}\n", db::with_damage_advice(sanitize_message(error.report())));
}

CliResult<void> run(const Cli& cli) {
  // On standard error: standard output carries only what the command produces, so it can be piped.
  if (command_frame(cli.command).banner) fmt::print(stderr, "{}", banner_text());
  const auto shared = LS_TRY(open_shared_database(cli));
  return dispatch(cli, shared);
}

int run_main(std::span<const std::string> args) {
  // A peer that stops reading (a language server, the reader of a pipe) makes the write fail with
  // its cause instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  auto outcome = parse_command_line(args);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
    std::fwrite(exit->out.data(), 1, exit->out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(exit->err.data(), 1, exit->err.size(), stderr);
    return exit->status;
  }
  const auto& cli = std::get<Cli>(outcome);
  const char* no_color = std::getenv("NO_COLOR");
  install_logging({cli.verbose, no_color ? std::optional<std::string_view>(no_color) : std::nullopt});
  CliResult<void> result;
  try {
    result = run(cli);
  } catch (const std::system_error& e) {  // a failed write to standard output
    result = std::unexpected(CliError(e.what()));
  }
  // A reader that stopped reading has all it wanted: the command ends quietly, as git and ripgrep do.
  if (!result && stdout_reader_gone()) exit_now("", 0);
  if (!result) exit_now(error_report(result.error()), 1);
  std::fflush(stdout);
  return 0;
}

}  // namespace larkspindle::cli
