/*
 * Builds the CLI11 parser from the command table and lays out the help pages from the same table.
 * build_parser sets up the root and registers its commands by name; their arguments, and the
 * commands of a group, are added by a preparse callback once parsing enters them. Help runs the
 * other way: spec_of finds the table entry of a command from its path of names, and the formatter
 * reads that entry and not CLI11's options. Callbacks and validators hold references into the
 * table, so the table must outlive the parser.
 */
#include "cli/grammar/parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "cli/grammar/typed_values.hpp"

namespace larkspindle::cli {

namespace {

// CLI11 lets "--flag=V" through when V equals the flag's declared value; declaring one that nobody
// types makes every "--flag=value" a usage error.
constexpr std::string_view kFlagMark = "\x1f";

constexpr std::string_view kShortHelpText = "Print help (see more with '--help')";
constexpr std::string_view kLongHelpText = "Print help (see a summary with '-h')";
constexpr std::string_view kVersionHelpText = "Print version";

CLI::Option* add_argument(CLI::App& app, const ArgSpec& arg) {
  std::string names = arg.short_name ? fmt::format("-{},{}", arg.short_name, arg.long_name()) : arg.long_name();
  const std::string help(arg.help);
  CLI::Option* opt = nullptr;
  // The expected counts decide how many words an argument may take. A list takes one word per
  // occurrence, so it cannot swallow a following operand, and TakeAll lets occurrences add up
  // where CLI11 would otherwise refuse a repeat. A positional list takes from none to all
  // remaining words.
  switch (arg.kind) {
    case ArgKind::flag:
      opt = app.add_flag(fmt::format("{}{{{}}}", names, kFlagMark), help)->disable_flag_override();
      break;
    case ArgKind::value:
      opt = app.add_option(names, help)->expected(1);
      break;
    case ArgKind::list:
      opt = app.add_option(names, help)
                ->expected(1)
                ->delimiter(',')
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      break;
    case ArgKind::positional:
      opt = app.add_option(arg.value_name(), help)->expected(1);
      break;
    case ArgKind::positional_list:
      opt = app.add_option(arg.value_name(), help)->expected(0, -1)->allow_extra_args()->delimiter(',');
      break;
  }
  opt->type_name(arg.value_name());
  if (arg.required) opt->required();
  // Records the text without adding a result, so the count stays zero and the conversion can tell
  // a default from a typed value.
  if (arg.default_text) opt->default_str(std::string(*arg.default_text));
  if (arg.type != ValueType::none) {
    // Captures the argument by reference, so it has to be an entry of the long-lived table and not
    // a temporary. CLI11 takes an empty return as acceptance and other text as the error message.
    opt->check(CLI::Validator([&arg](std::string& text) { return check_value(arg, text); }, ""));
  }
  return opt;
}

// A help flag stops the parse where it stands, so required arguments cannot fail first.
void add_help_flag(CLI::App& app, std::string_view name, std::string_view help, std::function<void()> request) {
  const std::string description(help);
  app.add_flag(fmt::format("{}{{{}}}", name, kFlagMark), description)
      ->disable_flag_override()
      ->trigger_on_parse()
      ->each([request = std::move(request)](const std::string&) { request(); });
}

void add_help_flags(CLI::App& app) {
  add_help_flag(app, "-h", kShortHelpText, [] { throw CLI::CallForHelp(); });
  add_help_flag(app, "--help", kLongHelpText, [] { throw CLI::CallForAllHelp(); });
}

// The help flags and arguments of one command.
void add_arguments(CLI::App& app, const CommandSpec& spec) {
  add_help_flags(app);
  // Filled anew for each command, so a tag binds only arguments of the same command.
  std::map<std::string_view, std::vector<CLI::Option*>> exclusive;
  for (const auto& arg : spec.args) {
    auto* opt = add_argument(app, arg);
    if (!arg.exclusive.empty()) exclusive[arg.exclusive].push_back(opt);
  }
  // Repeated on each command so that they can be typed at any level; the conversion then merges
  // the levels.
  for (const auto& arg : global_args()) add_argument(app, arg);
  for (auto& [tag, options] : exclusive) {
    for (auto* a : options)
      for (auto* b : options)
        if (a != b) a->excludes(b);
  }
}

// The commands of the group `app`. A command's arguments, and a group's own commands, are made once
// the command line names it (or `help` walks into the group): a run takes one path through the
// grammar, and making every other command took a fifth of a short run.
void add_subcommands(CLI::App& app, const CommandSpec& spec) {
  // The callback keeps a pointer to the child and a reference to the table entry. It runs before
  // the child reads its own words, so the options exist in time. It must run once per child, since
  // CLI11 refuses a second option of the same name.
  const auto add = [&app](const CommandSpec& sub) {
    CLI::App* child = app.add_subcommand(std::string(sub.name), std::string(sub.about));
    if (!sub.subcommands.empty()) child->require_subcommand(1);
    child->preparse_callback([child, &sub](std::size_t remaining) {
      add_arguments(*child, sub);
      if (sub.subcommands.empty()) return;
      add_subcommands(*child, sub);
      // The count covers the words after the group's name: "template" alone gives 0 and throws,
      // "template list" gives 1 and goes on. Throwing here comes before CLI11's own complaint
      // about a missing subcommand.
      if (remaining == 0) throw CalledBare();
    });
  };
  for (const auto& sub : spec.subcommands) add(sub);
  add(help_command());
}

// Names from the root down to `app`.
std::vector<std::string> command_path(const CLI::App& app) {
  // Collected from the leaf upwards through the parents, then reversed.
  std::vector<std::string> names;
  for (const CLI::App* at = &app; at != nullptr; at = at->get_parent()) names.push_back(at->get_name());
  std::ranges::reverse(names);
  return names;
}

struct Row {
  std::string left;
  std::string help;                     // one line
  std::vector<std::string> long_lines;  // the long form, one entry per line
};

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    // Skipping empty parts avoids stray separators: an empty help followed by "[default: 10]"
    // gives just "[default: 10]".
    if (p.empty()) continue;
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// Inner blank lines survive and a final newline adds none: "a\n\nb" gives "a", "", "b", while
// "a\n" gives only "a". Empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Row argument_row(const ArgSpec& arg) {
  Row row;
  if (arg.kind == ArgKind::positional) {
    row.left = arg.required ? fmt::format("<{}>", arg.value_name()) : fmt::format("[{}]", arg.value_name());
  } else if (arg.kind == ArgKind::positional_list) {
    row.left = fmt::format("[{}]...", arg.value_name());
  } else {
    // The four spaces stand in for "-x, ", so long names line up whether or not there is a short
    // form.
    row.left = arg.short_name ? fmt::format("-{}, {}", arg.short_name, arg.long_name()) : "    " + arg.long_name();
    if (arg.kind != ArgKind::flag) row.left += fmt::format(" <{}>", arg.value_name());
  }
  std::vector<std::string> names;
  for (const auto& v : arg.values) names.emplace_back(v.name);
  const std::string fallback = arg.default_text ? fmt::format("[default: {}]", *arg.default_text) : "";
  row.help = join(
      {std::string(arg.help), fallback, names.empty() ? "" : fmt::format("[possible values: {}]", join(names, ", "))},
      " ");
  row.long_lines = split_lines(arg.long_help.empty() ? arg.help : arg.long_help);
  if (!arg.values.empty()) {
    row.long_lines.insert(row.long_lines.end(), {"", "Possible values:"});
    // One more than the longest name leaves room for the colon. With names of 4 and 7 letters the
    // field is 8 wide, so the shorter one gets three spaces of padding and the help texts align.
    std::size_t width = 0;
    for (const auto& v : arg.values) width = std::max(width, v.name.size());
    for (const auto& v : arg.values)
      row.long_lines.push_back(fmt::format("- {:<{}} {}", fmt::format("{}:", v.name), width + 1, v.help));
  }
  if (!fallback.empty()) {
    // A blank line sets the default apart, but only if something precedes it.
    if (!row.long_lines.empty()) row.long_lines.emplace_back();
    row.long_lines.push_back(fallback);
  }
  return row;
}

Row fixed_row(std::string left, std::string_view help) {
  return {std::move(left), std::string(help), {std::string(help)}};
}

std::string section(std::string_view title, const std::vector<Row>& rows, bool long_form) {
  // No rows means no heading either, so callers can pass empty groups.
  if (rows.empty()) return {};
  std::string out = fmt::format("\n{}:\n", title);
  if (long_form) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) out += "\n";
      out += "  " + rows[i].left + "\n";
      // Blank lines get no indent, which keeps trailing spaces out of the page.
      for (const auto& line : rows[i].long_lines) out += line.empty() ? "\n" : "          " + line + "\n";
    }
    return out;
  }
  // The short form aligns the help column to the widest left part; a row without help is printed
  // unpadded.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.left.size());
  for (const auto& row : rows) {
    out +=
        row.help.empty() ? fmt::format("  {}\n", row.left) : fmt::format("  {:<{}}  {}\n", row.left, width, row.help);
  }
  return out;
}

}  // namespace

