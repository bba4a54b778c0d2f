/*
 * Carries out the `lsp` subcommands, which report on language servers and install them.
 * LspCommand::run picks the method for the parsed subcommand. Status, check and batch check probe
 * servers through check_servers, while detect and setup have the manager analyze a project and
 * print its lists; setup can then install what is ready. Results are written through the shared
 * out_, and slow steps run under a Spinner in a scope of its own that ends before the results are
 * printed. A server that is missing or does not run is an error only for check; status and batch
 * check just print it.
 */
#include "cli/commands/lsp.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <ranges>
#include <utility>

#include "cli/app/paths.hpp"
#include "core/log.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/installation/installer.hpp"
#include "lsp/manager/manager.hpp"
#include "lsp/manager/prerequisites.hpp"
#include "lsp/manager/resolver.hpp"
#include "lsp/manager/server_tables.hpp"

namespace larkspindle::cli::commands::lsp {

namespace {

namespace ls = larkspindle::lsp;
using ls::LspSource;

const log::Logger logger{"larkspindle::commands::lsp"};

const auto kBold = fmt::emphasis::bold;
const auto kHeader = fmt::emphasis::bold | fmt::emphasis::underline;
const auto kDim = fmt::text_style(fmt::emphasis::faint);
const auto kGreen = fmt::fg(fmt::terminal_color::green);
const auto kCyan = fmt::fg(fmt::terminal_color::cyan);
const auto kYellow = fmt::fg(fmt::terminal_color::yellow);
const auto kRed = fmt::fg(fmt::terminal_color::red);

// Per source kind, in the order of LspSource::Kind: the icon and the label shown.
constexpr std::array<std::string_view, 5> kSourceIcons = {"⚙️ ", "⬇️ ", "📦", "🖥️ ", "📝"};
// The status report groups servers by these texts, so two kinds given the same label would fall
// into one group.
constexpr std::array<std::string_view, 5> kSourceLabels = {"user config", "installed", "bundled", "system",
                                                           "vscode extension"};
// The kind is used as an index without a bounds check, so a new kind needs an entry in both
// arrays, at the position of its enumerator.
std::string_view source_icon(LspSource::Kind kind) { return kSourceIcons[static_cast<std::size_t>(kind)]; }
std::string_view source_label(LspSource::Kind kind) { return kSourceLabels[static_cast<std::size_t>(kind)]; }

std::string_view difficulty_icon(std::uint8_t level) {
  static constexpr std::string_view icons[] = {"🔄", "📦", "🔧", "💾"};
  // Levels above 3 share the last icon, which keeps the index inside the array.
  return icons[std::min<std::size_t>(level, 3)];
}

// File names may hold any bytes, so a path is turned into valid UTF-8 before it is printed. The
// result is for display, not for opening the file.
std::string text_of(const std::filesystem::path& path) { return utils::to_valid_utf8(path.string()); }

// Carries the causes over along with the message, so the reason for a failed install is not lost
// on the way to the user.
CliError from_install(const ls::installation::InstallError& error) { return CliError(error.message(), error.causes()); }

}  // namespace

std::string confidence_percent(float confidence) {
  const float percent = confidence * 100.0F;
  // nearbyint follows the current rounding mode, which by default sends halves to the even
  // neighbour: 0.125 becomes 12.5 and prints 12%, 0.375 becomes 37.5 and prints 38%. Values
  // outside 0 to 1 are not clamped.
  return fmt::format("{}%", static_cast<long long>(std::nearbyint(percent)));
}

LspCommand::LspCommand() : manager_(ls::LspResolver()) {}

// A failed write is dropped here, as in the other print helpers, which return nothing. Lines
// written under LS_TRY do end the command when they fail.
void LspCommand::print_header(std::string_view title) const { (void)out_.line(out_.style(title, kHeader)); }

void LspCommand::print_server_found(std::string_view server_id, const LspSource& source) const {
  (void)out_.line(fmt::format("  {} {} {} - {}", source_icon(source.kind), out_.style(server_id, kGreen),
                              out_.style(text_of(source.path), kCyan), out_.style(source_label(source.kind), kDim)));
}

void LspCommand::print_detected_languages(const std::vector<ls::DetectedLanguage>& languages) const {
  (void)out_.line(out_.style("Languages Detected:", kBold));
  for (const auto& language : languages) {
    // Both limits are exclusive: 0.9 is green, exactly 0.8 is yellow, and exactly 0.5 is red.
    const auto colour = language.confidence > 0.8F ? kGreen : language.confidence > 0.5F ? kYellow : kRed;
    (void)out_.line(fmt::format("  • {} (confidence: {})", out_.style(language.language_id, kCyan),
                                out_.style(confidence_percent(language.confidence), colour)));
    // A language without indicator files gets no "Indicators" line at all.
    if (language.indicator_files.empty()) continue;
    std::string names;
    for (const auto& file : language.indicator_files) {
      if (!names.empty()) names += ", ";
      // Only the file name is shown, so files of the same name in different folders appear as
      // repeated names.
      names += text_of(file.filename());
    }
    (void)out_.line(fmt::format("    Indicators: {}", names));
  }
}

// Installs one server under install_root, using a manager made for this call and not manager_. A
// server that is already installed counts as success. On failure the spinner ends with a short
// line, and the full message with its causes goes back to the caller.
CliResult<void> LspCommand::install_server(std::string_view server_id) const {
  Spinner spinner(fmt::format("Installing {}...", server_id));
  auto manager = ls::LspManager::with_install_dir(ls::install_root());
  if (!manager) return std::unexpected(CliError("Failed to create LspManager", {manager.error().message()}));
  const auto installed = ls::installation::install_server(*manager, server_id);
  if (!installed) {
    const auto& failure = installed.error();
    // missing_prerequisite is set only for some failures, so it is tested before it is read; the
    // others get the general wording.
    spinner.finish(failure.missing_prerequisite
                       ? fmt::format("{} failed - missing: {}", server_id, *failure.missing_prerequisite)
                       : fmt::format("{} installation error", server_id));
    return std::unexpected(from_install(failure));
  }
  spinner.finish(*installed == ls::installation::InstallOutcome::already_installed
                     ? fmt::format("{} is already installed", server_id)
                     : fmt::format("{} installed successfully", server_id));
  return {};
}

// Probes the whole catalogue, then prints the servers that run, grouped by where they were found,
// and after them those that were found but do not run. Servers that were not found are left out of
// both lists.
CliResult<void> LspCommand::status() const {
  print_header("📊 LSP Status");
  std::vector<std::pair<std::string, LspSource>> found;
  // Runs parallel to `found`: entry i holds the reason why found[i] does not run, or nothing if it
  // does. The two must grow together.
  std::vector<std::optional<std::string>> failures;
  {
    Spinner spinner("Scanning system for LSP servers...");
    // The probe of `check`, each found server once and all at once: a server found that does not
    // run is not counted as found.
    auto checks = ls::check_servers(ls::kCatalogueServerIds);
    // Has to come before the loop, which moves ids and sources out of `checks`.
    ls::warn_not_found(checks);
    for (auto& check : checks) {
      if (!check.source) continue;
      found.emplace_back(std::move(check.server_id), std::move(*check.source));
      failures.push_back(std::move(check.failure));
    }
  }
  // An empty entry means that the server runs. With three found and one failure this gives 2, and
  // the section at the end counts 3 - 2 = 1.
  const auto running = static_cast<std::size_t>(std::ranges::count_if(failures, [](const auto& f) { return !f; }));
  LS_TRY(out_.line(fmt::format("Found {} LSP servers:", out_.style(std::to_string(running), kGreen))));
  LS_TRY(out_.line(""));
  // Groups in the order their first server was found; each keeps the scan order.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups;
  // The groups hold views, not copies: the labels point into the constant table and the ids into
  // the strings of `found`, which must not change while the groups are in use.
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (failures[i]) continue;
    const auto label = source_label(found[i].second.kind);
    auto group = std::ranges::find(groups, label, &decltype(groups)::value_type::first);
    // insert may reallocate the vector, so the iterator it returns replaces the old one before the
    // group is used.
    if (group == groups.end()) group = groups.insert(groups.end(), {label, {}});
    group->second.push_back(found[i].first);
  }
  for (const auto& [label, ids] : groups) {
    LS_TRY(out_.line(fmt::format("{} ({})", out_.style(label, kBold | kCyan), ids.size())));
    for (const auto id : ids) LS_TRY(out_.line(fmt::format("  ✅ {}", id)));
    LS_TRY(out_.line(""));
  }
  // When every server found also runs, the closing section is left out.
  if (running == found.size()) return {};
  LS_TRY(out_.line(fmt::format("{} ({})", out_.style("found but not running", kBold | kRed), found.size() - running)));
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!failures[i]) continue;
    const auto& [id, source] = found[i];
    LS_TRY(out_.line(fmt::format("  ❌ {} - {} ({}) does not run:", out_.style(id, kRed), text_of(source.path),
                                 source_label(source.kind))));
    LS_TRY(out_.line(fmt::format("     {}", *failures[i])));
  }
  LS_TRY(out_.line(""));
  return {};
}

