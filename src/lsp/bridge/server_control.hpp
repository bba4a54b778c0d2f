// Steering the running servers by language id (start, stop, restart) and listing a project's files
// page by page. The control operations report refusals and start failures in their answer; none
// of the four fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lsp/bridge/translator.hpp"
#include "lsp/client/async.hpp"
#include "lsp/results/records.hpp"

namespace larkspindle::lsp {

struct ServerActionResult {
  bool success = false;
  std::string message;  // "Server for c started successfully"
  static constexpr std::string_view kName = "ServerActionResult";
  static constexpr auto fields() {
    return std::tuple{tools::field("success", &ServerActionResult::success),
                      tools::field("message", &ServerActionResult::message)};
  }
};

struct ProjectFilesResult {
  std::vector<std::string> files;  // the directory as given joined with each file's path below it
  tools::PaginationInfo pagination;
  static constexpr std::string_view kName = "ProjectFilesResult";
  static constexpr auto fields() {
    return std::tuple{tools::field("files", &ProjectFilesResult::files),
                      tools::field("pagination", &ProjectFilesResult::pagination)};
  }
};

// Starts the first configured server of the language under every root where it applies and
// registers what started; a server already running for the language is left running and the
// answer says so.
async::Task<ServerActionResult> handle_start_server(Translator& translator, std::string language_id);
// Takes the language's server out of both tables and shuts it down in the background.
async::Task<ServerActionResult> handle_stop_server(Translator& translator, std::string language_id);
// Stop, then start; the old server is stopped even when the language has no configuration.
async::Task<ServerActionResult> handle_restart_server(Translator& translator, std::string language_id);

// The regular files under `directory`, at most 10 levels down, in the order the file system lists
// them; links met on the way are neither followed nor listed, unreadable entries are skipped. Not
// a directory: no files.
ProjectFilesResult handle_project_files(const std::filesystem::path& directory, std::uint32_t offset,
                                        std::uint32_t limit);

}  // namespace larkspindle::lsp
