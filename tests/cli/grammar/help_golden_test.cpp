// The help pages of the root and of all 26 subcommands, short and long, against golden texts.
// `make goldens` rewrites the golden files after an intended change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/grammar/command_line.hpp"
#include "cli/grammar/command_table.hpp"
#include "support/golden.hpp"

namespace {

namespace fs = std::filesystem;

struct Page {
  std::vector<std::string> args;
  fs::path golden;
};

std::vector<Page> pages() {
  std::vector<Page> out;
  std::vector<std::string> commands{""};
  for (const auto& sub : larkspindle::cli::root_command().subcommands) commands.emplace_back(sub.name);
  for (const auto& command : commands) {
    const std::string stem = command.empty() ? "larkspindle" : command;
    for (const auto& [form, suffix] : {std::pair{"-h", "short"}, std::pair{"--help", "long"}}) {
      Page page{{}, larkspindle::testing::fixtures_dir() / "cli" / "help" / (stem + "." + suffix + ".txt")};
      if (!command.empty()) page.args.push_back(command);
      page.args.emplace_back(form);
      out.push_back(std::move(page));
    }
  }
  return out;
}

TEST(HelpGoldenTest, EveryCommandShortAndLong) {
  const auto all = pages();
  ASSERT_EQ(all.size(), 54U);
  for (const auto& page : all) {
    SCOPED_TRACE(page.golden.filename().string());
    std::vector<std::string> argv{larkspindle::testing::program_path().string()};
    argv.insert(argv.end(), page.args.begin(), page.args.end());
    const auto r = larkspindle::testing::run_process(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    larkspindle::testing::expect_golden(page.golden, r.out);
  }
}

// `help NAME` shows the long page, the same text as `NAME --help`, for the root's commands and the
// groups' commands alike.
TEST(HelpGoldenTest, HelpSubcommandShowsTheLongPage) {
  using larkspindle::cli::ParseExit;
  const auto outcome = [](std::vector<std::string> args) {
    args.insert(args.begin(), "larkspindle");
    return std::get<ParseExit>(larkspindle::cli::parse_command_line(args));
  };
  for (const auto& sub : larkspindle::cli::root_command().subcommands) {
    const std::string name(sub.name);
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome({"help", name}), outcome({name, "--help"}));
    for (const auto& leaf : sub.subcommands) {
      const std::string leaf_name(leaf.name);
      SCOPED_TRACE(leaf_name);
      const auto via_flag = outcome({name, leaf_name, "--help"});
      EXPECT_EQ(via_flag.status, 0);
      EXPECT_EQ(outcome({"help", name, leaf_name}), via_flag);
      EXPECT_EQ(outcome({name, "help", leaf_name}), via_flag);
    }
  }
}

}  // namespace
