// validate, run as the built program on configuration files written by python3-yaml.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_run.hpp"
#include "cli/commands/golden_run.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;

// Writes the Python value `literal` as YAML with Debian's python3-yaml.
void write_yaml(const fs::path& file, const std::string& literal) {
  const auto r =
      run_process({"/usr/bin/python3", "-c",
                   "import sys, yaml\nopen(sys.argv[1], 'w').write(yaml.safe_dump(" + literal + "))\n", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(ValidateCommandGoldenTest, StagesAndStreams) {
  const TempDir dir;
  write_yaml(dir.path() / "valid.yaml", "{'database': {'url': 'sqlite://project.db', 'pool_size': 4}}");
  write_yaml(dir.path() / "warnings.yaml",
             "{'database': {'pool_size': 500}, 'logging': {'level': 'loud'}, 'output': {'format': 'xml'}}");
  write_yaml(dir.path() / "rejected.yaml",
             "{'database': {'url': '', 'pool_size': 0}, 'processing': {'max_file_size': 0},"
             " 'logging': {'level': 'loud', 'file': True}}");
  write_yaml(dir.path() / "wrong_type.yaml", "{'database': {'pool_size': 'many'}}");
  // Misspelt keys are ignored, each named once with the known key nearest to it.
  dir.write("misspelt.yaml", "databse:\n  url: x\ndatabase:\n  urll: y\n  pool_size: 4\ndatabse:\n  url: z\n");
  write_yaml(dir.path() / "not_a_map.yaml", "['database', 'logging']");
  dir.write("broken.yaml", "database:\n  url: [unclosed\n");
  dir.write("two.yaml", "a: 1\n---\nb: 2\n");
  fs::create_directory(dir.path() / "folder.yaml");
  // Values and keys of a mebibyte, each shown cut to 100 characters with its length.
  const std::string huge(1 << 20, 'x');
  dir.write("huge_wrong_type.yaml", "database:\n  pool_size: " + huge + "\n");
  dir.write("huge_values.yaml", "logging:\n  level: " + huge + "\n? " + huge + "\n: 1\n");  // a key that long is explicit

  const struct {
    const char* golden;
    const char* file;
    int status;
  } cases[] = {
      {"validate_valid", "valid.yaml", 0},         {"validate_warnings", "warnings.yaml", 0},
      {"validate_rejected", "rejected.yaml", 1},   {"validate_wrong_type", "wrong_type.yaml", 1},
      {"validate_not_a_map", "not_a_map.yaml", 1}, {"validate_broken", "broken.yaml", 1},
      {"validate_two_documents", "two.yaml", 1},   {"validate_directory", "folder.yaml", 1},
      {"validate_missing", "absent.yaml", 1},      {"validate_misspelt", "misspelt.yaml", 0},
      {"validate_huge_wrong_type", "huge_wrong_type.yaml", 1},
      {"validate_huge_values", "huge_values.yaml", 0},
  };
  const std::string folder = fs::canonical(dir.path()).string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const auto r = run_cli(dir.path(), {"validate", c.file}, "NO_COLOR=1");
    EXPECT_EQ(r.status, c.status) << r.err;
    expect_golden(c.golden, r, folder);
  }
}

}  // namespace
}  // namespace larkspindle::testing