// Has three endings: a server that runs returns success, one that was found but does not run
// returns an error after its reason is printed, and a missing one returns an error after its
// missing prerequisites are listed.
CliResult<void> LspCommand::check(const lsp_commands::Check& command) const {
  print_header(fmt::format("🔍 Checking: {}", command.server_id));
  const std::string_view ids[] = {command.server_id};
  // The result is copied out by value, because the vector it sits in is a temporary that is gone
  // after this statement.
  const auto checked = ls::check_servers(ids).front();
  if (const auto& source = checked.source) {
    if (const auto& failure = checked.failure) {
      LS_TRY(out_.line(fmt::format("{} found at: {}, but it does not run:", out_.style("❌", kRed),
                                   out_.style(text_of(source->path), kCyan))));
      LS_TRY(out_.line(fmt::format("   {}", *failure)));
      LS_TRY(out_.line(fmt::format("Source: {}", out_.style(source_label(source->kind), kYellow))));
      // A server that cannot serve fails the check, as a missing one does.
      return std::unexpected(CliError(fmt::format("{} does not run", command.server_id)));
    }
    LS_TRY(
        out_.line(fmt::format("{} found at: {}", out_.style("✅", kGreen), out_.style(text_of(source->path), kCyan))));
    LS_TRY(out_.line(fmt::format("Source: {}", out_.style(source_label(source->kind), kYellow))));
    return {};
  }
  LS_TRY(out_.line(fmt::format("{} {} not found", out_.style("❌", kRed), command.server_id)));
  // Looked up only once the server is known to be missing. If nothing is lacking, the heading is
  // skipped too.
  const auto prerequisites = ls::check_prerequisites(command.server_id);
  if (!prerequisites.missing.empty()) {
    LS_TRY(out_.line(""));
    LS_TRY(out_.line("Missing prerequisites:"));
    for (const auto& missing : prerequisites.missing)
      LS_TRY(out_.line(fmt::format("  • {}: {}", missing.name, missing.install_instructions())));
  }
  return std::unexpected(CliError(fmt::format("{} not found", command.server_id)));
}

