/*
 * Answers the architecture tools by name: handle_lsp_arch_tool picks a body, and the body's JSON
 * object or failure text becomes the protocol answer. Detect and setup start from analyse(), which
 * runs the shared manager on a workspace folder; the two check tools and status probe servers
 * directly and touch no shared state. Throughout, a server counts as available only when it was
 * found and also starts, so one that was found but fails its probe is reported with its error.
 * Setup goes further and installs what is needed, then sums up what is left.
 */
#include "mcp/lsp_arch/lsp_arch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "lsp/installation/installer.hpp"
#include "lsp/manager/prerequisites.hpp"
#include "lsp/manager/resolver.hpp"
#include "lsp/manager/server_tables.hpp"
#include "mcp/core_module/scan_run.hpp"
#include "mcp/protocol/tool_definition.hpp"

namespace larkspindle::mcp::lsp_arch {

namespace {

using lsp::LspSource;
using lsp::tools::OrderedJson;
namespace tools = lsp::tools;

// A found server that does not run is no available one; "error" says what its probe printed, as
// lsp_arch_status and `lsp check` say.
OrderedJson check_entry(const lsp::ServerCheck& check) {
  OrderedJson entry;
  entry["server_id"] = check.server_id;
  entry["available"] = check.available();
  // The source is written as null when the server was not found, so the key is present in every
  // entry, whereas "error" appears only after a failed probe.
  entry["source"] = check.source ? tools::to_json(tools::LspSourceInfo::from(*check.source)) : OrderedJson(nullptr);
  if (check.failure) entry["error"] = *check.failure;
  return entry;
}

// The analysis of "project_path", a folder of the workspace, under the manager's mutex; what the
// tools do with it needs the mutex no more. A folder outside is refused before anything is read.
protocol::ToolOutcome<lsp::LspArchitectureResult> analyse(const ArchitectureTools& tools, const Arguments& arguments) {
  const auto path = string_arg(arguments, "project_path").value_or(".");
  if (auto inside = inside_workspace(path); !inside) return std::unexpected(inside.error().message());
  // Held until the analysis has been returned by value, so callers work on their own result and a
  // slow probe or install does not block other users of the manager.
  const std::lock_guard held(*tools.manager_mutex);
  return tools.manager->analyze_project(path);
}

// The group of `lsp_arch_status` a found server is listed under, in the order of LspSource::Kind.
constexpr std::array<std::string_view, 5> kStatusGroups = {"user_config", "installed", "bundled", "system", "vscode"};
// The kind's numeric value is the index, so a kind added or moved in LspSource::Kind needs the
// same change in kStatusGroups; a value past the fifth would read outside the array.
std::string_view status_group(LspSource::Kind kind) { return kStatusGroups[static_cast<std::size_t>(kind)]; }

protocol::Answer result_answer(const OrderedJson& value) {
  try {
    // dump() throws on strings that are not valid UTF-8, which text such as a path or a server's
    // output may contain; the catch turns that into a failure answer instead of letting it escape
    // the tool call.
    return protocol::text_tool_result(value.dump());
  } catch (const nlohmann::json::exception& e) {
    const auto inner = protocol::serialization_error(e.what());
    return protocol::failure_answer(
        fmt::format("Failed to serialize result: {}: {} ({})", inner.code, inner.message, inner.data->dump()));
  }
}

}  // namespace

ArchToolOutcome lsp_arch_detect(const ArchitectureTools& tools, const Arguments& arguments) {
  auto analysis = analyse(tools, arguments);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  // The parameter `tools` does not hide the namespace alias here, because a name before `::` is
  // looked up among namespaces and types only.
  const auto lists = tools::ArchitectureLists::from(*analysis);
  OrderedJson result;
  result["languages"] = tools::to_json(lists.languages);
  result["resolved_servers"] = tools::to_json(lists.resolved_servers);
  result["needs_install"] = tools::to_json(lists.needs_install);
  result["missing_prerequisites"] = tools::to_json(lists.missing_prerequisites);
  return result;
}

ArchToolOutcome lsp_arch_check(const Arguments& arguments) {
  const auto server_id = string_arg(arguments, "server_id").value_or("");
  // A missing server_id and an empty one end in the same failure, since the line above reads both
  // as "".
  if (server_id.empty()) return std::unexpected("server_id is required");
  const std::string_view ids[] = {server_id};
  return check_entry(lsp::check_servers(ids).front());
}

ArchToolOutcome lsp_arch_batch_check(const Arguments& arguments) {
  const auto ids = string_array_arg(arguments, "server_ids");
  if (ids.empty()) return std::unexpected("server_ids array is required");
  const std::vector<std::string_view> asked(ids.begin(), ids.end());
  auto results = OrderedJson::array();
  std::size_t available = 0;
  for (const auto& check : lsp::check_servers(asked)) {
    if (check.available()) ++available;
    results.push_back(check_entry(check));
  }
  OrderedJson result;
  result["results"] = std::move(results);
  result["available_count"] = available;
  // Counts every asked id that is not available, so a server that was found but does not start is
  // included. With three ids, one running, one failing its probe and one not found,
  // available_count is 1 and missing_count is 2.
  result["missing_count"] = ids.size() - available;
  return result;
}

ArchToolOutcome lsp_arch_status() {
  auto checks = lsp::check_servers(lsp::kStatusServerIds);
  // All seven groups are created up front, so a group with no servers still shows as an empty
  // array and the keys keep this order whatever the checks find.
  OrderedJson groups;
  for (const auto* name :
       {"bundled", "system", "installed", "vscode", "user_config", "needs_install", "missing_prerequisites"})
    groups[name] = OrderedJson::array();
  std::size_t available = 0;
  for (auto& check : checks) {
    // Looked up for every server but used only when no source was found: it then decides between
    // needs_install (nothing missing) and missing_prerequisites.
    const auto prerequisites = lsp::check_prerequisites(check.server_id);
    tools::ServerStatusInfo info{check.server_id, tools::ServerStatusKind::available, std::nullopt, std::nullopt};
    std::string_view group;
    std::optional<std::string> start_failure;
    if (check.source) {
      // Listed where it was found, available only when it starts there.
      info.source = tools::LspSourceInfo::from(*check.source);
      group = status_group(check.source->kind);
      start_failure = std::move(check.failure);
      if (start_failure)
        info.status = tools::ServerStatusKind::not_starting;
      else
        ++available;
    } else if (prerequisites.missing.empty()) {
      info.status = tools::ServerStatusKind::needs_install;
      group = "needs_install";
    } else {
      info.status = tools::ServerStatusKind::missing_prerequisites;
      info.missing_prerequisites.emplace();
      for (const auto& missing : prerequisites.missing)
        info.missing_prerequisites->push_back(tools::PrerequisiteInfo::from(missing));
      group = "missing_prerequisites";
    }
    auto entry = tools::to_json(info);
    // Added after the conversion because the failure text is kept beside ServerStatusInfo, not in
    // it; it is set only for a found server that does not start.
    if (start_failure) entry["error"] = std::move(*start_failure);
    groups[std::string(group)].push_back(std::move(entry));
  }
  OrderedJson result;
  result["servers"] = std::move(groups);
  result["total_checked"] = lsp::kStatusServerIds.size();
  result["available_count"] = available;
  return result;
}

ArchToolOutcome lsp_arch_setup(const ArchitectureTools& tools, const Arguments& arguments) {
  const bool auto_install = bool_arg(arguments, "auto_install", false);
  const auto filter = string_array_arg(arguments, "servers_to_install");
  auto analysed = analyse(tools, arguments);
  if (!analysed) return std::unexpected(std::move(analysed.error()));
  auto& analysis = *analysed;
  // A found server that does not start is not available; it is listed apart, with what it printed.
  std::vector<std::pair<std::string_view, std::filesystem::path>> found;
  for (const auto& server : analysis.resolved_servers) found.emplace_back(server.server_id, server.source.path);
  // Probed before the loop below moves servers out of the analysis. failures[i] must belong to
  // resolved_servers[i], as the loop pairs them by index.
  auto failures = lsp::version_probe_failures(found);
  std::vector<tools::ServerNotStarting> not_starting;
  std::vector<lsp::ResolvedServer> starting;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    auto& server = analysis.resolved_servers[i];
    if (failures[i])
      not_starting.push_back({server.server_id, tools::LspSourceInfo::from(server.source), std::move(*failures[i])});
    else
      starting.push_back(std::move(server));
  }
  // Replaced before the lists are built, so lists.resolved_servers, and with it
  // "already_available" and its count, holds only servers that start.
  analysis.resolved_servers = std::move(starting);
  const auto lists = tools::ArchitectureLists::from(analysis);

