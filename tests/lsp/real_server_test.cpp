// Real language servers through spawn, handshake, a request and shutdown. Their capabilities
// must equal what a minimal Python client receives, less the members LSP 3.17 does not define.
#include <gtest/gtest.h>

#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/client/server.hpp"
#include "lsp_test_support.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

using larkspindle::testing::TempDir;
using testing::kNodeBin;
using testing::kTestsDir;

struct RealServer {
  std::string name;
  std::string language_id;
  std::filesystem::path program;
  std::vector<std::string> args;
  // When empty, the options are left out for both clients, so that the server sees the same
  // handshake from each.
  std::optional<nlohmann::json> options;
  std::string file_name;
  std::string source;
  // GoogleTest finds this by argument-dependent lookup and prints the server's name instead of the
  // raw bytes of the struct.
  friend void PrintTo(const RealServer& server, std::ostream* out) { *out << server.name; }
};

// What the oracle client receives from the same server on the same root.
nlohmann::json oracle_capabilities(const RealServer& server, const std::filesystem::path& root) {
  // The "--" ends the client's own options, so that a server argument such as --stdio is not read
  // as one of them. The paths and the JSON are wrapped in single quotes and must not contain one.
  std::string command = "/usr/bin/python3 " + (kTestsDir / "minimal_client.py").string() + " '" + root.string() + "'";
  if (server.options) command += " --options '" + server.options->dump() + "'";
  command += " -- '" + server.program.string() + "'";
  for (const auto& arg : server.args) command += " '" + arg + "'";
  const auto result = larkspindle::testing::run_shell(command);
  EXPECT_EQ(result.status, 0) << result.err;
  // The raw answer goes through the same type conversion that the tests compare against, which
  // leaves out members outside the protocol version. Output that is not JSON throws, which
  // GoogleTest reports as a failure.
  return *types::server_capabilities(nlohmann::json::parse(result.out)["capabilities"]);
}

nlohmann::json did_open(const std::string& uri, const std::string& language, const std::string& text) {
  return {{"textDocument", {{"languageId", language}, {"text", text}, {"uri", uri}, {"version", 1}}}};
}

class RealServerTest : public ::testing::TestWithParam<RealServer> {
 protected:
  // GoogleTest builds a new fixture for each test, so each server gets a runtime of its own.
  async::Runtime runtime_;
};

TEST_P(RealServerTest, SpawnHandshakeSymbolsShutdown) {
  const auto& spec = GetParam();
  if (!std::filesystem::exists(spec.program)) GTEST_SKIP() << spec.program << " is not installed";
  TempDir dir;
  const auto file = dir.write(spec.file_name, spec.source);
  LspServerConfig config;
  config.language_id = spec.language_id;
  config.command = spec.program.string();
  config.args = spec.args;
  config.initialization_options = spec.options;

  auto server = runtime_.block_on(LspServer::spawn(config, dir.path()));
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const auto uri = *path_to_uri(file);
  // The document must be opened before the request, which asks for the symbols of this text. A
  // notification has no answer, so only the sending is checked.
  ASSERT_TRUE(
      runtime_.block_on(server->client().notify("textDocument/didOpen", did_open(uri, spec.language_id, spec.source))));
  const nlohmann::json document = {{"textDocument", {{"uri", uri}}}};
  auto symbols = runtime_.block_on(
      request<types::DocumentSymbolResponse>(server->client(), "textDocument/documentSymbol", document));
  ASSERT_TRUE(symbols.has_value()) << symbols.error().message();
  // The outer value tells whether the request worked, the inner one whether the server answered
  // with something other than null.
  ASSERT_TRUE(symbols->has_value());
  // Servers answer with either flat or nested symbols, and both kinds have a name. Children are
  // not visited, so greet must stand at the top level of each source.
  const auto names = std::visit(
      [](const auto& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.name);
        return out;
      },
      (*symbols)->value);
  EXPECT_NE(std::find(names.begin(), names.end(), "greet"), names.end()) << ::testing::PrintToString(names);

  // The capabilities are copied first because shutdown takes the server over by move.
  const auto ours = server->capabilities();
  EXPECT_TRUE(runtime_.block_on(LspServer::shutdown(std::move(*server))));
  // The reference client starts its own server after ours has ended, on the same folder, which
  // lives until the test returns.
  EXPECT_EQ(ours, oracle_capabilities(spec, dir.path()));
}

