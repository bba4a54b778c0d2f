// `definition` and `references`: one LSP question about a file position, asked of a live language
// server through the bridge and printed as pretty JSON ({"locations": [...]}). No index is opened.
#pragma once

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"

namespace larkspindle::cli::commands::lsp {

CliResult<void> execute_definition(const Definition& command);
CliResult<void> execute_references(const References& command);

}  // namespace larkspindle::cli::commands::lsp
