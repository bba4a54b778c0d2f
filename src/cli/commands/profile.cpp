/*
 * Sends each profile subcommand to the template registry code, passing `kWording` along so that
 * the shared functions speak of profiles. The visit picks the branch by the type the variant
 * holds, and the chosen call's result is the command's result; only the list branch builds a
 * registry here and always succeeds.
 */
#include "cli/commands/profile.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <type_traits>

#include "cli/commands/template_registry.hpp"

namespace larkspindle::cli::commands::profile {

namespace {

constexpr template_registry::Wording kWording{"Profile", "profile", true};

}  // namespace

CliResult<void> execute(const ProfileCommands& command) {
  return std::visit(
      [](const auto& args) -> CliResult<void> {
        using C = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<C, profile_commands::List>) {
          const config::ConfigurationTemplates registry;
          template_registry::print_list(
              kWording, "Available Profiles", registry, [](const config::TemplateConfig&) { return true; }, false);
          return {};
        } else if constexpr (std::is_same_v<C, profile_commands::Show>) {
          return template_registry::show(kWording, args.name);
        } else if constexpr (std::is_same_v<C, profile_commands::Create>) {
          return template_registry::create(kWording, args.name, args.based_on);
        } else if constexpr (std::is_same_v<C, profile_commands::Apply>) {
          return template_registry::apply(kWording, args.name, args.output);
        } else {
          // The last branch takes whatever the tests above leave, so this check makes a newly
          // added alternative a compile error instead of a deletion.
          static_assert(std::is_same_v<C, profile_commands::Delete>);
          return template_registry::remove(kWording, args.name);
        }
      },
      command);
}

}  // namespace larkspindle::cli::commands::profile
