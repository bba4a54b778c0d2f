/*
 * Counts a project's files by extension and prints the result beside the index's totals. The
 * project path and any output path are checked before the scan, so a bad path fails before the
 * folder is walked. The scan yields one map of extension to files, and the chosen report function
 * turns that map and the optional database counts into a single string. That string goes to
 * standard output or to the output file. Missing counts do not fail the command: each format has
 * its own way to show or omit them.
 */
#include "cli/commands/architecture.hpp"

#include <fmt/core.h>
#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/app/paths.hpp"
#include "cli/commands/console.hpp"
#include "core/processing/scanner.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::cli::commands::architecture {

namespace fs = std::filesystem;

namespace {

// The scan puts each file in exactly one group, so the sum of the group sizes is the number of
// files.
std::size_t total_files(const ExtensionGroups& groups) {
  std::size_t total = 0;
  for (const auto& [extension, files] : groups) total += files.size();
  return total;
}

// One line per database count, each label and number set in `line`; `missing` without counts.
void append_counts(std::vector<std::string>& lines, const db::DatabaseStats* counts, std::string_view line,
                   std::string_view missing) {
  // A null `counts` gives the one `missing` line. Otherwise `line` must hold two placeholders,
  // label then number: "- **{}:** {}" with 12 files gives "- **Files indexed:** 12". It is a
  // parameter, not a constant, hence fmt::runtime, and a malformed pattern would throw when it
  // runs instead of failing to compile.
  if (!counts) {
    lines.emplace_back(missing);
    return;
  }
  lines.push_back(fmt::format(fmt::runtime(line), "Files indexed", counts->files));
  lines.push_back(fmt::format(fmt::runtime(line), "Entities", counts->entities));
  lines.push_back(fmt::format(fmt::runtime(line), "Relationships", counts->relationships));
}

std::string text_report(const std::string& project, const ExtensionGroups& groups, const db::DatabaseStats* counts) {
  std::vector<std::string> lines = {fmt::format("Architecture Report for: {}", project), "",
                                    fmt::format("Total files: {}", total_files(groups)), "", "Files by extension:"};
  for (const auto& [extension, files] : groups)
    lines.push_back(fmt::format("  .{}: {} files", extension, files.size()));
  lines.insert(lines.end(), {"", "Database Statistics:"});
  append_counts(lines, counts, "  {}: {}", "  (not available — run `larkspindle scan` first)");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string markdown_report(const std::string& project, const ExtensionGroups& groups,
                            const db::DatabaseStats* counts) {
  std::vector<std::string> lines = {
      fmt::format("# Architecture Report\n\n**Project:** {}\n\n## Overview\n\n- **Total files:** {}", project,
                  total_files(groups)),
      "",
      "## Files by Extension",
      "",
      "| Extension | Count |",
      "|-----------|-------|"};
  for (const auto& [extension, files] : groups) lines.push_back(fmt::format("| .{} | {} |", extension, files.size()));
  lines.insert(lines.end(), {"", "## Database Statistics", ""});
  append_counts(lines, counts, "- **{}:** {}", "*(not available — run `larkspindle scan` first)*");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// nlohmann::json keeps object keys sorted; every text in it is valid UTF-8 (see extension_of and
// path_text), so dump() cannot fail.
std::string json_report(const std::string& project, const ExtensionGroups& groups, const db::DatabaseStats* counts) {
  nlohmann::json extensions = nlohmann::json::object();
  for (const auto& [extension, files] : groups) extensions[extension] = files.size();
  nlohmann::json report = {
      {"extensions", std::move(extensions)}, {"project", project}, {"total_files", total_files(groups)}};
  // Without counts the "database" key is left out altogether, not set to null, so a reader has to
  // test for its presence.
  if (counts) {
    report["database"] = {
        {"entities", counts->entities}, {"files_indexed", counts->files}, {"relationships", counts->relationships}};
  }
  return report.dump();
}

}  // namespace

std::string extension_of(const fs::path& file_name) {
  const std::string& name = file_name.native();
  const auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension. With more dots the last one
  // decides: "a.tar.gz" gives "gz" and ".eslintrc.json" gives "json".
  if (dot == std::string::npos || dot == 0) return "unknown";
  std::string extension = name.substr(dot + 1);
  return utils::is_valid_utf8(extension) ? extension : "unknown";
}

CliResult<ExtensionGroups> group_files(const fs::path& root) {
  // The filter admits everything and hidden files are included, so the totals can be higher than
  // the number of files indexed.
  const processing::FileScanner scanner{.filter = processing::FileFilter::admitting_all(), .hidden = true};
  ExtensionGroups groups;
  for (const auto& file : LS_TRY(lift(scanner.scan(root)))) {
    const fs::path path(file.path);
    groups[extension_of(path.filename())].push_back(file.path);
  }
  return groups;
}

CliResult<void> execute(const std::optional<fs::path>& path, ReportFormat format, const std::optional<fs::path>& output,
                        const db::Database& database) {
  const auto project = LS_TRY(validate_path(default_project_path(path), kExistingDirectory));
  // Only the check matters here; the canonical form is dropped, and the path as typed is used for
  // writing and for the confirmation.
  if (output) LS_TRY(validate_path(*output, kAnyPath));

  const ExtensionGroups groups = LS_TRY(group_files(project));
  const auto stats = database.get_stats();
  // `counts` points into `stats`, which therefore has to live until the report is built.
  const db::DatabaseStats* counts = stats ? &*stats : nullptr;  // none: the report says so

  const std::string shown = path_text(project);
  std::string report;
  switch (format) {
    case ReportFormat::text:
      report = text_report(shown, groups, counts);
      break;
    case ReportFormat::json:
      report = json_report(shown, groups, counts);
      break;
    case ReportFormat::markdown:
      report = markdown_report(shown, groups, counts);
      break;
  }

  if (!output) {
    // The line end is added only for standard output; write_output_file is handed the report
    // without one.
    fmt::print("{}\n", report);
  } else {
    LS_TRY(write_output_file(*output, report));
    fmt::print("✅ Report written to {}\n", output->string());
  }
  std::fflush(stdout);
  return {};
}

}  // namespace larkspindle::cli::commands::architecture
