/*
 * Checks the server catalogue from its embedded JSON text to the parsed registry, and the compiled
 * tables that sit beside it. The embedded text is read by jq, by the JSON library and by the
 * catalogue's own reader, so a mistake in one shows against the others. Small changed documents
 * then pin down what the reader accepts and the wording of its errors. The last tests cover the
 * placeholder for a server's folder and the choice of the install root. A change to the catalogue
 * usually means changing the counts and values here too.
 */
#include "lsp/manager/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "lsp/manager/discovery_support.hpp"
#include "lsp/manager/server_tables.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

using larkspindle::testing::run_shell;
using larkspindle::testing::TempDir;
using registry::parse_catalogue;
using registry::ServerRegistry;

TEST(Catalogue, EmbeddedDocumentHasItsSizeAndParsesWithJq) {
  const auto document = registry::embedded_catalogue();
  // The exact length catches a text that was cut short or altered while being embedded, and must
  // be updated with each edit that changes its size.
  EXPECT_EQ(document.size(), 15197U);
  EXPECT_TRUE(document.ends_with("}\n"));
  TempDir dir;
  const auto file = dir.write("catalogue.json", document);
  // jq is a separate parser, so these counts do not depend on the reader under test.
  const auto counts = run_shell("jq -r '[(.servers|length),(.packs|length)]|@tsv' " + file.string());
  ASSERT_EQ(counts.status, 0) << counts.err;
  EXPECT_EQ(counts.out, "21\t7\n");
  // The ids in document order are the catalogue order the resolver iterates.
  const auto ids = run_shell("jq -r '.servers|keys_unsorted|join(\",\")' " + file.string());
  // keys_unsorted keeps the order of the document, where keys would sort the ids and hide a
  // difference. The loop joins the compiled ids with commas into the same form.
  std::string expected;
  for (const auto id : kCatalogueServerIds) expected += (expected.empty() ? "" : ",") + std::string(id);
  EXPECT_EQ(ids.out, expected + "\n");
}

// Values must arrive unchanged and absent ones must stay absent. For requirements this gives three
// states: no list for clangd, an empty list for dart-ls and a filled one for phpactor.
TEST(Catalogue, LoadKeepsTheEntriesAsWritten) {
  auto loaded = ServerRegistry::load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  const auto& servers = loaded->servers;
  ASSERT_EQ(servers.size(), 21U);
  ASSERT_EQ(loaded->packs.size(), 7U);
  EXPECT_FALSE(servers.at("rust-analyzer").requires_.has_value());
  EXPECT_FALSE(servers.at("clangd").requires_.has_value());
  ASSERT_TRUE(servers.at("dart-ls").requires_.has_value());
  EXPECT_TRUE(servers.at("dart-ls").requires_->empty());
  EXPECT_EQ(servers.at("phpactor").requires_, std::vector<std::string>{"php"});
  const auto& gopls = servers.at("gopls");
  EXPECT_EQ(gopls.source.type, registry::SourceType::GoInstall);
  // For gopls "latest" is part of the package name and the version field stays empty, while
  // phpactor below has it as its version.
  EXPECT_TRUE(gopls.source.package->ends_with("@latest"));
  EXPECT_FALSE(gopls.source.version);
  EXPECT_TRUE(gopls.env.empty());
  EXPECT_FALSE(gopls.initialization_options);
  EXPECT_FALSE(gopls.timeout_seconds);
  const auto& sourcekit = servers.at("sourcekit-lsp");
  EXPECT_EQ(sourcekit.source.type, registry::SourceType::System);
  EXPECT_EQ(sourcekit.size_mb, 0U);
  EXPECT_FALSE(sourcekit.source.repo || sourcekit.source.package || sourcekit.source.url);
  const auto& phpactor = servers.at("phpactor").source;
  EXPECT_EQ(phpactor.version, "latest");
  EXPECT_FALSE(phpactor.asset_pattern);
  // Loading leaves placeholders such as {timestamp} and {server_dir} in place; filling them in is
  // a later step.
  EXPECT_NE(servers.at("jdtls").source.url->find("{timestamp}"), std::string::npos);
  EXPECT_EQ(servers.at("jdtls").timeout_seconds, 120U);
  EXPECT_EQ(servers.at("ruby-lsp").env.at("GEM_HOME"), "{server_dir}");
  EXPECT_EQ(servers.at("clangd").args, std::vector<std::string>{"--resource-dir={server_dir}/resource-dir"});
  EXPECT_EQ(servers.at("fsautocomplete").initialization_options, nlohmann::json({{"AutomaticWorkspaceInit", true}}));
  const auto& web = loaded->packs.at("web-dev");
  EXPECT_EQ(web.servers.size(), 5U);
  EXPECT_EQ(web.size_mb, 100U);
  EXPECT_EQ(loaded->packs.at("functional").size_mb, 600U);
}