CliResult<void> LspCommand::batch_check(const lsp_commands::BatchCheck& command) const {
  print_header("🔍 Batch Server Check");
  // Declared outside the block so that the results outlive the spinner, which must be finished
  // before the lines below are printed.
  std::vector<ls::ServerCheck> checks;
  {
    Spinner spinner("Checking servers...");
    // These are views into the command's own id strings, so they are valid only as long as
    // `command` is.
    const std::vector<std::string_view> ids(command.server_ids.begin(), command.server_ids.end());
    checks = ls::check_servers(ids);
  }
  for (const auto& check : checks) {
    const auto& id = check.server_id;
    // The order of the branches matters: a source with a failure was found but does not run, a
    // source alone runs, and no source means not found. Testing the source alone first would show
    // broken servers as working.
    if (const auto& source = check.source; source && check.failure) {
      LS_TRY(out_.line(fmt::format("❌ {} - {} ({}) does not run:", out_.style(id, kRed), text_of(source->path),
                                   source_label(source->kind))));
      LS_TRY(out_.line(fmt::format("   {}", *check.failure)));
    } else if (source) {
      LS_TRY(out_.line(
          fmt::format("✅ {} - {} ({})", out_.style(id, kGreen), text_of(source->path), source_label(source->kind))));
    } else {
      LS_TRY(out_.line(fmt::format("❌ {} - not found", out_.style(id, kRed))));
    }
  }
  // Success whatever the checks found; a caller that needs an error for a bad server has to use
  // check.
  return {};
}

// Prints what the analysis found and installs nothing. Each section appears only if its list has
// entries.
CliResult<void> LspCommand::detect(const lsp_commands::Detect& command) {
  LS_TRY(validate_path(command.path, kExistingDirectory));
  print_header("🔍 LSP Detection");
  ls::LspArchitectureResult result;
  {
    Spinner spinner("Analyzing project...");
    result = manager_.analyze_project(command.path);
  }
  // Finding no language is an answer and not an error. It also ends the report, so the server
  // sections are not reached.
  if (result.detected_languages.empty()) {
    LS_TRY(out_.line(out_.style("No languages detected in project.", kYellow)));
    return {};
  }
  print_detected_languages(result.detected_languages);
  if (!result.resolved_servers.empty()) {
    LS_TRY(out_.line(""));
    print_header("Found LSP Servers");
    for (const auto& server : result.resolved_servers) print_server_found(server.server_id, server.source);
  }
  if (!result.needs_install.empty()) {
    LS_TRY(out_.line(""));
    print_header("Servers Ready to Install");
    // Unlike setup, this only names the servers that could be installed and asks nothing.
    for (const auto& server : result.needs_install)
      LS_TRY(out_.line(fmt::format("  {} - prerequisites satisfied", out_.style(server.server_id, kGreen))));
  }
  if (!result.missing_prerequisites.empty()) {
    LS_TRY(out_.line(""));
    print_header("Missing Prerequisites");
    for (const auto& server : result.missing_prerequisites) {
      LS_TRY(out_.line(fmt::format("  {}", out_.style(server.server_id, kRed))));
      for (const auto& missing : server.prerequisites.missing) LS_TRY(out_.line(fmt::format("    ❌ {}", missing.name)));
    }
  }
  return {};
}

