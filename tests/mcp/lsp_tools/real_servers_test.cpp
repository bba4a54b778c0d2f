// The LSP tools against real servers, beside an independent client asking the same server: clangd
// on the tree-sitter runtime's C sources indexed by scan_codebase, and pyright on Python's json
// package.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/search/name_lookup.hpp"
#include "mcp/lsp_tools/real_project.hpp"
#include "mcp/lsp_tools/symbol_addressing.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the tools against live language servers over temporary projects and checks what they
// return. Each test fills the project's root with sources, calls index_and_serve, and only then
// calls tools, because a lookup by name needs the indexed entities. For clangd, functions picked
// from the index are queried by name through the tool and by position through the oracle, and the
// two JSON answers must be equal. The remaining tests pin a UTF-16 column worked out by hand and
// compare pyright's symbols with a listing made by Python's own parser.
struct CProject : Project {
  CProject() {
    fs::copy(kRuntime / "src", root / "src", fs::copy_options::recursive);
    fs::copy(kRuntime / "include", root / "include", fs::copy_options::recursive);
    json commands = json::array();
    for (const auto& entry : fs::directory_iterator(root / "src")) {
      if (entry.path().extension() != ".c") continue;
      // The include flags are relative and resolve against "directory", so that has to be the
      // copied root. Headers get no entry of their own, since only .c files pass the check above.
      commands.push_back({{"directory", root.string()},
                          {"file", entry.path().string()},
                          {"arguments", {"cc", "-std=c11", "-Iinclude", "-Isrc", "-c", entry.path().string()}}});
    }
    std::ofstream(root / "compile_commands.json") << commands.dump(1);
  }
};

struct Named {
  std::string name;
  std::string file;
  std::uint32_t line = 0;  // 0-based, the index's start line minus 1
  std::uint32_t character = 0;
};

// Static functions of five runtime files whose name is unique in the index and written on
// their first line, where both clients address them.
std::vector<Named> table_of_functions(const db::Database& database, const fs::path& root) {
  // Order follows the file list and then the database's order within a file, and collection stops
  // at eight, so later files may add nothing.
  std::vector<Named> out;
  for (const auto* file : {"src/node.c", "src/tree_cursor.c", "src/stack.c", "src/subtree.c", "src/query.c"}) {
    const auto path = (root / file).string();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto entities = database.get_entities_by_file(path).value();
    for (const auto& entity : entities) {
      if (entity.type_name() != "function" || out.size() >= 8) continue;
      const auto& where = entity.location();
      // Start lines are 1-based, so 0 or a value past the end would index outside the vector
      // below.
      if (where.start_line == 0 || where.start_line > lines.size()) continue;
      const auto& text = lines[where.start_line - 1];
      // The leading space keeps a longer identifier that merely ends in this name from matching.
      // It also passes over a name written directly after a pointer star.
      const auto at = text.find(" " + entity.name() + "(");
      // Static functions have no declaration elsewhere, which clangd would go to from the definition,
      // unless their own file declares them ahead (node.c does ts_node__is_relevant).
      if (at == std::string::npos || !text.starts_with("static ")) continue;
      // Comparing addresses, not text, excludes the definition's own line. This works because text
      // is a reference into lines and any_of hands out references to the same elements.
      const auto declared_ahead = [&](const std::string& line) {
        return &line != &text && line.starts_with("static ") && line.find(" " + entity.name() + "(") != line.npos;
      };
      if (std::ranges::any_of(lines, declared_ahead)) continue;
      // A limit of 2 is enough to tell a unique name from an ambiguous one. The query sets no
      // type, so a namesake of another kind also rules the function out.
      const search::NameQuery named{.text = entity.name(), .order = search::NameOrder::stored, .limit = 2};
      if (search::find_by_name(database.pool(), named).value().size() != 1) continue;
      // The match starts at the space, hence the plus one: in "static bool foo(" it is at 11 and
      // the name at 12. This is a byte offset, which equals the UTF-16 column only while the text
      // before it is ASCII.
      out.push_back({entity.name(), path, where.start_line - 1, static_cast<std::uint32_t>(at + 1)});
    }
  }
  return out;
}