void build_parser(CLI::App& app) {
  const auto& root = root_command();
  app.name(std::string(root.name));
  app.description(std::string(root.about));
  // Has to come before add_arguments, because CLI11's built-in help flag already occupies both
  // names.
  app.set_help_flag();  // replaced by the two flags of add_help_flags, inherited by nothing
  // Set before any command is added, since a CLI11 subcommand copies its parent's formatter when
  // it is created.
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("-V,--version", std::string(kVersionText), std::string(kVersionHelpText))->trigger_on_parse();
  add_arguments(app, root);
  app.require_subcommand(1);
  add_subcommands(app, root);
  // The root gets the same treatment as a group: called with no words at all, it throws before
  // CLI11 can report a missing subcommand.
  app.preparse_callback([](std::size_t remaining) {
    if (remaining == 0) throw CalledBare();
  });
}

CLI::App* subcommand_named(CLI::App& group, std::string_view name) {
  const auto all = [](const CLI::App*) { return true; };
  // The filter makes CLI11 list all commands, not just parsed ones. The group is filled only if it
  // is still empty, so one that parsing has already entered is not filled twice.
  if (group.get_subcommands(all).empty() && !spec_of(group).subcommands.empty()) add_subcommands(group, spec_of(group));
  const auto named = group.get_subcommands([&](const CLI::App* sub) { return sub->get_name() == name; });
  return named.empty() ? nullptr : named.front();
}

