/*
 * Runs the template command by visiting the parsed variant and handing its arguments to one
 * handler. Show, apply and create go to the shared `template_registry` functions with this
 * command's wording, while list, analyze and export are handled here. List supplies a filter to
 * the shared printer, and export looks up one template and writes it to a given or derived path.
 * Handlers return their failures, which `execute` passes on unchanged.
 */
#include "cli/commands/templates.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <type_traits>

#include "cli/app/paths.hpp"
#include "cli/commands/console.hpp"
#include "cli/commands/template_registry.hpp"

namespace larkspindle::cli::commands::templates {

namespace fs = std::filesystem;

namespace {

// The last value turns tags off, so `show` prints category and description only.
constexpr template_registry::Wording kWording{"Template", "template", false};

// The sizes are compared first because this form of `std::equal` reads as many characters from `b`
// as `a` has. Only A to Z are folded: 'R' becomes 'R' - 'A' + 'a' = 'r', so "Rust" equals "rUST",
// while bytes of non-ASCII letters must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The category filter ignores ASCII case; the search looks for its text inside the name only.
CliResult<void> list(const template_commands::List& args) {
  const config::ConfigurationTemplates registry;
  template_registry::print_list(
      kWording, "Available Templates", registry,
      [&](const config::TemplateConfig& tmpl) {
        // A filter that was not given lets each template through; when both are given, both must
        // match. An empty search text is found in any name and so excludes nothing.
        return (!args.category || equals_ignoring_ascii_case(tmpl.category, *args.category)) &&
               (!args.search || tmpl.name.find(*args.search) != std::string::npos);
      },
      true);
  return {};
}

// Only checks the folder: nothing inspects a project for a template, so none is claimed analysed.
CliResult<void> analyze(const fs::path& project_path) {
  // A path that is not an existing directory fails here with its own error, so the refusal below
  // is seen only for a real folder.
  const auto project = LS_TRY(validate_path(project_path, kExistingDirectory));
  return std::unexpected(
      CliError(fmt::format("{} was not analysed: templates are not matched to a project; "
                           "`template list` shows them with their categories",
                           project.string())));
}

// The name is resolved before any path is worked out, so an unknown template leaves the disk
// untouched.
CliResult<void> export_one(const std::string& name, const std::optional<fs::path>& output) {
  const config::ConfigurationTemplates registry;
  const config::TemplateConfig* tmpl = registry.get_template(name);
  if (!tmpl) return std::unexpected(CliError(fmt::format("Template '{}' not found", name)));
  fs::path target;
  if (output) {
    LS_TRY(validate_path(*output, kAnyPath));
    target = *output;
  } else {
    // Without an output path the file name is derived from the template's name and is relative,
    // landing in the current directory. Deriving it can fail, and then nothing is written.
    target = LS_TRY(lift(config::template_export_file_name(name)));
  }
  // A failed write returns from here, so the confirmation below is printed only after the export
  // succeeded.
  LS_TRY(reported_write(config::export_template(*tmpl, target), target));
  fmt::print("✅ Template '{}' exported to {}\n", name, target.string());
  std::fflush(stdout);
  return {};
}

}  // namespace

// The branches are chosen at compile time for each alternative of the variant.
CliResult<void> execute(const TemplateCommands& command) {
  return std::visit(
      [](const auto& args) -> CliResult<void> {
        using C = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<C, template_commands::List>) {
          return list(args);
        } else if constexpr (std::is_same_v<C, template_commands::Show>) {
          return template_registry::show(kWording, args.name);
        } else if constexpr (std::is_same_v<C, template_commands::Apply>) {
          return template_registry::apply(kWording, args.name, args.output);
        } else if constexpr (std::is_same_v<C, template_commands::Analyze>) {
          return analyze(args.project_path);
        } else if constexpr (std::is_same_v<C, template_commands::Create>) {
          return template_registry::create(kWording, args.name, args.based_on);
        } else {
          // The last branch is a catch-all, so this check makes a newly added alternative stop the
          // build instead of being treated as an export.
          static_assert(std::is_same_v<C, template_commands::Export>);
          return export_one(args.name, args.output);
        }
      },
      command);
}

}  // namespace larkspindle::cli::commands::templates