TEST(RealServerTools, ClangdDefinitionAndReferencesByNameMatchTheOracle) {
  CProject project;
  project.index_and_serve(clangd());
  const auto functions = table_of_functions(*project.state->db, project.root);
  ASSERT_GE(functions.size(), 8u);
  for (const auto& f : functions) {
    SCOPED_TRACE(f.name);
    const auto definition = project.tool("get_definition", json{{"name", f.name}, {"entity_type", "FUNCTION"}});
    const auto references = project.tool("get_references", json{{"name", f.name}});
    const json position = {{"line", f.line}, {"character", f.character}};
    // The oracle is given the position read from the source text, so it does not depend on how the
    // tools turn a name into a position. Answers are indexed in request order: definition first,
    // then references.
    const auto oracle =
        project.oracle(f.file,
                       {{{"method", "textDocument/definition"}, {"file", f.file}, {"position", position}},
                        {{"method", "textDocument/references"},
                         {"file", f.file},
                         {"position", position},
                         {"context", {{"includeDeclaration", true}}}}},
                       {"clangd", "--background-index=false", "--log=error"});
    EXPECT_EQ(definition, oracle[0]);
    // Two empty answers would also compare equal, so the count is checked separately, and it must
    // hold before element 0 is read.
    ASSERT_EQ(definition["locations"].size(), 1u);
    EXPECT_EQ(definition["locations"][0]["range"]["start"]["line"], f.line);
    EXPECT_EQ(definition["locations"][0]["file_path"], f.file);
    EXPECT_EQ(references, oracle[1]);
    EXPECT_GE(references["locations"].size(), 1u);
  }
}

TEST(RealServerTools, NameAfterNonAsciiTextIsAddressedInUtf16Units) {
  Project project;
  // The two non-ASCII characters take 2 and 3 bytes but one UTF-16 unit each, so the name sits at
  // byte 23 and at column 20.
  const std::string line = "/* \u00e9\u20ac */ static int go(void) { return 1; }";
  const auto file = project.dir.write("project/go.c", line + "\nint use(void) { return go(); }\n");
  project.index_and_serve(clangd());
  const auto by_name = project.tool("get_definition", json{{"name", "go"}});
  ASSERT_EQ(by_name["locations"].size(), 1u) << by_name;
  EXPECT_EQ(by_name["locations"][0]["range"]["start"], (json{{"line", 0}, {"character", 20}}));
  // The identifier's byte offset, sent as a character, points past it: clangd finds nothing there.
  const auto byte_offset = static_cast<std::uint32_t>(line.find("go("));
  // These two assertions confirm the premise of the next call. Column 23 in UTF-16 units falls in
  // "void", beyond the name.
  ASSERT_EQ(byte_offset, 23u);
  ASSERT_EQ(utf16_column(line, byte_offset), 20u);
  const auto by_bytes =
      project.tool("get_definition", json{{"file_path", file.string()}, {"line", 0}, {"character", byte_offset}});
  EXPECT_EQ(by_bytes, (json{{"locations", json::array()}}));
}

TEST(RealServerTools, PyrightHoverAndDocumentSymbolsOfTheJsonPackage) {
  Project project;
  fs::copy("/usr/lib/python3.11/json", project.root / "json", fs::copy_options::recursive);
  fs::remove_all(project.root / "json" / "__pycache__");
  std::ofstream(project.root / "pyproject.toml") << "[project]\nname = \"j\"\n";
  project.index_and_serve(npm_server("python", "pyright-langserver", "py"));

  // The file hint steers the name lookup to the decoder module.
  const auto hover = project.tool("get_hover", json{{"name", "decode"}, {"file_path", "decoder.py"}});
  EXPECT_NE(hover.get<std::string>().find("def decode("), std::string::npos) << hover;
  EXPECT_NE(hover.get<std::string>().find("self: Self@JSONDecoder"), std::string::npos) << hover;

  // Every class, method and module function Python's ast finds, methods named Class::method.
  const auto decoder = project.root / "json" / "decoder.py";
  // The script looks only at the module body and one level into each class, so functions nested in
  // other functions are not expected.
  const auto listed =
      testing::run_process({"/usr/bin/python3", "-c",
                            "import ast,sys\n"
                            "tree = ast.parse(open(sys.argv[1]).read())\n"
                            "for node in tree.body:\n"
                            "    if isinstance(node, ast.FunctionDef): print(node.name)\n"
                            "    if isinstance(node, ast.ClassDef):\n"
                            "        print(node.name)\n"
                            "        for item in node.body:\n"
                            "            if isinstance(item, ast.FunctionDef): print(node.name + '::' + item.name)\n",
                            decoder.string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto symbols = project.tool("get_document_symbols", json{{"file_path", decoder.string()}});
  // The check runs one way: each name Python lists must be present, while extra symbols from the
  // server are accepted.
  std::set<std::string> names;
  for (const auto& symbol : symbols["symbols"]) names.insert(symbol["name"]);
  std::istringstream expected(listed.out);
  int count = 0;
  for (std::string name; std::getline(expected, name); ++count) EXPECT_TRUE(names.contains(name)) << name;
  // With an empty listing the loop above would check nothing and still pass, so a minimum count is
  // required.
  EXPECT_GE(count, 10);
  EXPECT_TRUE(names.contains("JSONDecoder::decode"));
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