// Analyzes the project, prints what is there, installs what is ready if that is allowed, and
// closes with what is lacking and a summary. Unlike detect, it goes on when no language is found,
// and the summary then shows zero languages.
CliResult<void> LspCommand::setup(const lsp_commands::Setup& command) {
  LS_TRY(validate_path(command.path, kExistingDirectory));
  print_header("🔧 LSP Setup");
  LS_TRY(out_.line(fmt::format("Project: {}", out_.style(text_of(command.path), kCyan))));
  LS_TRY(out_.line(""));
  ls::LspArchitectureResult result;
  {
    Spinner spinner("Detecting project languages...");
    result = manager_.analyze_project(command.path);
  }
  print_detected_languages(result.detected_languages);
  if (!result.resolved_servers.empty()) {
    print_header("✅ Found LSP Servers");
    for (const auto& server : result.resolved_servers) print_server_found(server.server_id, server.source);
    LS_TRY(out_.line(""));
  }
  if (!result.needs_install.empty()) {
    print_header("📦 Ready to Install");
    for (const auto& server : result.needs_install)
      (void)out_.line(
          fmt::format("  {} {} - ready to install", out_.style("📦", kCyan), out_.style(server.server_id, kGreen)));
    // Three cases: with --yes it installs without asking; without it and with no terminal on
    // standard input it installs nothing and logs why, as nobody could answer; otherwise the
    // user's reply decides.
    bool install = command.yes;
    if (!install && ::isatty(STDIN_FILENO) != 1) {
      logger()->info(
          "Skipping the interactive install prompt: standard input is not a terminal (use --yes to install "
          "automatically)");
    } else if (!install) {
      install = LS_TRY(confirm("Install these LSP servers?", true));
    }
    if (install) {
      // Installs one after another and stops at the first error. If the second of three fails, the
      // third is not tried, and neither the missing prerequisites nor the summary is printed.
      for (const auto& server : result.needs_install) LS_TRY(install_server(server.server_id));
    }
    LS_TRY(out_.line(""));
  }
  if (!result.missing_prerequisites.empty()) {
    print_header("⚠️  Missing Prerequisites");
    for (const auto& server : result.missing_prerequisites) {
      LS_TRY(out_.line(fmt::format("  {} {}", out_.style("⚠️", kYellow), out_.style(server.server_id, kYellow))));
      // The icon in front shows how hard the prerequisite is to install, taken from its difficulty
      // level.
      for (const auto& missing : server.prerequisites.missing)
        LS_TRY(out_.line(fmt::format("    {} {} - {}", difficulty_icon(ls::get_install_difficulty(missing)),
                                     missing.name, missing.install_instructions())));
    }
    LS_TRY(out_.line(
        out_.style("Please install the missing prerequisites and run 'larkspindle lsp setup' again.", kYellow)));
  }
  // The counts come from the analysis made at the start, so a server installed a moment ago is
  // still counted as ready to install and not as available.
  print_header("📋 Summary");
  const auto count = [&](std::size_t n, fmt::text_style style) { return out_.style(std::to_string(n), style); };
  (void)out_.line(fmt::format("Total languages detected: {}", count(result.detected_languages.size(), kCyan)));
  (void)out_.line(fmt::format("LSP servers available: {}", count(result.resolved_servers.size(), kGreen)));
  (void)out_.line(fmt::format("Ready to install: {}", count(result.needs_install.size(), kYellow)));
  (void)out_.line(fmt::format("Missing prerequisites: {}", count(result.missing_prerequisites.size(), kRed)));
  return {};
}

// Chooses the method at compile time from the type the variant holds. The last branch takes
// whatever the others did not, so a new subcommand type needs a branch of its own before it, or it
// is handed to batch_check.
CliResult<void> LspCommand::run(const LspCommands& command) {
  return std::visit(
      [&](const auto& sub) -> CliResult<void> {
        using C = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<C, lsp_commands::Setup>) {
          return setup(sub);
        } else if constexpr (std::is_same_v<C, lsp_commands::Detect>) {
          return detect(sub);
        } else if constexpr (std::is_same_v<C, lsp_commands::Status>) {
          return status();
        } else if constexpr (std::is_same_v<C, lsp_commands::Check>) {
          return check(sub);
        } else {
          return batch_check(sub);
        }
      },
      command);
}

CliResult<void> handle_lsp_command(const LspCommands& command) {
  // A new object for each call, so no manager or output state carries over from one command to the
  // next.
  LspCommand lsp;
  return lsp.run(command);
}

}  // namespace larkspindle::cli::commands::lsp