// The compiled tables repeat the document's skipped "extensions" and "heuristics": they must agree.
TEST(Catalogue, CompiledTablesAgreeWithTheDocument) {
  const auto document = nlohmann::json::parse(registry::embedded_catalogue());
  // The walk starts from the compiled ids, and at() throws if the document lacks one of them.
  for (const auto id : kCatalogueServerIds) {
    SCOPED_TRACE(std::string(id));
    const auto& entry = document.at("servers").at(std::string(id));
    EXPECT_EQ(generated_registry::extensions(id), entry.at("extensions").get<std::vector<std::string>>());
    const auto heuristics = generated_registry::heuristics(id);
    // Both sides must agree on whether there are heuristics at all before the contents are
    // compared.
    ASSERT_EQ(heuristics.has_value(), entry.contains("heuristics"));
    if (heuristics) {
      EXPECT_EQ(heuristics->markers, entry.at("heuristics").at("markers").get<std::vector<std::string>>());
      EXPECT_EQ(heuristics->max_depth, entry.at("heuristics").at("max_depth").get<std::uint64_t>());
    }
  }
  EXPECT_EQ(generated_registry::language_id("clangd"), "cpp");
  EXPECT_EQ(generated_registry::language_id("typescript-language-server"), "typescript");
  // Lookups need the exact server id: another case, a trailing space, a language name or an empty
  // text finds nothing.
  for (const auto* other : {"Clangd", "clangd ", "typescript", ""}) {
    EXPECT_FALSE(generated_registry::language_id(other));
    EXPECT_FALSE(generated_registry::extensions(other));
    EXPECT_FALSE(generated_registry::heuristics(other));
  }
}

// A small valid document, changed by each case.
nlohmann::ordered_json small_document() {
  // The pack names a server that is not in the document, and the reader accepts this, so it does
  // not check such references. Each caller gets its own copy and may change it freely.
  return nlohmann::ordered_json::parse(R"({
    "servers": {"x": {"id": "x", "name": "X", "languages": ["x"], "source": {"type": "npm", "package": "x"},
                      "size_mb": 1, "bin_path": "bin/x", "license": "MIT"}},
    "packs": {"p": {"name": "P", "description": "d", "servers": ["missing-id"], "size_mb": 2}}
  })");
}

// Unknown keys are tried at each level (document, server, source and pack), so a newer catalogue
// with extra keys can still be read.
TEST(Catalogue, ReaderAcceptsUnknownKeysAndPip) {
  auto doc = small_document();
  doc["extra"] = 1;
  doc["servers"]["x"]["future"] = {1, 2};
  doc["servers"]["x"]["source"]["type"] = "pip";
  doc["servers"]["x"]["source"]["mirror"] = "m";
  doc["packs"]["p"]["colour"] = "red";
  auto parsed = parse_catalogue(doc.dump());
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& x = parsed->servers.at("x");
  EXPECT_EQ(x.source.type, registry::SourceType::Pip);
  EXPECT_TRUE(x.args.empty());
  EXPECT_FALSE(x.requires_);
  EXPECT_EQ(parsed->packs.at("p").servers, std::vector<std::string>{"missing-id"});

  // Free JSON given as null is kept as given, not taken for absent.
  doc["servers"]["x"]["initialization_options"] = nullptr;
  // This assignment replaces the registry that x refers to, so x must not be used from here on and
  // the server is looked up again.
  parsed = parse_catalogue(doc.dump());
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(parsed->servers.at("x").initialization_options);
  EXPECT_TRUE(parsed->servers.at("x").initialization_options->is_null());
}

