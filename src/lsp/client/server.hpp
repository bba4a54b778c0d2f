// LspServer: one language-server child process with its connection. spawn starts it with three
// pipes, collects its first standard-error lines, and runs the initialize handshake while watching
// for the process to die. Whatever way a record ends, failed start-ups included, the process is
// killed if still running and its exit status collected, so no hung server or zombie outlives it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lsp/client/client.hpp"

namespace larkspindle::lsp {

// The first standard-error lines of one process, shared with its stderr reader.
struct StderrLines {
  static constexpr std::size_t kKept = 20;
  std::mutex lock;
  std::vector<std::string> lines;
};

// How a process that ended during start-up is described: "server exited with status 2 during
// initialization: first line; second line", after a 200 ms pause for the last stderr lines.
// `raw_status` is the wait status; `wait_error` set when waiting failed.
async::Task<std::string> exited_during_init_message(int raw_status, std::string wait_error,
                                                    std::shared_ptr<StderrLines> lines);

// The params of "initialize": process id, root URI, options, client capabilities, one workspace folder.
LspResult<Json> initialize_params(const LspServerConfig& config, const std::filesystem::path& root);
// The name of the root's workspace folder: its last component, else "workspace".
std::string workspace_folder_name(const std::filesystem::path& root);

// "initialize", then "initialized"; marks the client Initialized. The server's capabilities reduced
// to the LSP 3.17 ServerCapabilities members, or the first error.
async::Task<LspResult<Json>> initialize_client(LspClient client, LspServerConfig config, std::filesystem::path root);

class LspServer {
 public:
  // Starts the configured command in its working_dir, else in `root`, and completes the handshake.
  // Runs on a Runtime's executor.
  static async::Task<LspResult<LspServer>> spawn(LspServerConfig config, std::filesystem::path root);

  LspServer(LspServer&&) noexcept;
  // Ends the server assigned over first, as the destructor does.
  LspServer& operator=(LspServer&&) noexcept;
  ~LspServer();  // SIGKILL when still running, then reaping in the background

  // "shutdown", "exit", up to 5 s for the process to exit; then the record ends. Always succeeds.
  static async::Task<LspResult<void>> shutdown(LspServer server);

  const LspClient& client() const { return client_; }
  const Json& capabilities() const { return capabilities_; }
  const LspServerConfig& config() const { return config_; }
  int pid() const;
  // Since the process was started; 0 once moved from.
  std::chrono::seconds uptime() const;

  struct Process;  // the child and what watches it

 private:
  LspServer(std::unique_ptr<Process> process, LspServerConfig config, LspClient client);
  // Kills the process when still running and reaps it in the background; nothing once moved from.
  void end_process();

  std::unique_ptr<Process> process_;  // absent once moved from
  LspServerConfig config_;
  LspClient client_;
  Json capabilities_;
};

}  // namespace larkspindle::lsp
