// The conversion's own failures arise only when a parse tree and the record disagree, so these
// build such trees by hand.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/grammar/convert.hpp"

namespace {

using larkspindle::cli::Commands;
using larkspindle::cli::ConversionError;
using larkspindle::cli::convert;
using larkspindle::cli::convert_subcommand;
using Kind = ConversionError::Kind;

void parse(CLI::App& app, std::vector<std::string> args) {
  std::reverse(args.begin(), args.end());
  app.parse(args);
}

TEST(ConvertTest, NoChosenSubcommand) {
  CLI::App app;
  app.add_flag("-v,--verbose");
  parse(app, {});
  EXPECT_EQ(convert(app).error(),
            (ConversionError{Kind::missing_subcommand, "a subcommand is required but one was not provided"}));
}

TEST(ConvertTest, SubcommandOutsideTheRecord) {
  CLI::App app;
  app.add_subcommand("frobnicate");
  parse(app, {"frobnicate"});
  EXPECT_EQ(convert_subcommand<Commands>(app).error(),
            (ConversionError{Kind::invalid_subcommand, "the subcommand 'frobnicate' wasn't recognized"}));
}

TEST(ConvertTest, FirstMissingFieldEndsTheConversion) {
  CLI::App app;
  auto* embed = app.add_subcommand("embed");
  embed->add_flag("--force");
  parse(app, {"embed", "--force"});
  EXPECT_EQ(convert_subcommand<Commands>(app).error(),
            (ConversionError{Kind::missing_required_argument,
                             "the following required argument was not provided: batch_size"}));
}

TEST(ConvertTest, NestedGroupWithoutItsSubcommand) {
  CLI::App app;
  app.add_subcommand("template");
  parse(app, {"template"});
  EXPECT_EQ(convert_subcommand<Commands>(app).error().kind, Kind::missing_subcommand);
}

TEST(ConvertTest, RootWithoutTheVerboseFlag) {
  CLI::App app;
  app.add_subcommand("clean");
  parse(app, {"clean"});
  EXPECT_EQ(convert(app).error(), (ConversionError{Kind::missing_required_argument,
                                                   "the following required argument was not provided: verbose"}));
}

}  // namespace