  std::vector<tools::ServerInstallResult> outcomes;
  std::vector<tools::ServerNeedsInstall> still_needed;
  for (const auto& server : lists.needs_install) {
    // An empty servers_to_install means every needed server, and the filter has no effect unless
    // auto_install is set. With a and b needed and the filter ["a"], a is installed and b goes to
    // still_needed.
    const bool wanted = auto_install && (filter.empty() || std::ranges::find(filter, server.server_id) != filter.end());
    if (!wanted) {
      still_needed.push_back(server);
      continue;
    }
    // Without an installer each wanted server gets a failed outcome rather than ending the call,
    // so the rest of the report is still returned.
    if (tools.installer == nullptr) {
      outcomes.push_back({server.server_id, false, "No install folder for language servers"});
      continue;
    }
    // A failure is recorded with its message and the loop goes on to the next server.
    const auto installed = lsp::installation::install_server(*tools.installer, server.server_id);
    outcomes.push_back({server.server_id, installed.has_value(),
                        installed ? std::nullopt : std::optional(installed.error().message())});
  }
  // A failed install is no success, nor is a found server that does not start: each keeps the set-up
  // incomplete and is counted as still needed.
  const auto succeeded =
      static_cast<std::size_t>(std::ranges::count_if(outcomes, [](const auto& o) { return o.success; }));
  // Every outcome is either a success or a failure, so this cannot wrap below zero.
  const auto failed = outcomes.size() - succeeded;
  const bool complete =
      still_needed.empty() && lists.missing_prerequisites.empty() && failed == 0 && not_starting.empty();

