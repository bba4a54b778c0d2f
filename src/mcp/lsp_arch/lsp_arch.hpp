// The five architecture tools: which languages a project holds, which language servers it needs,
// where each server's executable is on this machine, and the install of the missing ones. They
// talk to no language server; everything comes from the discovery and install code of the lsp
// library.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "lsp/architecture/architecture.hpp"
#include "lsp/architecture/records.hpp"
#include "lsp/manager/manager.hpp"
#include "mcp/core_module/arguments.hpp"
#include "mcp/protocol/stdio_endpoint.hpp"
#include "mcp/protocol/tool_outcome.hpp"

namespace larkspindle::mcp::lsp_arch {

// What the tools share with the server for its whole life. The architecture manager (with its
// resolution cache) is used only under `manager_mutex`; the check tools need neither.
struct ArchitectureTools {
  std::mutex* manager_mutex = nullptr;
  lsp::LspArchitectureManager* manager = nullptr;
  const lsp::LspManager* installer = nullptr;  // lsp_arch_setup only; none: every install fails
};

// Routes `name` (exact) to its tool and answers one text content holding the result as compact
// JSON, or the error -32603 with the tool's message ("Unknown LSP Architecture tool: {}", ...).
protocol::Answer handle_lsp_arch_tool(const ArchitectureTools& tools, std::string_view name,
                                      const Arguments& arguments);

// The tools' result objects, or the message of their failure.
using ArchToolOutcome = protocol::ToolOutcome<lsp::tools::OrderedJson>;
ArchToolOutcome lsp_arch_detect(const ArchitectureTools& tools, const Arguments& arguments);
ArchToolOutcome lsp_arch_check(const Arguments& arguments);
ArchToolOutcome lsp_arch_batch_check(const Arguments& arguments);
// A found server that fails its version probe is listed where it was found as "not_starting",
// with "error" the first line it printed, and is not counted as available.
ArchToolOutcome lsp_arch_status();
// Analyses under the manager's mutex, then installs (when "auto_install") one server after
// another with the mutex released. A found server that does not start is listed under
// "not_starting" instead of "already_available", and the set-up is not complete.
ArchToolOutcome lsp_arch_setup(const ArchitectureTools& tools, const Arguments& arguments);

}  // namespace larkspindle::mcp::lsp_arch
