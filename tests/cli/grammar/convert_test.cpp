// The conversion's own failures arise only when a parse tree and the record disagree, so these
// build such trees by hand.
#include "cli/grammar/convert.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/grammar/command_table.hpp"

namespace {

using larkspindle::cli::Commands;
using larkspindle::cli::ConversionError;
using larkspindle::cli::convert;
using larkspindle::cli::convert_subcommand;
using Kind = ConversionError::Kind;

// Takes `args` by value, so both the reversal and CLI11's consumption of the vector touch only
// this copy, and callers can list arguments in command-line order.
void parse(CLI::App& app, std::vector<std::string> args) {
  // CLI11's vector overload pops arguments from the back. {"embed", "--force"} must arrive as
  // {"--force", "embed"}, or the flag would be read before its subcommand.
  std::reverse(args.begin(), args.end());
  app.parse(args);
}

TEST(ConvertTest, NoChosenSubcommand) {
  CLI::App app;
  app.add_flag("-v,--verbose");
  // No subcommand is required of this app, so the empty parse succeeds and the error comes from
  // `convert`.
  parse(app, {});
  EXPECT_EQ(convert(app).error(),
            (ConversionError{Kind::missing_subcommand, "a subcommand is required but one was not provided"}));
}

TEST(ConvertTest, SubcommandOutsideTheRecord) {
  CLI::App app;
  // Registering the name lets CLI11 accept it, which leaves the mismatch with `Commands` for the
  // conversion to find.
  app.add_subcommand("frobnicate");
  parse(app, {"frobnicate"});
  EXPECT_EQ(convert_subcommand<Commands>(app).error(),
            (ConversionError{Kind::invalid_subcommand, "the subcommand 'frobnicate' wasn't recognized"}));
}

TEST(ConvertTest, FirstMissingFieldEndsTheConversion) {
  CLI::App app;
  auto* embed = app.add_subcommand("embed");
  // `--force` is the only option declared here, so the lookup of `batch_size` has nothing to find.
  embed->add_flag("--force");
  parse(app, {"embed", "--force"});
  EXPECT_EQ(convert_subcommand<Commands>(app).error(),
            (ConversionError{Kind::missing_required_argument,
                             "the following required argument was not provided: batch_size"}));
}

TEST(ConvertTest, NestedGroupWithoutItsSubcommand) {
  CLI::App app;
  // The outer name matches the record, but this tree has no nested subcommand to choose. Only the
  // kind is compared, not the message.
  app.add_subcommand("template");
  parse(app, {"template"});
  EXPECT_EQ(convert_subcommand<Commands>(app).error().kind, Kind::missing_subcommand);
}

TEST(ConvertTest, RootWithoutTheVerboseFlag) {
  CLI::App app;
  app.add_subcommand("clean");
  parse(app, {"clean"});
  // `convert` also reads the root's own fields, so a recognized subcommand isn't enough.
  EXPECT_EQ(convert(app).error(), (ConversionError{Kind::missing_required_argument,
                                                   "the following required argument was not provided: verbose"}));
}

// The runner dispatches on the variant's index, the help lists the table: both orders must agree.
template <class Variant, std::size_t... I>
std::vector<std::string_view> names_of(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Variant>::command_name...};
}
template <class Variant>
std::vector<std::string_view> names_of() {
  return names_of<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});
}
std::vector<std::string_view> names_in_table(std::string_view group) {
  const auto& root = larkspindle::cli::root_command();
  const auto* spec = &root;
  // An empty group keeps the root. Any other must name one of its subcommands, because the search
  // result is dereferenced at once.
  if (!group.empty()) spec = &*std::ranges::find(root.subcommands, group, &larkspindle::cli::CommandSpec::name);
  std::vector<std::string_view> names;
  for (const auto& sub : spec->subcommands) names.push_back(sub.name);
  return names;
}

TEST(ConvertTest, RecordOrderIsTheGrammarOrder) {
  using namespace larkspindle::cli;
  // Pins the count as well, since the comparison below would still pass if a command vanished from
  // both sides.
  EXPECT_EQ(names_of<Commands>().size(), 26U);
  EXPECT_EQ(names_of<Commands>(), names_in_table(""));
  EXPECT_EQ(names_of<TemplateCommands>(), names_in_table("template"));
  EXPECT_EQ(names_of<ProfileCommands>(), names_in_table("profile"));
  EXPECT_EQ(names_of<LspCommands>(), names_in_table("lsp"));
  EXPECT_EQ(names_of<ContextCommands>(), names_in_table("context"));
}

}  // namespace
