/*
 * Carries out the list, show, create, remove and apply actions on configuration templates, taking
 * the nouns for its messages from a `Wording`. Apart from `print_list`, which is handed a registry
 * by its caller, each function builds its own and looks the name up there. Create and remove check
 * their names and then fail in every case, so `apply` is the one action that writes a file.
 * Failures come back as a `CliError` for the caller to report.
 */
#include "cli/commands/template_registry.hpp"

#include <fmt/core.h>
#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <vector>

#include "cli/app/paths.hpp"
#include "cli/commands/console.hpp"

namespace larkspindle::cli::commands::template_registry {

namespace fs = std::filesystem;

// Builds the whole text before printing it once. `keep` decides entry by entry, and the "none
// found" line depends on what passed the filter, not on whether the registry is empty.
void print_list(const Wording& wording, std::string_view title, const config::ConfigurationTemplates& registry,
                const std::function<bool(const config::TemplateConfig&)>& keep, bool with_description) {
  std::string out = title_block(title);
  bool any = false;
  for (const std::string* name : registry.list_templates()) {
    // The lookup result is dereferenced unchecked because the name was just taken from this same
    // registry's list.
    const config::TemplateConfig& tmpl = *registry.get_template(*name);
    if (!keep(tmpl)) continue;
    any = true;
    out += fmt::format("\n• {}\n  Category: {}\n", tmpl.name, tmpl.category);
    if (with_description) out += fmt::format("  Description: {}\n", tmpl.description);
  }
  // The plural is made by adding "s", so `wording.lower` must be a noun that allows it: "template"
  // gives "No templates found."
  if (!any) out += fmt::format("\nNo {}s found.\n", wording.lower);
  fmt::print("{}", out);
  std::fflush(stdout);
}

CliResult<void> show(const Wording& wording, const std::string& name) {
  const config::ConfigurationTemplates registry;
  const config::TemplateConfig* tmpl = registry.get_template(name);
  if (!tmpl) {
    // An unknown name is both printed here and returned as an error, so the command still fails.
    fmt::print(stderr, "❌ {} '{}' not found\n", wording.noun, name);
    return std::unexpected(CliError(fmt::format("{} not found: {}", wording.noun, name)));
  }
  std::string out = title_block(fmt::format("{}: {}", wording.noun, name));
  out += fmt::format("Category: {}\nDescription: {}\n", tmpl->category, tmpl->description);
  if (wording.show_tags) {
    std::vector<std::string> quoted;
    // Each tag is quoted before joining, which keeps a tag containing a comma distinguishable from
    // two tags.
    for (const auto& tag : tmpl->tags) quoted.push_back(debug_quote(tag));
    out += fmt::format("Tags: [{}]\n", fmt::join(quoted, ", "));
  }
  fmt::print("{}", out);
  std::fflush(stdout);
  return {};
}

CliResult<void> create(const Wording& wording, const std::string& name, const std::optional<std::string>& based_on) {
  const config::ConfigurationTemplates registry;
  // A base that does not exist is reported ahead of the general refusal, so a mistyped name is not
  // hidden by it.
  if (based_on && !registry.get_template(*based_on))
    return std::unexpected(CliError(fmt::format("Base {} '{}' not found", wording.lower, *based_on)));
  // The set is built into the program and nothing outside it is read: a new one would be gone
  // when the command ends, so none is claimed made.
  return std::unexpected(
      CliError(fmt::format("{} '{}' was not created: the {}s are the built-in set, which has no "
                           "place to keep a new one; `{} apply` writes a configuration to edit",
                           wording.noun, name, wording.lower, wording.lower)));
}

CliResult<void> remove(const Wording& wording, const std::string& name) {
  const config::ConfigurationTemplates registry;
  if (!registry.get_template(name))
    return std::unexpected(CliError(fmt::format("{} not found: {}", wording.noun, name)));
  return std::unexpected(CliError(
      fmt::format("{} '{}' was not deleted: the built-in {}s cannot be removed", wording.noun, name, wording.lower)));
}

CliResult<void> apply(const Wording& wording, const std::string& name, const fs::path& output) {
  // Checked before the template is looked up, so a bad path is reported first even when the name
  // is unknown too. The returned path is not used; the write below goes to `output` as given.
  LS_TRY(validate_path(output, kAnyPath));
  const config::ConfigurationTemplates registry;
  const auto config = registry.apply_template(name);
  if (!config) return std::unexpected(CliError(fmt::format("Failed to apply {} '{}'", wording.lower, name)));
  const auto yaml = config->to_yaml();
  if (!yaml) return std::unexpected(CliError(yaml.error().message));

  // The default output "." and any other folder mean the configuration file's usual name inside it.
  std::error_code ec;
  // The `error_code` overload does not throw, and a path that does not exist yet counts as no
  // directory. So an existing folder `conf` gives `conf/larkspindle.yaml`, while a new `my.yaml`
  // is taken as the file itself.
  const fs::path target = fs::is_directory(output, ec) ? output / "larkspindle.yaml" : output;
  LS_TRY(write_output_file(target, *yaml));
  fmt::print("✅ {} '{}' applied to {}\n", wording.noun, name, target.string());
  std::fflush(stdout);
  return {};
}

}  // namespace larkspindle::cli::commands::template_registry
