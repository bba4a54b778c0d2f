// The diagnostics tool against real servers: clangd, which only pushes, on small C files with
// errors, beside the errors gcc finds in them; the CSS server, which is asked, beside the answer
// the independent client gets to the same request.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "lsp/lsp_test_support.hpp"
#include "mcp/lsp_tools/real_project.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each file's text; the lines of its errors follow from what gcc says about it.
const std::pair<const char*, const char*> kCFiles[] = {
    {"calls.c",
     "int add(int a, int b) { return a + b; }\n"
     "\n"
     "int main(void) {\n"
     "  int x = add(1);\n"
     "  return x + y;\n"
     "}\n"},
    {"types.c",
     "struct point {\n"
     "  int x;\n"
     "};\n"
     "\n"
     "int get(struct point p) { return p.z; }\n"
     "\n"
     "int twice(int v) { return v * 2; }\n"
     "int twice(int v) { return v; }\n"},
    // The pointer returned as an int is a warning to both compilers, not an error. (A later use
    // of `t` would be a second error to clang, which then takes it for undeclared, but not to gcc.)
    {"names.c",
     "typedef int number;\n"
     "number n = 1;\n"
     "\n"
     "void f(void) {\n"
     "  undefined_type t;\n"
     "}\n"
     "\n"
     "int g(void) { return n + \"text\"; }\n"},
    {"clean.c",
     "#include <stdio.h>\n"
     "\n"
     "int main(void) {\n"
     "  printf(\"%d\\n\", 1);\n"
     "  return 0;\n"
     "}\n"},
};

// The 1-based lines of the errors `gcc -fsyntax-only` reports in the file, from its lines
// "{path}:{line}:{column}: error: ...".
std::set<int> gcc_error_lines(const fs::path& file) {
  const auto result = testing::run_process({"gcc", "-fsyntax-only", file.string()});
  const std::string prefix = file.string() + ":";
  const std::regex error("^([0-9]+):[0-9]+: error: ");
  std::set<int> lines;
  std::istringstream in(result.err);
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(prefix)) continue;
    const std::string rest = line.substr(prefix.size());
    if (std::regex_search(rest, match, error)) lines.insert(std::stoi(match[1]));
  }
  return lines;
}

TEST(RealServerDiagnostics, ClangdErrorLinesAreThoseGccReports) {
  Project project;
  for (const auto& [name, text] : kCFiles) project.dir.write(fs::path("project") / name, text);
  project.index_and_serve(clangd());
  std::size_t errors = 0;
  for (const auto& [name, text] : kCFiles) {
    SCOPED_TRACE(name);
    const auto file = project.root / name;
    const auto result = project.tool("get_diagnostics", json{{"file_path", file.string()}});
    std::set<int> lines;
    // Notes come as diagnostics of their own, without a source.
    for (const auto& diagnostic : result["diagnostics"]) {
      if (diagnostic["severity"] != "error") continue;
      EXPECT_EQ(diagnostic["source"], "clang") << diagnostic;
      lines.insert(diagnostic["range"]["start"]["line"].get<int>() + 1);
    }
    EXPECT_EQ(lines, gcc_error_lines(file)) << result;
    errors += lines.size();
  }
  EXPECT_EQ(errors, 5u);
}

TEST(RealServerDiagnostics, CssServerIsAskedAndReportsTheUnknownProperties) {
  Project project;
  const auto file =
      project.dir.write("project/style.css", "a { colr: red; }\n.b { color: blue; }\np { widht: 1px; }\n");
  const auto css = npm_server("css", "vscode-css-language-server", "css");
  project.index_and_serve(css);

  const auto result = project.tool("get_diagnostics", json{{"file_path", file.string()}});
  const auto oracle = project.oracle(
      file, {{{"method", "textDocument/diagnostic"}, {"file", file.string()}, {"identifier", nullptr}}},
      {css.command, "--stdio"}, {{"capabilities", {{"textDocument", {{"diagnostic", json::object()}}}}}});
  ASSERT_EQ(oracle[0]["kind"], "full") << oracle;
  const auto& items = oracle[0]["items"];
  ASSERT_EQ(result["diagnostics"].size(), items.size()) << result;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& ours = result["diagnostics"][i];
    EXPECT_EQ(ours["range"], items[i]["range"]);
    EXPECT_EQ(ours["message"], items[i]["message"]);
    EXPECT_EQ(ours["code"], items[i]["code"]);
    EXPECT_EQ(ours["severity"], "warning");
  }
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(result["diagnostics"][0]["message"], "Unknown property: 'colr'");
  EXPECT_EQ(result["diagnostics"][1]["message"], "Unknown property: 'widht'");
  EXPECT_EQ(result["diagnostics"][1]["range"]["start"], (json{{"line", 2}, {"character", 4}}));
}

// The 1-based lines of the errors a command-line checker reports, from its output lines matched by
// `error_line` (whose first group is the line).
std::set<int> checker_error_lines(const std::vector<std::string>& command, const std::regex& error_line) {
  const auto result = testing::run_process(command);
  std::set<int> lines;
  std::istringstream in(result.out + result.err);
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, match, error_line)) lines.insert(std::stoi(match[1]));
  }
  return lines;
}

