// What the template and profile commands share: both present the built-in configuration templates,
// each over a fresh registry per command (nothing added or removed outlives the command), with
// their own nouns in the messages.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/app/cli_error.hpp"
#include "core/config/profiles.hpp"

namespace larkspindle::cli::commands::template_registry {

struct Wording {
  std::string_view noun;   // "Template": in titles and confirmations
  std::string_view lower;  // "template": inside sentences
  bool show_tags;          // whether `show` lists the tags
};

// The title block, then the list's entries or "\nNo {lower}s found.\n".
void print_list(const Wording& wording, std::string_view title, const config::ConfigurationTemplates& registry,
                const std::function<bool(const config::TemplateConfig&)>& keep, bool with_description);

// The template's title, category, description (and tags); an unknown name goes to standard error.
CliResult<void> show(const Wording& wording, const std::string& name);

// Fails: the registry is the built-in set, held for one command, so a template added to it would
// be gone when the command ends. A missing `based_on` is named first.
CliResult<void> create(const Wording& wording, const std::string& name, const std::optional<std::string>& based_on);

// Fails for the same reason: an unknown name as not found, a built-in one as not removable.
CliResult<void> remove(const Wording& wording, const std::string& name);

// Writes the template's configuration as YAML to `output`, or to "larkspindle.yaml" inside it
// when `output` names a directory; the old file is replaced only by a complete new one.
CliResult<void> apply(const Wording& wording, const std::string& name, const std::filesystem::path& output);

}  // namespace larkspindle::cli::commands::template_registry
