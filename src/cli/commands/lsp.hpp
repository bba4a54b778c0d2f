// `lsp`: which language servers a project needs and which this machine has (`detect`), the install
// of the missing ones after asking (`setup`), every server that can be located (`status`) and the
// check of one or several catalogue servers (`check`, `batch-check`). It never starts a server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/app/cli_error.hpp"
#include "cli/app/terminal.hpp"
#include "cli/grammar/command_record.hpp"
#include "lsp/architecture/architecture.hpp"

namespace larkspindle::cli::commands::lsp {

// "  • rust (confidence: 80%)": confidence × 100 in single precision, to the nearest whole
// number with an exact half going to the even neighbour.
std::string confidence_percent(float confidence);

class LspCommand {
 public:
  LspCommand();

  CliResult<void> run(const LspCommands& command);

  void print_header(std::string_view title) const;
  void print_server_found(std::string_view server_id, const larkspindle::lsp::LspSource& source) const;
  void print_detected_languages(const std::vector<larkspindle::lsp::DetectedLanguage>& languages) const;
  // Installs one catalogue server under the install root, its progress on a spinner.
  CliResult<void> install_server(std::string_view server_id) const;

 private:
  CliResult<void> setup(const lsp_commands::Setup& command);
  CliResult<void> detect(const lsp_commands::Detect& command);
  CliResult<void> status() const;
  CliResult<void> check(const lsp_commands::Check& command) const;
  CliResult<void> batch_check(const lsp_commands::BatchCheck& command) const;

  larkspindle::lsp::LspArchitectureManager manager_;
  Terminal out_;
};

CliResult<void> handle_lsp_command(const LspCommands& command);

}  // namespace larkspindle::cli::commands::lsp