// The project is an empty temporary folder without a TypeScript package, so the server is told
// where to find one.
const std::filesystem::path kTsServer =
    larkspindle::testing::source_dir() / "third_party/test/node_modules/typescript/lib/tsserver.js";

// The last argument names each instance after its server, as in
// Servers/RealServerTest.SpawnHandshakeSymbolsShutdown/clangd. Names must therefore be unique and
// hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Servers, RealServerTest,
    ::testing::Values(RealServer{"clangd",
                                 "c",
                                 "/usr/bin/clangd",
                                 {},
                                 std::nullopt,
                                 "main.c",
                                 "int greet(int x) { return x + 1; }\nint main(void) { return greet(1); }\n"},
                      RealServer{"pyright",
                                 "python",
                                 kNodeBin / "pyright-langserver",
                                 {"--stdio"},
                                 std::nullopt,
                                 "main.py",
                                 "def greet(name):\n    return 'hi ' + name\n"},
                      RealServer{"typescript",
                                 "typescript",
                                 kNodeBin / "typescript-language-server",
                                 {"--stdio"},
                                 nlohmann::json{{"tsserver", {{"path", kTsServer.string()}}}},
                                 "main.ts",
                                 "export function greet(name: string): string { return 'hi ' + name; }\n"},
                      RealServer{"bash",
                                 "shellscript",
                                 kNodeBin / "bash-language-server",
                                 {"start"},
                                 std::nullopt,
                                 "main.sh",
                                 "greet() {\n  echo \"hi $1\"\n}\ngreet you\n"}),
    [](const auto& info) { return info.param.name; });

// File names that need percent-encoding travel to clangd and back through the URI conversions.
TEST(ClangdUris, EncodedNamesComeBackAsTheirRealPath) {
  if (!std::filesystem::exists("/usr/bin/clangd")) GTEST_SKIP() << "clangd is not installed";
  TempDir dir;
  async::Runtime runtime;
  LspServerConfig config;
  config.language_id = "c";
  config.command = "clangd";
  auto server = runtime.block_on(LspServer::spawn(config, dir.path()));
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const std::string source = "int twice(int x) { return 2 * x; }\nint use(void) { return twice(4); }\n";
  // A space, "#" and "%" have to be written as %20, %23 and %25 in a URI, and é as its two UTF-8
  // bytes. Both files define the same functions, so only the path tells which one answered.
  for (const char* name : {"a b#1%.c", "é.c"}) {
    const auto file = dir.write(name, source);
    const auto uri = *path_to_uri(file);
    ASSERT_TRUE(runtime.block_on(server->client().notify("textDocument/didOpen", did_open(uri, "c", source))));
    const nlohmann::json params = {{"position", {{"character", 24}, {"line", 1}}}, {"textDocument", {{"uri", uri}}}};
    auto definition =
        runtime.block_on(request<types::GotoDefinitionResponse>(server->client(), "textDocument/definition", params));
    ASSERT_TRUE(definition.has_value()) << definition.error().message();
    ASSERT_TRUE(definition->has_value()) << name;
    // get_if gives null when the answer has another shape, and the assertion below then stops the
    // test before it is used.
    const auto* locations = std::get_if<std::vector<types::Location>>(&(*definition)->value);
    ASSERT_TRUE(locations && !locations->empty()) << name;
    // The temporary folder may be reached through a symbolic link, so the path is resolved before
    // comparing.
    EXPECT_EQ(uri_to_path(locations->front().uri), std::filesystem::canonical(file).string());
    EXPECT_EQ(locations->front().range.start.line, 0U);
  }
  EXPECT_TRUE(runtime.block_on(LspServer::shutdown(std::move(*server))));
}

}  // namespace
}  // namespace larkspindle::lsp
