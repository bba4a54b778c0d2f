// template and profile, run as the built program: every subcommand against golden texts, and what
// apply and export write, read back by python3-yaml, jq and the validate command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_run.hpp"
#include "cli/commands/golden_run.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;

// Spellings must match the program's exactly, since lookup is case-sensitive: the golden table
// expects "Data_Science" to be missing. Only the export comparison at the end loops over this
// list, so a built-in left out here escapes that check.
const std::vector<std::string> kBuiltIns = {"web_development",  "data_science",         "mobile_development",
                                            "embedded_systems", "enterprise_java",      "python_services",
                                            "game_development", "devops_infrastructure"};

// One command line with its expected exit status. The golden name picks the expected text and also
// labels the row in a failure trace.
struct Case {
  const char* golden;
  std::vector<std::string> args;
  int status;
};

// The rows share one temporary folder and run in table order, so a file written by one apply or
// export is still there for the rows after it. Reordering or inserting rows can therefore change
// what a later command finds.
TEST(TemplateCommandGoldenTest, EverySubcommand) {
  // A refused change still tells its reasons apart by golden text: create with a known base, with
  // an unknown base and with none each have a row, though all of them end with status 1.
  const Case cases[] = {
      {"template_list", {"template", "list"}, 0},
      {"template_list_category", {"template", "list", "-c", "web development"}, 0},
      {"template_list_search_lower", {"template", "list", "--search", "web"}, 0},
      {"template_list_search_capital", {"template", "list", "-s", "Web"}, 0},
      {"template_show", {"template", "show", "data_science"}, 0},
      {"template_show_missing", {"template", "show", "Data_Science"}, 1},
      {"template_apply_default", {"template", "apply", "web_development"}, 0},
      {"template_apply_file", {"template", "apply", "game_development", "-o", "sub/game.yaml"}, 0},
      {"template_apply_missing", {"template", "apply", "nope", "-o", "x.yaml"}, 1},
      {"template_apply_unwritable", {"template", "apply", "web_development", "-o", "no/such/dir.yaml"}, 1},
      {"template_apply_dangerous", {"template", "apply", "web_development", "-o", "../up.yaml"}, 1},
      {"template_analyze", {"template", "analyze", "sub"}, 1},
      {"template_analyze_file", {"template", "analyze", "sub/keep.txt"}, 1},
      {"template_create", {"template", "create", "mine"}, 1},
      {"template_create_based", {"template", "create", "mine", "-b", "python_services"}, 1},
      {"template_create_missing_base", {"template", "create", "mine", "-b", "mine"}, 1},
      {"template_export_default", {"template", "export", "embedded_systems"}, 0},
      {"template_export_file", {"template", "export", "embedded_systems", "-o", "sub/e.json"}, 0},
      {"template_export_missing", {"template", "export", "mine"}, 1},
      {"profile_list", {"profile", "list"}, 0},
      {"profile_show", {"profile", "show", "devops_infrastructure"}, 0},
      {"profile_show_missing", {"profile", "show", "web"}, 1},
      {"profile_create", {"profile", "create", "mine"}, 1},
      {"profile_create_based", {"profile", "create", "mine", "--based-on", "web_development"}, 1},
      {"profile_create_missing_base", {"profile", "create", "mine", "-b", "web"}, 1},
      {"profile_apply_default", {"profile", "apply", "data_science"}, 0},
      {"profile_apply_folder", {"profile", "apply", "data_science", "-o", "sub/"}, 0},
      {"profile_apply_missing", {"profile", "apply", "mine"}, 1},
      {"profile_delete_builtin", {"profile", "delete", "web_development"}, 1},
      {"profile_delete_unknown", {"profile", "delete", "never_there"}, 1},
  };
  const TempDir dir;
  // Writing this empty file also creates "sub", which the rows writing to sub/game.yaml and
  // sub/e.json need as an existing parent. "no/such" is deliberately never created, so its row
  // fails.
  dir.write("sub/keep.txt", "");
  // Symbolic links are resolved here, so the folder handed to expect_golden is the real path even
  // where the temporary directory is reached through a link.
  const std::string folder = fs::canonical(dir.path()).string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    // The checks below are EXPECTs, so one failing row does not hide the results of the rows after
    // it.
    const auto r = run_cli(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    expect_golden(c.golden, r, folder);
  }
}

// Nothing keeps a change to the built-in set, so none is claimed: create and delete fail and the
// next run sees the set as it was.
TEST(TemplateCommandTest, RegistryChangesAreRefusedNotClaimed) {
  const TempDir dir;
  const auto created = run_cli(dir.path(), {"template", "create", "mine"});
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.out, "");
  // A second process does the looking, so a template held only in the first one's memory could not
  // be mistaken for a stored one.
  const auto shown = run_cli(dir.path(), {"template", "show", "mine"});
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.err, kBanner + "❌ Template 'mine' not found\nError: Template not found: mine\n");
  const auto deleted = run_cli(dir.path(), {"profile", "delete", "web_development"});
  EXPECT_EQ(deleted.status, 1);
  EXPECT_EQ(deleted.out, "");
  EXPECT_EQ(run_cli(dir.path(), {"profile", "show", "web_development"}).status, 0);
  // Checked last, so it covers the four runs above: none of them may leave a file in the working
  // directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// apply replaces an existing file; a folder as output means "larkspindle.yaml" inside it.