TEST(Catalogue, ReaderRefusesBrokenDocumentsWithItsTexts) {
  const std::string variants =
      "expected one of `github-release`, `npm`, `pip`, `go-install`, `dotnet-tool`, `gem`, `coursier`, `download`, "
      "`system`";
  struct Case {
    std::string document;
    std::string error;  // the start of the reader's text
  };
  // Each call starts from a new small document, so a case contains its own change and no other.
  // The parameter is generic because the callers pass lambdas of different types.
  auto changed = [](auto change) {
    auto doc = small_document();
    change(doc);
    return doc.dump();
  };
  // The texts separate a wrong type from a wrong value: -1 and 4294967296, which is 2^32 and one
  // above the largest u32, are invalid values, while 1.5 is an invalid type. Type names must match
  // exactly, so "NPM" and "go_install" are refused.
  const std::vector<Case> cases{
      {R"({"packs": {}})", "missing field `servers`"},
      {R"({"servers": {}})", "missing field `packs`"},
      {R"({"servers": {}, "packs": {}, "servers": {}})", "duplicate field `servers`"},
      {changed([](auto& d) { d["servers"]["x"].erase("id"); }), "missing field `id`"},
      {changed([](auto& d) { d["servers"]["x"].erase("license"); }), "missing field `license`"},
      {changed([](auto& d) { d["servers"]["x"]["source"].erase("type"); }), "missing field `type`"},
      {changed([](auto& d) { d["packs"]["p"].erase("size_mb"); }), "missing field `size_mb`"},
      {changed([](auto& d) { d["servers"]["x"]["source"]["type"] = "NPM"; }), "unknown variant `NPM`, " + variants},
      {changed([](auto& d) { d["servers"]["x"]["source"]["type"] = "go_install"; }),
       "unknown variant `go_install`, " + variants},
      {changed([](auto& d) { d["servers"]["x"]["source"]["type"] = 3; }),
       "invalid type: integer `3`, expected variant identifier"},
      {changed([](auto& d) { d["servers"]["x"]["name"] = 5; }), "invalid type: integer `5`, expected a string"},
      {changed([](auto& d) { d["servers"]["x"]["size_mb"] = -1; }), "invalid value: integer `-1`, expected u32"},
      {changed([](auto& d) { d["servers"]["x"]["size_mb"] = 4294967296ULL; }),
       "invalid value: integer `4294967296`, expected u32"},
      {changed([](auto& d) { d["servers"]["x"]["size_mb"] = 1.5; }),
       "invalid type: floating point `1.5`, expected u32"},
      {changed([](auto& d) { d["servers"]["x"] = 1; }), "invalid type: integer `1`, expected struct ServerInfo"},
      {changed([](auto& d) { d["servers"]["x"]["source"] = "npm"; }),
       "invalid type: string \"npm\", expected struct SourceInfo"},
      {changed([](auto& d) { d["packs"]["p"] = nullptr; }), "invalid type: null, expected struct PackInfo"},
      // An optional key given as null is a value of the wrong type, and a found text is quoted unescaped.
      {changed([](auto& d) { d["servers"]["x"]["requires"] = nullptr; }), "invalid type: null, expected a sequence"},
      {changed([](auto& d) { d["servers"]["x"]["source"]["repo"] = nullptr; }),
       "invalid type: null, expected a string"},
      {changed([](auto& d) { d["servers"]["x"]["size_mb"] = "a\"b"; }), "invalid type: string \"a\"b\", expected u32"},
      {small_document().dump() + " x", "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_catalogue(c.document);
    ASSERT_FALSE(parsed) << c.document;
    // Comparing the start allows for further text after it, such as the details of a parser
    // exception.
    EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
  }
  // A kept key given twice inside a server or source object; unknown keys may repeat.
  const std::string body = R"("id": "x", "name": "X", "languages": [], "size_mb": 1, "bin_path": "b", "license": "L")";
  // The text is joined by hand because a JSON object of the library holds each key once, so a
  // repeated key would be lost before the reader saw it.
  const auto twice = parse_catalogue(R"({"packs": {}, "servers": {"x": {)" + body +
                                     R"(, "source": {"type": "npm", "url": "a", "url": "b"}}}})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `url`");
  // Here the repeated key is "extensions", which the reader skips, so the repetition does no harm.
  const auto unknown_twice = parse_catalogue(R"({"packs": {}, "servers": {"x": {)" + body +
                                             R"(, "extensions": [], "extensions": [], "source": {"type": "npm"}}}})");
  EXPECT_TRUE(unknown_twice) << unknown_twice.error();
}

// The replacement goes down through objects and lists and changes each occurrence in a string, so
// "{server_dir}/a:{server_dir}" becomes "/opt/s/a:/opt/s". Case matters, which leaves
// "{SERVER_DIR}" alone, and numbers, booleans and null pass through.
TEST(ServerTables, SubstituteServerDirReplacesEveryStringButNoKey) {
  const nlohmann::json options = {{"{server_dir}", "{server_dir}/a:{server_dir}"},
                                  {"list", {"{SERVER_DIR}", 1, true, nullptr, {{"k", "{server_dir}"}}}}};
  const auto out = substitute_server_dir(options, "/opt/s");
  EXPECT_EQ(out, nlohmann::json({{"{server_dir}", "/opt/s/a:/opt/s"},
                                 {"list", {"{SERVER_DIR}", 1, true, nullptr, {{"k", "/opt/s"}}}}}));
  // An empty folder removes the placeholder and leaves the text around it joined.
  EXPECT_EQ(substitute_server_dir("x{server_dir}y", ""), "xy");
  EXPECT_EQ(options.at("{server_dir}"), "{server_dir}/a:{server_dir}");  // the input is not changed
}

TEST(ServerTables, InstallRootFollowsTheCacheFolder) {
  {
    // The block ends before the next value is set, so the two settings do not overlap.
    testing::ScopedEnv xdg("XDG_CACHE_HOME", "/var/cache-x");
    EXPECT_EQ(install_root(), std::filesystem::path("/var/cache-x/larkspindle/lsp-servers"));
  }
  testing::ScopedEnv xdg("XDG_CACHE_HOME", "relative");  // not absolute: ignored, as the XDG rules say
  // With the relative value ignored, the root falls back to .cache below the home folder.
  EXPECT_EQ(install_root(), *home_dir() / ".cache/larkspindle/lsp-servers");
  // This fixes the platform name, so the test passes only in a build for 64-bit x86 Linux.
  EXPECT_EQ(kPlatform.name, "linux-x86_64");
}

}  // namespace
}  // namespace larkspindle::lsp