// Both servers only push. typescript-language-server pushes only to a client that announced it
// takes pushed diagnostics; without that every call waited out the request time-out.
TEST(RealServerDiagnostics, TypeScriptAndPyrightErrorLinesAreThoseTheirCheckersReport) {
  struct Case {
    const char* name;
    lsp::LspServerConfig server;
    std::vector<std::pair<const char*, const char*>> files;  // the first is checked
    std::vector<std::string> checker;                        // run with the project's folder added
    std::regex error_line;
  };
  const auto bin = lsp::testing::kNodeBin;
  const Case cases[] = {
      {"typescript",
       npm_server("typescript", "typescript-language-server", "ts"),
       {{"checked.ts",
         "const count: number = \"three\";\n"
         "function twice(v: number): number { return v * 2; }\n"
         "twice(\"x\");\n"
         "export const total = count + missing;\n"},
        {"tsconfig.json", R"({"compilerOptions": {"lib": ["es2015"], "types": [], "strict": true}})"}},
       {(bin / "tsc").string(), "--noEmit", "--pretty", "false", "-p"},
       std::regex(R"(\(([0-9]+),[0-9]+\): error )")},
      {"python",
       npm_server("python", "pyright-langserver", "py"),
       {{"checked.py",
         "def twice(v: int) -> int:\n"
         "    return v * 2\n"
         "\n"
         "\n"
         "count: int = \"three\"\n"
         "twice(\"x\")\n"
         "print(missing)\n"},
        {"pyproject.toml", "[project]\nname = \"checked\"\n"}},
       {(bin / "pyright").string()},
       std::regex(R"(:([0-9]+):[0-9]+ - error: )")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!fs::exists(c.server.command)) GTEST_SKIP() << c.server.command << " is not installed";
    Project project;
    for (const auto& [name, text] : c.files) project.dir.write(fs::path("project") / name, text);
    project.index_and_serve(c.server);
    const auto file = project.root / c.files.front().first;
    auto checker = c.checker;
    checker.push_back(project.root.string());
    const auto expected = checker_error_lines(checker, c.error_line);
    EXPECT_EQ(expected.size(), 3u);

    const auto result = project.tool("get_diagnostics", json{{"file_path", file.string()}});
    std::set<int> lines;
    for (const auto& diagnostic : result["diagnostics"]) {
      if (diagnostic["severity"] == "error") lines.insert(diagnostic["range"]["start"]["line"].get<int>() + 1);
    }
    EXPECT_EQ(lines, expected) << result;
  }
}

// An agent's loop: rename, check, format, check. typescript-language-server pushes nothing for a
// change that leaves a file without errors, so each check after a write must not wait for a push.
TEST(RealServerDiagnostics, TypeScriptAnswersEveryCheckAfterRenameAndFormatAndSeesAnErrorMadeByHand) {
  const auto server = npm_server("typescript", "typescript-language-server", "ts");
  if (!fs::exists(server.command)) GTEST_SKIP() << server.command << " is not installed";
  Project project;
  project.dir.write("project/tsconfig.json",
                    R"({"compilerOptions": {"lib": ["es2015"], "types": [], "strict": true}})");
  const auto total = project.dir.write("project/total.ts",
                                       "export const spacing   =0;\n\n"
                                       "export function computeTotal(prices: number[]): number {\n"
                                       "  return prices.reduce((sum, price) => sum + price, spacing);\n}\n");
  project.dir.write("project/main.ts",
                    "import { computeTotal } from \"./total\";\n\nexport const sum: number = computeTotal([1, 2]);\n");
  project.index_and_serve(server);
  const json file = {{"file_path", total.string()}};

  const auto renamed = project.tool("rename_symbol", json{{"name", "computeTotal"}, {"new_name", "computeTotal2"}});
  EXPECT_EQ(renamed["changes"].size(), 2u) << renamed;
  for (const char* check : {"after the rename", "asked again"}) {
    EXPECT_EQ(project.tool("get_diagnostics", file), json({{"diagnostics", json::array()}})) << check;
  }
  const auto formatted = project.tool("format_document", file);
  EXPECT_FALSE(formatted["edits"].empty()) << formatted;
  EXPECT_EQ(testing::read_file(total).substr(0, 26), "export const spacing = 0;\n");
  EXPECT_EQ(project.tool("get_diagnostics", file), json({{"diagnostics", json::array()}})) << "after the format";

  auto text = testing::read_file(total);
  text.replace(text.find(" = 0;"), 5, ": number = 0;\nexport const broken: string = spacing;");
  project.dir.write("project/total.ts", text);
  const auto diagnostics = project.tool("get_diagnostics", file)["diagnostics"];
  ASSERT_EQ(diagnostics.size(), 1u) << diagnostics;
  EXPECT_EQ(diagnostics[0]["code"], "2322");
  EXPECT_EQ(diagnostics[0]["range"]["start"]["line"], 1);
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
