/*
 * Loads small TOML texts through Config::load_from and checks the resulting values, the defaults
 * for absent keys and the wording of errors. It also checks how Config::explicit_config picks a
 * file and how configuration_answer replies to a server's request for settings. Most tests write
 * into their own temporary folder and are independent of each other. The look-up order test also
 * changes the working folder and an environment variable, which are shared by the whole process,
 * and resets both at its end.
 */
#include "lsp/config/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

using larkspindle::testing::TempDir;

// The same file name is written on each call, so one folder can serve a whole table of texts: each
// load sees only the latest one.
LspResult<Config> load_text(const TempDir& dir, std::string_view text) {
  return Config::load_from(dir.write("larkspindle-lsp.toml", text));
}

TEST(ConfigFile, LoadsEveryKeyAndDefaults) {
  TempDir dir;
  // Besides ordinary values, the text holds edge cases that must load: 4294967295 is the largest
  // unsigned 32-bit number, "extension" is an unknown key, the language id appears twice, and a
  // command of two blanks is not treated as empty.
  auto config = load_text(dir, R"(
[workspace]
roots = ["a", "/b"]
position_encoding = "utf8"
heuristics_max_depth = 5

[[lsp_servers]]
language_id = "python"
command = "pyright-langserver"
args = ["--stdio"]
env = { A = "1" }
working_dir = "/srv"
extensions = ["py"]
heuristics = { markers = ["pyproject.toml"], max_depth = 2 }
initialization_options = { nested = { list = [1, 2.5, true] } }
configuration = { python = { analysis = { mode = "basic" } } }
settings = { timeout_seconds = 4294967295, rate_limit_per_minute = 4294967295 }
extension = "misspelt and ignored"

[[lsp_servers]]
language_id = "python"
command = "  "
heuristics = {}
)");
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_EQ(config->workspace.roots, (std::vector<std::filesystem::path>{"a", "/b"}));
  EXPECT_EQ(config->workspace.position_encoding, PositionEncoding::utf8);
  EXPECT_EQ(config->workspace.heuristics_max_depth, 5U);
  ASSERT_EQ(config->lsp_servers.size(), 2U);
  const auto& first = config->lsp_servers[0];
  EXPECT_EQ(first.args, std::vector<std::string>{"--stdio"});
  EXPECT_EQ(first.env.at("A"), "1");
  EXPECT_EQ(first.working_dir, std::filesystem::path("/srv"));
  EXPECT_EQ(first.heuristics->max_depth, 2U);
  // Nested TOML tables and arrays arrive as JSON of the same shape, with integer, fraction and
  // boolean kept as such.
  EXPECT_EQ(*first.initialization_options, nlohmann::json::parse(R"({"nested":{"list":[1,2.5,true]}})"));
  EXPECT_EQ(first.settings.timeout_seconds, 4294967295U);
  // This server gives only the required keys and an empty heuristics table, so what follows are
  // the defaults.
  const auto& second = config->lsp_servers[1];
  EXPECT_EQ(second.settings.timeout_seconds, 30U);
  EXPECT_EQ(second.settings.rate_limit_per_minute, 120U);
  ASSERT_TRUE(second.heuristics.has_value());  // an empty table differs from no heuristics
  EXPECT_TRUE(second.heuristics->markers.empty());
  EXPECT_EQ(second.heuristics->max_depth, 3U);
  EXPECT_FALSE(second.working_dir.has_value());
}

TEST(ConfigFile, MinimalFileDefaults) {
  TempDir dir;
  // The text starts with a UTF-8 byte order mark, which the loader must skip. The hex escape ends
  // at the "l"; a key starting with a digit or a letter from a to f would be read as part of it.
  auto config = load_text(dir, "\xEF\xBB\xBFlsp_servers = []\n[workspace]\n");
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_EQ(config->workspace.roots, std::vector<std::filesystem::path>{"."});
  EXPECT_EQ(config->workspace.heuristics_max_depth, 3U);
  EXPECT_TRUE(config->lsp_servers.empty());
  // An empty list is kept as given; the default "." applies only when the key is absent.
  auto no_roots = load_text(dir, "lsp_servers = []\n[workspace]\nroots = []\n");
  ASSERT_TRUE(no_roots.has_value());
  EXPECT_TRUE(no_roots->workspace.roots.empty());
}