const CommandSpec& spec_of(const CLI::App& app) {
  const auto path = command_path(app);
  const CommandSpec* spec = &root_command();
  // Starts at 1 because the first name is the root itself. A name absent from the table resolves
  // to the help entry, which is how the generated `help` commands are found.
  for (std::size_t i = 1; i < path.size(); ++i) {
    const auto it = std::ranges::find(spec->subcommands, path[i], &CommandSpec::name);
    spec = it != spec->subcommands.end() ? &*it : &help_command();
  }
  return *spec;
}

std::string usage_line(const CLI::App& app) {
  const auto& spec = spec_of(app);
  std::vector<std::string> parts = command_path(app);
  parts.emplace_back("[OPTIONS]");
  // Required options come before the operands, whatever their order in the table; optional ones
  // are covered by "[OPTIONS]".
  for (const auto& arg : spec.args) {
    if (arg.required && !arg.is_positional())
      parts.push_back(fmt::format("{} <{}>", arg.long_name(), arg.value_name()));
  }
  for (const auto& arg : spec.args) {
    if (arg.is_positional()) parts.push_back(argument_row(arg).left);
  }
  if (!spec.subcommands.empty()) parts.emplace_back("<COMMAND>");
  return join(parts, " ");
}

// Ignores the name passed in and takes the path from the command itself. The long page falls back
// to the short description when there is no long one.
std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const {
  const bool long_form = mode == CLI::AppFormatMode::All;
  const auto& spec = spec_of(*app);
  std::string out = fmt::format("{}\n\nUsage: {}\n",
                                long_form && !spec.long_about.empty() ? spec.long_about : spec.about, usage_line(*app));

  std::vector<Row> commands;
  for (const auto& sub : spec.subcommands) commands.push_back(fixed_row(std::string(sub.name), sub.about));
  // `help` is no entry of the subcommand list, so its row is added by hand, matching the command
  // that add_subcommands adds.
  if (!spec.subcommands.empty()) commands.push_back(fixed_row(std::string(help_command().name), help_command().about));
  // Always in the short form, even on the long page.
  out += section("Commands", commands, false);

  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const auto& arg : spec.args) {
    if (arg.hidden) continue;
    (arg.is_positional() ? positionals : options).push_back(argument_row(arg));
  }
  for (const auto& arg : global_args()) options.push_back(argument_row(arg));
  options.push_back(fixed_row("-h, --help", long_form ? kLongHelpText : kShortHelpText));
  // Only the root has a parent of null, and only there does build_parser declare the version flag.
  if (app->get_parent() == nullptr) options.push_back(fixed_row("-V, --version", kVersionHelpText));
  out += section("Arguments", positionals, long_form);
  out += section("Options", options, long_form);
  return out;
}

}  // namespace larkspindle::cli