TEST(TemplateCommandTest, ApplyReplacesAndResolvesFolders) {
  const TempDir dir;
  // The key serves as a marker. Finding it after apply would mean the old text was merged or
  // appended to instead of replaced.
  dir.write("larkspindle.yaml", "old: true\n");
  dir.write("nested/placeholder", "");
  EXPECT_EQ(run_cli(dir.path(), {"profile", "apply", "web_development"}).status, 0);
  EXPECT_EQ(read_file(dir.path() / "larkspindle.yaml").find("old: true"), std::string::npos);
  // "nested" has no trailing slash, unlike "sub/" in the golden table, so the folder has to be
  // recognised from what is on disk.
  const auto r = run_cli(dir.path(), {"template", "apply", "data_science", "--output", "nested"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("✅ Template 'data_science' applied to nested/larkspindle.yaml\n")) << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "nested" / "larkspindle.yaml"));
}

// A write that fails half-way (the file size limit stands in for a full disk) keeps the user's old
// file and leaves no temporary file behind. (architecture-report writes through the same helper;
// its database cannot be opened under so small a limit.)
TEST(TemplateCommandTest, FailedWriteKeepsTheOldFile) {
  const TempDir dir;
  // Four bytes, against a limit of eight: an interrupted write straight into the file would leave
  // up to eight bytes of new text, which differs from this in both length and content.
  const std::string old(4, 'o');
  // Pairs of the file expected to survive and the arguments that try to overwrite it. The export
  // has no -o, so its file name has to be the default one.
  const std::vector<std::pair<std::string, std::vector<std::string>>> writers = {
      {"larkspindle.yaml", {"template", "apply", "web_development", "-o", "larkspindle.yaml"}},
      {"web_development.template.json", {"template", "export", "web_development"}}};
  for (const auto& [file, args] : writers) {
    SCOPED_TRACE(file);
    dir.write(file, old);
    // Exceeding the size limit raises SIGXFSZ, which kills a process by default. An ignored signal
    // stays ignored across exec, so with the trap set first the program gets the error EFBIG (27
    // on Linux) from its write and can report it.
    std::string command = "cd " + shell_quote(dir.path().string()) + " && trap '' XFSZ && prlimit --fsize=8 " +
                          shell_quote(program_path().string());
    for (const auto& arg : args) command += " " + shell_quote(arg);
    const auto r = run_shell(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              kBanner + "Error: Failed to write to " + file + "\n\nCaused by:\n    File too large (os error 27)\n");
    EXPECT_EQ(read_file(dir.path() / file), old);
  }
  // Counting entries finds a leftover temporary file whatever its name: two writers must leave
  // exactly two files.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, writers.size());
}

// Every built-in applied by profile passes validate; the YAML as python3-yaml reads it equals the
// "config" member of the template's export, whose keys come in the fixed order.
TEST(TemplateCommandTest, AppliedYamlValidatesAndMatchesTheExport) {
  const TempDir dir;
  // The rounds share one folder, so larkspindle.yaml is overwritten by the next built-in.
  // Validation and comparison must finish within the same round.
  for (const auto& name : kBuiltIns) {
    SCOPED_TRACE(name);
    const auto applied = run_cli(dir.path(), {"profile", "apply", name});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.out, "✅ Profile '" + name + "' applied to larkspindle.yaml\n");
    const auto valid = run_cli(dir.path(), {"validate", "larkspindle.yaml"});
    EXPECT_EQ(valid.status, 0) << valid.err;
    EXPECT_TRUE(valid.out.ends_with("✅ Configuration is valid\n")) << valid.out;

    ASSERT_EQ(run_cli(dir.path(), {"template", "export", name}).status, 0);
    const auto json = dir.path() / (name + ".template.json");
    // keys_unsorted reports the keys in file order, while jq's plain keys would sort them and hide
    // a change of order.
    const auto keys = run_process({"jq", "-c", "keys_unsorted", json.string()});
    EXPECT_EQ(keys.out,
              R"(["name","description","category","tags","config","extensions","exclude_patterns","use_cases"])"
              "\n");
    // Python compares dictionaries without regard to order, so the second comparison checks the
    // order of the top-level keys separately. The first also catches a string that YAML reads back
    // as another type, such as an unquoted yes turning into a boolean.
    const auto same = run_process({"/usr/bin/python3", "-c",
                                   "import json, sys, yaml\n"
                                   "a = yaml.safe_load(open(sys.argv[1]))\n"
                                   "b = json.load(open(sys.argv[2]))['config']\n"
                                   "print(a == b and list(a) == list(b))\n",
                                   (dir.path() / "larkspindle.yaml").string(), json.string()});
    EXPECT_EQ(same.out, "True\n") << same.err;
  }
}

}  // namespace
}  // namespace larkspindle::testing