TEST(ConfigFile, Faults) {
  // The text ends inside the server's table, so a line appended to it becomes a key of that
  // server, while another [[lsp_servers]] header starts the next one.
  const std::string server = "[[lsp_servers]]\nlanguage_id = \"c\"\ncommand = \"clangd\"\n";
  // The order of checks matters where a text has several faults. An empty file reports the
  // workspace first, a server's language_id is checked before its command, and servers are checked
  // in file order, so in the last case the first server's empty command wins over the second's
  // empty id. 4294967296 is one more than 32 bits can hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Failed to parse config: missing field `workspace`"},
      {"[workspace]\n", "Failed to parse config: missing field `lsp_servers`"},
      {"workspace = 1\nlsp_servers = []\n", "expected struct WorkspaceConfig"},
      {"lsp_servers = [1]\n[workspace]\n", "expected struct LspServerConfig"},
      {"[workspace]\n" + server + "heuristics = 3\n", "expected struct ServerHeuristics"},
      {"[workspace]\n" + server + "settings = 3\n", "expected struct ServerSettings"},
      {"[workspace]\n" + server + "args = \"x\"\n", "expected a sequence for key `lsp_servers[0].args`"},
      {"lsp_servers = []\n[workspace]\nposition_encoding = \"utf-16\"\n", "unknown variant `utf-16`"},
      {"lsp_servers = []\n[workspace]\nposition_encoding = \"UTF8\"\n", "unknown variant `UTF8`"},
      {"[workspace]\n" + server + "settings = { timeout_seconds = -1 }\n", "timeout_seconds"},
      {"[workspace]\n" + server + "settings = { rate_limit_per_minute = 4294967296 }\n", "rate_limit_per_minute"},
      {"[workspace]\n[[lsp_servers]]\ncommand = \"x\"\n", "missing field `language_id`"},
      {"not toml at all", "Failed to parse config: "},
      {"lsp_servers = []\n[=]\n", "expected bare key starting character or string delimiter, saw '='"},
      {"lsp_servers = []\nx = \u00e9\n", "could not determine value type at line 2 column 5"},
      {"[workspace]\n[[lsp_servers]]\nlanguage_id = \"\"\ncommand = \"\"\n", "Server language_id cannot be empty"},
      {"[workspace]\n" + server + "[[lsp_servers]]\nlanguage_id = \"py\"\ncommand = \"\"\n",
       "Command cannot be empty for py"},
      {"[workspace]\n[[lsp_servers]]\nlanguage_id = \"a\"\ncommand = \"\"\n[[lsp_servers]]\nlanguage_id = \"\"\n"
       "command = \"x\"\n",
       "Command cannot be empty for a"},
  };
  TempDir dir;
  for (const auto& [text, part] : cases) {
    auto config = load_text(dir, text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().kind(), LspError::Kind::Config);
    // Only a part is searched for, since the full messages carry more text, such as a prefix or a
    // position.
    EXPECT_NE(config.error().message().find(part), std::string::npos) << text << " -> " << config.error().message();
  }
}

TEST(ConfigFile, ReadFailuresNameThePathAsPassed) {
  TempDir dir;
  // The bad byte sits in a comment, where it could not affect any value, yet the file is refused.
  // Invalid UTF-8 is reported as a read failure, not as a parse failure.
  const auto bad = dir.write("bad.toml", "lsp_servers = []\n[workspace]\n# \xff\n");
  EXPECT_NE(Config::load_from(bad).error().message().find("Failed to read config from " + bad.string() + ": "),
            std::string::npos);
  // The relative path appears in the message unchanged, not resolved against the working folder.
  EXPECT_EQ(Config::load_from("missing.toml").error().message(),
            "Configuration error: Failed to read config from missing.toml: No such file or directory (os error 2)");
}

TEST(ConfigFile, ExplicitLookupOrder) {
  TempDir dir;
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ::unsetenv("LARKSPINDLE_LSP_CONFIG");
  // An empty optional means that no configuration file was found or named, which is different from
  // one that was found and failed to load.
  EXPECT_FALSE(Config::explicit_config().has_value());
  std::filesystem::create_symlink("nowhere.toml", dir.path() / "larkspindle-lsp.toml");
  EXPECT_FALSE(Config::explicit_config().has_value());  // a dangling link counts as absent
  std::filesystem::remove(dir.path() / "larkspindle-lsp.toml");
  dir.write("larkspindle-lsp.toml", "lsp_servers = []\n[workspace]\n");
  auto found = Config::explicit_config();
  // The outer optional tells whether there is a file to load, the inner result whether loading it
  // worked.
  ASSERT_TRUE(found.has_value() && found->has_value());
  ::setenv("LARKSPINDLE_LSP_CONFIG", "other.toml", 1);
  // A valid file still lies in the working folder, but the variable takes precedence. The missing
  // file it names is an error and does not lead back to the local one.
  auto named = Config::explicit_config();
  ASSERT_TRUE(named.has_value());
  EXPECT_NE(named->error().message().find("Failed to read config from other.toml"), std::string::npos);
  ::setenv("LARKSPINDLE_LSP_CONFIG", "", 1);
  // A variable set to the empty string still counts as set, so the empty path is tried and fails.
  EXPECT_NE(Config::explicit_config()->error().message().find("Failed to read config from : "), std::string::npos);
  ::unsetenv("LARKSPINDLE_LSP_CONFIG");
  std::filesystem::current_path(old_cwd);
}

TEST(ConfigurationAnswer, ValueAtEachItemsSection) {
  const auto configuration = nlohmann::json::parse(R"({"python":{"analysis":{"mode":"basic"}},"top":1})");
  // The reply has one value per item, in the order asked. A dotted section is followed key by key,
  // an unknown one gives null, and an item without a section gets the whole configuration.
  const auto params = nlohmann::json::parse(
      R"({"items":[{"section":"python.analysis"},{"section":"top"},{"section":"missing.key"},{}]})");
  EXPECT_EQ(configuration_answer(configuration, params),
            nlohmann::json::parse(R"([{"mode":"basic"},1,null,{"python":{"analysis":{"mode":"basic"}},"top":1}])"));
  // Without any configuration the reply still needs one entry per item, so that the server can
  // match answers to its questions by position.
  EXPECT_EQ(configuration_answer(std::nullopt, params), nlohmann::json::parse("[null,null,null,null]"));
  // Params without items, or no params at all, give an empty array and not null.
  EXPECT_EQ(configuration_answer(configuration, nlohmann::json::object()), nlohmann::json::array());
  EXPECT_EQ(configuration_answer(configuration, std::nullopt), nlohmann::json::array());
}

}  // namespace
}  // namespace larkspindle::lsp
