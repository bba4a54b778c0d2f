// The interactive shell: one command a line from standard input, answers on standard output.
#pragma once

#include <string_view>

#include "cli/app/cli_error.hpp"
#include "core/database/database.hpp"
#include "core/search/codebase_searcher.hpp"

namespace larkspindle::cli::commands::repl {

// Prints the header and the help, then runs the loop over a new searcher of `database`.
CliResult<void> start(const db::Database& database);

// Prompts, reads and answers until `quit`, `exit` or the end of input (success), or until standard
// output cannot be flushed, standard input cannot be read or a line is not UTF-8 (that I/O error).
CliResult<void> run_repl_loop(const larkspindle::search::CodebaseSearcher& searcher, const db::Database& database,
                              std::string_view database_path);

}  // namespace larkspindle::cli::commands::repl