  OrderedJson result;
  result["languages"] = tools::to_json(lists.languages);
  // The lists were taken before the installs, so a server installed by this call appears under
  // "installed" and not here.
  result["already_available"] = tools::to_json(lists.resolved_servers);
  result["not_starting"] = tools::to_json(not_starting);
  result["installed"] = tools::to_json(outcomes);
  // Holds only the servers that were not tried. The summary's "still need installation" number is
  // wider: one skipped, one failed install and one not starting give 3 there, but one entry here.
  result["still_needed"] = tools::to_json(still_needed);
  result["missing_prerequisites"] = tools::to_json(lists.missing_prerequisites);
  result["setup_complete"] = complete;
  result["summary"] =
      complete
          ? fmt::format("Setup complete! {} languages detected, {} servers already available, {} servers installed.",
                        lists.languages.size(), lists.resolved_servers.size(), succeeded)
          : fmt::format(
                "Setup partially complete. {} languages detected, {} servers available, {} servers still "
                "need installation, {} servers have missing prerequisites.",
                lists.languages.size(), lists.resolved_servers.size(),
                still_needed.size() + failed + not_starting.size(), lists.missing_prerequisites.size());
  return result;
}

protocol::Answer handle_lsp_arch_tool(const ArchitectureTools& tools, std::string_view name,
                                      const Arguments& arguments) {
  ArchToolOutcome outcome;
  if (name == "lsp_arch_detect") {
    outcome = lsp_arch_detect(tools, arguments);
  } else if (name == "lsp_arch_check") {
    outcome = lsp_arch_check(arguments);
  } else if (name == "lsp_arch_batch_check") {
    outcome = lsp_arch_batch_check(arguments);
  } else if (name == "lsp_arch_status") {
    outcome = lsp_arch_status();
  } else if (name == "lsp_arch_setup") {
    outcome = lsp_arch_setup(tools, arguments);
  } else {
    // Returns at once, so the outcome checked below always comes from a tool that ran.
    return protocol::failure_answer(fmt::format("Unknown LSP Architecture tool: {}", name));
  }
  if (!outcome) return protocol::failure_answer(std::move(outcome).error());
  return result_answer(*outcome);
}

}  // namespace larkspindle::mcp::lsp_arch
