/*
 * Turns the program's arguments into either a command record or a `ParseExit` holding a status and
 * text to print. CLI11 does the parsing and signals help, version and errors by exceptions, each
 * of which is mapped to an exit here. The subcommand reached decides which page or usage line is
 * shown. The help subcommand is answered before the conversion to a record.
 */
#include "cli/grammar/command_line.hpp"

#include <fmt/format.h>

#include <vector>

#include "cli/grammar/convert.hpp"
#include "cli/grammar/parser.hpp"

namespace larkspindle::cli {

namespace {

// Follows the first parsed subcommand at each level until none is left: `template show x` ends at
// `show`, and a line with no subcommand gives the root.
template <class App>  // CLI::App, or const CLI::App
App& deepest_chosen(App& root) {
  App* app = &root;
  while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
  return *app;
}

// CLI11 checks required arguments before leftover words, but a stray word explains more.
std::string parse_error_message(const CLI::App& root, const CLI::Error& error) {
  // `true` also collects the words left over inside subcommands, not just those at the root.
  const auto extras = root.remaining(true);
  if (extras.empty()) return error.what();
  const auto& at = deepest_chosen(root);
  // A plain word where a group expects a subcommand is called one: `template lst` gives
  // "unrecognized subcommand 'lst'", while a leftover starting with '-' is an unexpected argument.
  if (!spec_of(at).subcommands.empty() && !extras.front().starts_with('-')) {
    return fmt::format("unrecognized subcommand '{}'", extras.front());
  }
  return fmt::format("unexpected argument '{}'", extras.front());
}

// Usage errors carry status 2 and put their text in the third field; requested pages carry status
// 0 and use the second.
ParseExit usage_error(const CLI::App& app, std::string_view message) {
  return {2, "",
          fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage_line(app))};
}

std::string page(const CLI::App& app, CLI::AppFormatMode mode) {
  return app.get_formatter()->make_help(&app, app.get_name(), mode);
}

// `... help [COMMAND]...`: the long page of the named command under the group that holds `help`.
ParseExit help_subcommand(CLI::App& help) {
  CLI::App* target = help.get_parent();
  // Each name is looked up under the one before it, so `help template show` steps from the root to
  // `template` to `show`. On an unknown name the usage shown is that of the last group found.
  for (const auto& name : help.get_option("COMMAND")->results()) {
    CLI::App* sub = subcommand_named(*target, name);
    if (sub == nullptr) return usage_error(*target, fmt::format("unrecognized subcommand '{}'", name));
    target = sub;
  }
  return {0, page(*target, CLI::AppFormatMode::All), ""};
}

}  // namespace

ParseOutcome parse_command_line(std::span<const std::string> args) {
  CLI::App app;
  build_parser(app);
  // CLI11 takes the arguments after the program name, last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // After the reversal the program name is the last element, so this drops it; the check covers an
  // empty argument list, where `pop_back` would be undefined.
  if (!reversed.empty()) reversed.pop_back();
  try {
    // The help and version exceptions derive from `CLI::Error`, so their handlers must stay ahead
    // of the general one, which would otherwise report them as usage errors.
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, page(deepest_chosen(app), CLI::AppFormatMode::Normal), ""};
  } catch (const CLI::CallForAllHelp&) {
    return ParseExit{0, page(deepest_chosen(app), CLI::AppFormatMode::All), ""};
  } catch (const CLI::CallForVersion& e) {
    return ParseExit{0, fmt::format("{}\n", e.what()), ""};
  } catch (const CalledBare&) {
    return ParseExit{2, "", page(deepest_chosen(app), CLI::AppFormatMode::Normal)};
  } catch (const CLI::Error& e) {
    return usage_error(deepest_chosen(app), parse_error_message(app, e));
  }
  auto& chosen = deepest_chosen(app);
  // Compares addresses, not names, so only the one specification object returned by
  // `help_command()` matches.
  if (&spec_of(chosen) == &help_command()) return help_subcommand(chosen);
  auto cli = convert(app);
  // Values that parse but cannot be converted are reported with the root's usage line, not the
  // subcommand's.
  if (!cli) return usage_error(app, cli.error().message);
  return std::move(*cli);
}

}  // namespace larkspindle::cli
