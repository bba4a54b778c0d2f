// The LSP tools against the npm language servers of third_party/test and pyright, on tiny projects:
// each answer is checked against the minimal client asking the same server, or against what
// Python reads from the file itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <iterator>
#include <set>
#include <tuple>

#include "lsp/lsp_test_support.hpp"
#include "mcp/lsp_tools/real_project.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parameter name hints are off unless the preferences ask for them.
lsp::LspServerConfig typescript_server() {
  auto server = npm_server("typescript", "typescript-language-server", "ts");
  // The assignment replaces whatever options `npm_server` set. The oracle calls in these tests
  // pass no such preferences, so the inlay hints are checked against positions in the source text
  // and not against the oracle.
  server.initialization_options = json{{"preferences", {{"includeInlayParameterNameHints", "all"}}}};
  return server;
}

// The 0-based line and character of the first `needle` in `text` (ASCII), `after` characters on.
json position_of(std::string_view text, std::string_view needle, std::size_t after = 0) {
  // The first occurrence counts, so a needle must carry enough context to be unique up to there:
  // "scale(factor" finds the declaration and "scale(2" the call.
  const auto at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  const auto line_start = text.rfind('\n', at);
  // The newlines before the match give the 0-based line. Protocol characters are UTF-16 units,
  // which equal byte offsets as long as the text is ASCII.
  const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  // Without an earlier newline the match is on the first line and its offset is already the
  // column. Otherwise the newline itself is subtracted too: a match right after it gets column 0.
  const auto column = line_start == std::string_view::npos ? at : at - line_start - 1;
  return {{"line", line}, {"character", column + after}};
}

// The last line is left unfinished after `p.`, where the completion is asked for.
constexpr std::string_view kShapes = R"(import { unit } from "./units";
import { half } from "./units";

// #region geometry
interface Point {
  x: number;
  y: number;
  label?: string;
  /** Distance from the origin. */
  norm(): number;
}
// #endregion

/**
 * Scales the distance of a point.
 */
function scale(factor: number, p: Point): number {
  return factor * p.norm() * unit * half;
}

export function use(origin: Point, p: Point): number {
  const total = scale(2, origin);
  return total + p.)";

// The base class is built first, so `dir` exists when the initialiser of `shapes` writes its file,
// and the constructor body then adds the other files. Everything is on disk before a test calls
// `index_and_serve`.
struct TypeScriptProject : Project {
  fs::path shapes = dir.write("project/shapes.ts", kShapes);
  TypeScriptProject() {
    // Both imports of shapes.ts need a target, or `unit` and `half` would not resolve.
    dir.write("project/units.ts", "export const unit = 1;\nexport const half = 0.5;\n");
    // Without the DOM library the server has far fewer declarations to load.
    dir.write("project/tsconfig.json", R"({"compilerOptions": {"lib": ["es2015"], "types": [], "strict": true}})");
  }
};

// The minimal client's folding range in the tool's shape: kinds capitalised, absent members null.
json as_tool_range(const json& range) {
  // Indexing a const json object with a key it lacks is undefined in nlohmann::json, so `contains`
  // is asked first. An absent member becomes null, which is how the tool's record shows it.
  const auto member = [&](const char* key) { return range.contains(key) ? range[key] : json(); };
  json kind = member("kind");
  // A range without a kind keeps null here. A string such as "imports" becomes "Imports".
  if (kind.is_string()) {
    std::string text = kind;
    // `std::toupper` is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    kind = text;
  }
  // The two lines are read directly because the protocol requires them in a folding range; the
  // characters and the kind are optional and go through `member`.
  return {{"start_line", range["startLine"]},
          {"start_character", member("startCharacter")},
          {"end_line", range["endLine"]},
          {"end_character", member("endCharacter")},
          {"kind", kind}};
}

// The tool's answers are compared with those of an independent client, and then with a few fixed
// values, so that two equally empty answers cannot pass.
TEST(RealNpmServerTools, TypeScriptCompletionResolveAndFoldingMatchTheOracle) {
  TypeScriptProject project;
  project.index_and_serve(typescript_server());
  const auto after_dot = position_of(kShapes, "total + p.", std::string_view("total + p.").size());
  const auto file = project.shapes.string();
  // The answers are read by request order below: `oracle[0]` is the completion list, `oracle[1]`
  // the resolved `norm` and `oracle[2]` the folding ranges. The second request builds on the
  // answer to the first, so their order matters.
  const auto oracle = project.oracle(project.shapes,
                                     {{{"method", "textDocument/completion"}, {"file", file}, {"position", after_dot}},
                                      {{"method", "completionItem/resolve"}, {"item_of", {0, "norm"}}},
                                      {{"method", "textDocument/foldingRange"}, {"file", file}}},
                                     {(lsp::testing::kNodeBin / "typescript-language-server").string(), "--stdio"});

  const auto completions = project.tool(
      "get_completions", json{{"file_path", file}, {"line", after_dot["line"]}, {"character", after_dot["character"]}});
  // Vectors keep order and duplicates, so the tool has to list the items exactly as the server
  // sent them.
  std::vector<std::string> labels, oracle_labels;
  for (const auto& item : completions["items"]) labels.push_back(item["label"]);
  for (const auto& item : oracle[0]["items"]) oracle_labels.push_back(item["label"]);
  EXPECT_EQ(labels, oracle_labels);
  // The server marks an optional member's label with "?".
  const std::set<std::string> listed(labels.begin(), labels.end());
  // `p` is a `Point`, so its four members must be offered whatever else is in the list.
  for (const auto* member : {"x", "y", "label?", "norm"}) EXPECT_TRUE(listed.contains(member)) << member;

  // This stays null if no item is labelled "norm", and the assertion after the loop then stops the
  // test before a null item is sent to the resolve tool.
  json norm;
  for (const auto& item : completions["items"]) {
    if (item["label"] == "norm") norm = item;
  }
  ASSERT_TRUE(norm.is_object()) << completions;
  EXPECT_EQ(norm["kind"], "Method");
  // The item goes back whole, as the completion tool returned it, because the server may need more
  // than the label to recognise it.
  const auto resolved = project.tool("get_completion_resolve", json{{"item", norm}, {"file_path", file}})["item"];
  ASSERT_TRUE(oracle[1].is_object()) << oracle[1];
  EXPECT_EQ(resolved["detail"], oracle[1]["detail"]);
  // The fixed text guards the comparison above, which would also hold if both sides lacked a
  // detail.
  EXPECT_EQ(resolved["detail"], "(method) Point.norm(): number");
  // The server answers with a markup object; the tool is expected to return just the text in its
  // `value`.
  EXPECT_EQ(resolved["documentation"], oracle[1]["documentation"]["value"]);

  json oracle_ranges = json::array();
  // The oracle's ranges are converted to the tool's shape, so the arrays can be compared whole,
  // order included.
  for (const auto& range : oracle[2]) oracle_ranges.push_back(as_tool_range(range));
  const auto folding = project.tool("get_folding_ranges", json{{"file_path", file}});
  EXPECT_EQ(folding["ranges"], oracle_ranges);
  std::set<std::string> kinds;
  for (const auto& range : folding["ranges"]) {
    // Ranges without a kind are null and are skipped; converting null to a string would throw.
    if (range["kind"].is_string()) kinds.insert(range["kind"]);
  }
  // The three kinds come from the two imports at the top, the `#region` markers around `Point` and
  // the doc comments.
  EXPECT_EQ(kinds, (std::set<std::string>{"Comment", "Imports", "Region"}));
}

TEST(RealNpmServerTools, TypeScriptInlayHintsNameTheCalledFunctionsParameters) {
  TypeScriptProject project;
  project.index_and_serve(typescript_server());
  const auto end = position_of(kShapes, "return total");
  const auto hints = project.tool("get_inlay_hints", json{{"file_path", project.shapes.string()},
                                                          {"start_line", 0},
                                                          {"start_character", 0},
                                                          {"end_line", end["line"]},
                                                          {"end_character", 0}});
  // scale(factor, p) called as scale(2, origin): one hint before each argument.
  const json expected = {
      {{"position", position_of(kShapes, "2, origin")},
       {"label", "factor:"},
       {"kind", "Parameter"},
       {"tooltip", nullptr}},
      {{"position", position_of(kShapes, "origin)")}, {"label", "p:"}, {"kind", "Parameter"}, {"tooltip", nullptr}}};
  EXPECT_EQ(hints["hints"], expected);
}

// Calls as {name, range, selection_range, from_ranges}, `end` naming the other function ("from" or
// "to"), from the tool's records or the protocol's.
json call_summary(const json& calls, const char* end, bool from_tool) {
  json out = json::array();
  for (const auto& call : calls) {
    // An outgoing call names the called function under "to", an incoming one the caller under
    // "from".
    const auto& item = call[end];
    // The tool keeps the range inside a location and uses snake_case names, while the protocol has
    // it directly on the item and uses camelCase. Both come out with the same keys, so they
    // compare equal when the values do.
    out.push_back({{"name", item["name"]},
                   {"range", from_tool ? item["location"]["range"] : item["range"]},
                   {"selection_range", item[from_tool ? "selection_range" : "selectionRange"]},
                   {"from_ranges", call[from_tool ? "from_ranges" : "fromRanges"]}});
  }
  return out;
}

// The server looks a passed-back item up at its selection range: from the function's range, which
// starts at `function`, it finds no calls.
TEST(RealNpmServerTools, TypeScriptCallsOfAFunctionMatchTheOracle) {
  TypeScriptProject project;
  project.index_and_serve(typescript_server());
  const auto file = project.shapes.string();
  const auto at_scale = position_of(kShapes, "scale(factor");
  // The call requests take the hierarchy item under an `item` member, unlike
  // `completionItem/resolve`, whose parameters are the item itself.
  const auto oracle =
      project.oracle(project.shapes,
                     {{{"method", "textDocument/prepareCallHierarchy"}, {"file", file}, {"position", at_scale}},
                      {{"method", "callHierarchy/outgoingCalls"}, {"item_of", {0, "scale"}}, {"as", "item"}},
                      {{"method", "callHierarchy/incomingCalls"}, {"item_of", {0, "scale"}}, {"as", "item"}}},
                     {(lsp::testing::kNodeBin / "typescript-language-server").string(), "--stdio"});

  const auto items =
      project.tool("get_call_hierarchy",
                   json{{"file_path", file}, {"line", at_scale["line"]}, {"character", at_scale["character"]}});
  // The tests below use the first item, so there must be exactly one; an empty answer stops here
  // with its content printed.
  ASSERT_EQ(items["items"].size(), 1u) << items;
  const auto& item = items["items"][0];
  // The item is passed back unchanged, since it must still carry the selection range by which the
  // server finds the function.
  const auto outgoing = call_summary(project.tool("get_outgoing_calls", json{{"item", item}})["calls"], "to", true);
  const auto incoming = call_summary(project.tool("get_incoming_calls", json{{"item", item}})["calls"], "from", true);
  EXPECT_EQ(outgoing, call_summary(oracle[1], "to", false));
  EXPECT_EQ(incoming, call_summary(oracle[2], "from", false));
  // `p.norm()` is the one call in the body of `scale`; `unit` and `half` are plain values.
  ASSERT_EQ(outgoing.size(), 1u);
  EXPECT_EQ(outgoing[0]["name"], "norm");
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0]["name"], "use");
  EXPECT_EQ(incoming[0]["from_ranges"],
            json::array({{{"start", position_of(kShapes, "scale(2")}, {"end", position_of(kShapes, "scale(2", 5)}}}));
}

// Constants holding arrow functions, which the index places at the function, beside declared functions.
constexpr std::string_view kHelpers = R"(export const isIntegerKey = (key: string) => /^\d+$/.test(key);
export const hasChanged = (value: number, old: number): boolean => !Object.is(value, old);
export const toNumber = (text: string) => Number(text);
export const isObject =
  (value: unknown) => value !== null && typeof value === "object";
export function looseEqual(a: number, b: number) { return a === b; }
export function extend(a: object, b: object) { return { ...a, ...b }; }
)";
// Each helper is imported once and called at least once. `isIntegerKey` and `hasChanged` are
// called twice, so the expected number of references is not the same for every name.
constexpr std::string_view kHelperUses =
    R"(import { isIntegerKey, hasChanged, toNumber, isObject, looseEqual, extend } from "./helpers";
export const checks = [isIntegerKey("1"), hasChanged(1, 2), looseEqual(toNumber("3"), 3), hasChanged(3, 4)];
export const merged = isObject(extend({}, {})) && isIntegerKey("x");
)";

// Whole-word occurrences of `name` in `text`.
std::size_t word_count(std::string_view text, std::string_view name) {
  std::size_t count = 0;
  // The dollar sign and the underscore count as part of a word because identifiers may hold them:
  // "get" is not found inside "get_conv" or "getConv".
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  // The search goes on one character after the last match, so a match rejected as part of a longer
  // word does not hide a later one.
  for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const auto end = at + name.size();
    // The start and the end of the text count as word boundaries, and testing for them first keeps
    // the index inside the text.
    if ((at == 0 || !word(text[at - 1])) && (end == text.size() || !word(text[end]))) ++count;
  }
  return count;
}

// The tools get nothing but a name, so the index has to lead the server to the right place for
// arrow constants and declared functions alike.
TEST(RealNpmServerTools, ArrowFunctionConstantsAreAddressedByName) {
  TypeScriptProject project;
  const auto helpers = project.dir.write("project/helpers.ts", kHelpers);
  project.dir.write("project/uses.ts", kHelperUses);
  project.index_and_serve(typescript_server());
  const std::vector<std::string> names = {"isIntegerKey", "hasChanged", "toNumber", "isObject", "looseEqual", "extend"};
  std::size_t found = 0;
  for (const auto& name : names) {
    const auto definition = project.tool("get_definition", json{{"name", name}});
    const auto references = project.tool("get_references", json{{"name", name}});
    // An empty `locations` has no first element to read, so a name that was not found ends the
    // test here.
    ASSERT_EQ(definition["locations"].size(), 1u) << name << definition;
    const auto& location = definition["locations"][0];
    EXPECT_EQ(location["file_path"], helpers.string()) << name;
    EXPECT_EQ(location["range"]["start"], position_of(kHelpers, name)) << name;  // its first mention
    // The declaration counts as a reference. `hasChanged` stands once in helpers.ts and three
    // times in uses.ts (the import and two calls), which makes 4; `toNumber` has 1 + 2 = 3.
    EXPECT_EQ(references["locations"].size(), word_count(kHelpers, name) + word_count(kHelperUses, name)) << name;
    if (definition["locations"].size() == 1 && references["locations"].size() > 1) ++found;
  }
  EXPECT_EQ(found, names.size());
  std::cout << "addressed by name: " << found << " of " << names.size() << "\n";
}

// Overloads of one method, Python's @overload stubs and TypeScript's overload signatures, are one
// symbol to their servers: renamed by name they change together with their call, the other class's
// method of that name stays, and the project checks clean after.
TEST(RealNpmServerTools, OverloadsOfAMethodRenameAsOneAndTheProjectStillChecks) {
  const auto bin = lsp::testing::kNodeBin;
  // A checker command ends so that the project's folder can follow it: for tsc it becomes the
  // argument of `-p`, for pyright the path to check.
  const struct {
    const char* label;
    lsp::LspServerConfig server;
    std::vector<std::pair<const char*, const char*>> files;  // the first holds the overloads
    const char* new_name;
    std::vector<std::string> checker;  // run with the project's folder added
  } cases[] = {
      {"pyright",
       npm_server("python", "pyright-langserver", "py"),
       {{"conv.py",
         "from typing import Union, overload\n\n\nclass Conv:\n"
         "    @overload\n    def get(self, key: str) -> str: ...\n"
         "    @overload\n    def get(self, key: str, default: int) -> Union[str, int]: ...\n"
         "    def get(self, key: str, default: object = None) -> object:\n        return default or key\n\n\n"
         "class Other:\n    def get(self) -> int:\n        return 1\n\n\n"
         "def use(conv: Conv, other: Other) -> str:\n    return conv.get(\"a\") + str(other.get())\n"},
        {"pyproject.toml", "[project]\nname = \"conv\"\n"}},
       "get_conv",
       {(bin / "pyright").string()}},
      {"typescript",
       npm_server("typescript", "typescript-language-server", "ts"),
       {{"conv.ts",
         "export class Conv {\n  get(key: string): string;\n  get(key: string, fallback: number): string | number;\n"
         "  get(key: string, fallback?: number): string | number {\n    return fallback ?? key;\n  }\n}\n\n"
         "export class Other {\n  get(): number {\n    return 1;\n  }\n}\n\n"
         "export const used = [new Conv().get(\"a\"), new Other().get()];\n"},
        {"tsconfig.json", R"({"compilerOptions": {"lib": ["es2015"], "types": [], "strict": true}})"}},
       "getConv",
       {(bin / "tsc").string(), "--noEmit", "-p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // GTEST_SKIP returns from the test body, so a missing server also leaves out the cases after
    // it.
    if (!fs::exists(c.server.command)) GTEST_SKIP() << c.server.command << " is not installed";
    Project project;
    for (const auto& [name, text] : c.files) project.dir.write(fs::path("project") / name, text);
    project.index_and_serve(c.server);
    // The name is qualified by its class because `Other` has a `get` as well, and that one must
    // stay.
    const auto renamed = project.tool("rename_symbol", json{{"name", "Conv.get"}, {"new_name", c.new_name}});
    // The declarations and the call are in the one source file, so no second file may appear among
    // the changes.
    ASSERT_EQ(renamed["changes"].size(), 1u) << renamed;
    // The file is read back from disk, which shows that the rename was written and not just
    // answered. It held "get" six times before: four belong to `Conv` and two to `Other`.
    const auto text = testing::read_file(project.root / c.files.front().first);
    EXPECT_EQ(word_count(text, c.new_name), 4u) << text;  // three declarations and the call
    EXPECT_EQ(word_count(text, "get"), 2u) << text;       // Other's method and its call
    auto checker = c.checker;
    checker.push_back(project.root.string());
    const auto checked = testing::run_process(checker);
    // A declaration or call left behind under the old name would make the checker report an error
    // and exit with a nonzero status.
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  }
}

// A rename onto a name declared beside the renamed symbol (the same file's top level, the same
// class) is refused, naming that declaration, and no file changes: TypeScript would declare the name
// twice, Python would have the old callers run the other function. One declared elsewhere in the
// files the rename changes is named in the answer's second block. The project checks as before.
TEST(RealNpmServerTools, ARenameOntoADeclaredNameIsRefusedBesideItAndNamedElsewhere) {
  const auto bin = lsp::testing::kNodeBin;
  const std::string typescript =
      "export function greet(): string {\n  return \"hi\";\n}\n\nexport function farewell(): string {\n"
      "  return \"bye\";\n}\n\nexport class Greeter {\n  hello(): string {\n    return greet();\n  }\n"
      "  bye(): string {\n    return farewell();\n  }\n}\n\n"
      "export const both = greet() + farewell() + new Greeter().hello();\n";
  // `total` calls both functions and would show the harm: with `price` renamed to `cost`, the
  // later definition would win and 2 + 3 would become 3 + 3, without any error from Python.
  const std::string python =
      "def price() -> int:\n    return 2\n\n\ndef cost() -> int:\n    return 3\n\n\n"
      "def total() -> int:\n    return price() + cost()\n";
  // A case fills either `refused` or `note`, and the loop takes its branch by whether `refused` is
  // empty.
  const struct {
    const char* label;
    lsp::LspServerConfig server;
    std::string file, text, renamed, new_name;
    std::vector<std::pair<std::string, std::string>> others;
    std::vector<std::string> checker;  // run with the project's folder added
    std::string refused;               // the declaration the refusal names; empty: renamed
    std::string note;                  // the declaration the second block names
  } cases[] = {
      {"typescript, beside at the top level", typescript_server(), "app.ts", typescript, "greet", "farewell",
       {{"tsconfig.json", R"({"compilerOptions": {"lib": ["es2015"], "types": [], "strict": true}})"}},
       {(bin / "tsc").string(), "--noEmit", "-p"}, "\"line\": 4: the function farewell (at the file's top level)", ""},
      {"typescript, beside in the class", typescript_server(), "app.ts", typescript, "hello", "bye",
       {{"tsconfig.json", R"({"compilerOptions": {"lib": ["es2015"], "types": [], "strict": true}})"}},
       {(bin / "tsc").string(), "--noEmit", "-p"}, "\"line\": 12: the function bye (in class Greeter)", ""},
      {"typescript, a method onto a top-level name", typescript_server(), "app.ts", typescript, "hello", "farewell",
       {{"tsconfig.json", R"({"compilerOptions": {"lib": ["es2015"], "types": [], "strict": true}})"}},
       {(bin / "tsc").string(), "--noEmit", "-p"}, "", "\"line\": 4: the function farewell (at the file's top level)"},
      {"python, beside at the module level", npm_server("python", "pyright-langserver", "py"), "shop.py", python,
       "price", "cost", {{"pyproject.toml", "[project]\nname = \"shop\"\n"}},
       {(bin / "pyright").string()}, "\"line\": 4: the function cost (at the file's top level)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (!fs::exists(c.server.command)) GTEST_SKIP() << c.server.command << " is not installed";
    Project project;
    const auto file = project.dir.write(fs::path("project") / c.file, c.text);
    for (const auto& [name, text] : c.others) project.dir.write(fs::path("project") / name, text);
    project.index_and_serve(c.server);
    auto checker = c.checker;
    checker.push_back(project.root.string());
    // The check before the rename makes the one after it meaningful: a later failure then comes
    // from the rename and not from the project or its setup.
    ASSERT_EQ(testing::run_process(checker).status, 0) << "the project checks before the rename";

    json arguments = position_of(c.text, c.renamed);
    arguments.update({{"file_path", file.string()}, {"new_name", c.new_name}});
    // The handler is called directly because the test needs the error message, or the complete
    // answer with its second block.
    const auto answer = handle_lsp_tool(project.translator, *project.state->db, "rename_symbol", arguments);
    const auto checked = testing::run_process(checker);
    // This holds for both outcomes: a refused rename leaves the project as it was, and an accepted
    // one must leave it valid.
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    if (!c.refused.empty()) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, "Error: `new_name` " + c.new_name + " is already declared beside the renamed " +
                                            c.renamed + ": " + file.string() + " " + c.refused +
                                            ". The rename would declare the name twice there, or have the callers of " +
                                            c.renamed + " reach the other; choose another name");
      // A refusal has to come before any write, so the file must still equal the original text.
      EXPECT_EQ(testing::read_file(file), c.text);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().message;
    const auto content = json::parse(*answer)["content"];
    // The first block is the result of the rename, the second the note about the other
    // declaration.
    ASSERT_EQ(content.size(), 2u) << content;
    // Renaming `hello` to `farewell` gives the class a method with the name of a top-level
    // function. Both may exist, and the bare `farewell()` in `bye` still means the function, so
    // this is a note and not a refusal.
    EXPECT_EQ(content[1]["text"], "'" + c.new_name + "' is also declared in the files the rename changed: check that "
                                  "each renamed use still means the renamed symbol (\"line\" is 0-based):\n  " +
                                      file.string() + " " + c.note);
    // The note alone would not prove a rename, so the file must differ from what was written at
    // the start.
    EXPECT_NE(testing::read_file(file), c.text);
  }
}

// A project whose settings give pyright src/ alone: the rename changes the files pyright covers, and
// its answer names the test file that still imports and uses the old name, with the lines.
TEST(RealNpmServerTools, ARenameNamesTheIndexedFilesThatStillHoldTheOldName) {
  Project project;
  // `include` limits pyright to src/, while the test file below lies outside it but inside the
  // indexed project.
  project.dir.write("project/pyproject.toml", "[project]\nname = \"shop\"\n\n[tool.pyright]\ninclude = [\"src\"]\n");
  project.dir.write("project/src/shop/__init__.py", "");
  const auto adapters = project.dir.write("project/src/shop/adapters.py",
                                          "class HTTPAdapter:\n    def send(self) -> int:\n        return 1\n");
  const auto api = project.dir.write("project/src/shop/api.py",
                                     "from shop.adapters import HTTPAdapter\n\n\ndef call() -> int:\n"
                                     "    return HTTPAdapter().send()\n");
  const std::string test_text =
      "from shop.adapters import HTTPAdapter\n\n\ndef test_send() -> None:\n    assert HTTPAdapter().send() == 1\n";
  const auto tests = project.dir.write("project/tests/test_adapters.py", test_text);
  auto pyright = npm_server("python", "pyright-langserver", "py");
  pyright.heuristics = lsp::ServerHeuristics{{"pyproject.toml"}, 3};  // started in the project's folder
  project.index_and_serve(pyright);

  auto answer = handle_lsp_tool(project.translator, *project.state->db, "rename_symbol",
                                json{{"name", "HTTPAdapter"}, {"new_name", "HTTPAdapter2"}});
  ASSERT_TRUE(answer) << answer.error().message;
  const auto content = json::parse(*answer)["content"];
  ASSERT_EQ(content.size(), 2u) << content;
  // The text of the first block is itself JSON, so it is parsed a second time.
  const auto renamed = json::parse(content[0]["text"].get<std::string>());
  std::set<std::string> changed;
  for (const auto& change : renamed["changes"]) changed.insert(change["file_path"]);
  // The set ignores the order of the changes; what matters is that both files under src/ are there
  // and the test file is not.
  EXPECT_EQ(changed, (std::set<std::string>{adapters.string(), api.string()})) << content[0];
  // The changed files are not listed, since "HTTPAdapter2" does not hold the old name as a whole
  // word.
  EXPECT_EQ(
      content[1]["text"],
      "'HTTPAdapter' still stands as a whole word on 2 lines of 1 indexed file after the rename: a language "
      "server renames only in the files it covers. Check each before running the code (\"line\" is 0-based):\n  " +
          tests.string() + " \"line\": 0, 4");
  // The tool reports the test file but must not edit it.
  EXPECT_EQ(testing::read_file(tests), test_text);
}

// Each hex colour of the stylesheet argv[1]: its range, and its components over 255 stored in 32 bits.
constexpr const char* kHexColours = R"(import json, re, struct, sys
def single(value): return struct.unpack('f', struct.pack('f', value))[0]
colors = []
for n, line in enumerate(open(sys.argv[1])):
    for m in re.finditer(r'#([0-9a-fA-F]+)', line):
        digits = m.group(1)
        if len(digits) in (3, 4): digits = ''.join(c * 2 for c in digits)
        if len(digits) == 6: digits += 'ff'
        parts = [single(int(digits[i:i + 2], 16) / 255) for i in range(0, 8, 2)]
        colors.append({'range': {'start': {'line': n, 'character': m.start()},
                                 'end': {'line': n, 'character': m.end()}},
                       'color': dict(zip(('red', 'green', 'blue', 'alpha'), parts))})
print(json.dumps({'colors': colors}))
)";

TEST(RealNpmServerTools, CssColoursAreTheHexValuesOver255InSinglePrecision) {
  Project project;
  // The sheet has colours of 3, 4, 6 and 8 digits, in both cases. Short forms are doubled and a
  // missing alpha is ff: `#fff` becomes ffffffff and `#0008` becomes 00000088, an alpha of
  // 136/255.
  const auto sheet = project.dir.write("project/style.css",
                                       "body {\n  color: #336699;\n  background: #fff;\n}\n"
                                       ".note { border: 1px solid #12345680; outline-color: #C0FFEE; }\n"
                                       ".dim { color: #0008; }\n");
  project.index_and_serve(npm_server("css", "vscode-css-language-server", "css"));
  const auto expected = testing::run_process({"/usr/bin/python3", "-c", kHexColours, sheet.string()});
  ASSERT_EQ(expected.status, 0) << expected.err;
  const auto colors = project.tool("get_colors", json{{"file_path", sheet.string()}});
  // The JSON numbers are compared exactly, so the script rounds through a 32-bit float: 0x33 is
  // 51, and 51/255 is not 0.2 but the nearest single-precision value.
  EXPECT_EQ(colors, json::parse(expected.out));
  // The fixed count makes sure the script itself found the colours, since two empty lists would be
  // equal.
  EXPECT_EQ(colors["colors"].size(), 5u);
}

// `total` mixes the kinds of call that matter here: a class, a method, builtins, a module's
// function, a function called twice on one line and a parameter.
constexpr std::string_view kShop = R"(import math


class Basket:
    def __init__(self):
        self.items = []

    def add(self, price):
        self.items.append(price)


def tax(amount):
    return round(amount * 0.2, 2)


def total(prices, handler):
    basket = Basket()
    for price in prices:
        basket.add(price)
    subtotal = sum(basket.items)
    handler(subtotal)
    return math.floor(subtotal + tax(subtotal)) + len(str(tax(1)))
)";

// The calls inside the function argv[2] of the file argv[1]: the called name and where that name
// starts (the attribute of `a.b()`), 0-based.
constexpr const char* kAstCalls = R"(import ast, json, sys
tree = ast.parse(open(sys.argv[1]).read())
function = next(node for node in ast.walk(tree) if isinstance(node, ast.FunctionDef) and node.name == sys.argv[2])
calls = []
for node in ast.walk(function):
    if isinstance(node, ast.Call) and isinstance(node.func, ast.Name):
        calls.append([node.func.id, node.func.lineno - 1, node.func.col_offset])
    elif isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute):
        attribute = node.func
        calls.append([attribute.attr, attribute.end_lineno - 1, attribute.end_col_offset - len(attribute.attr)])
print(json.dumps(calls))
)";

TEST(RealNpmServerTools, PyrightOutgoingCallsAreTheCallsPythonsAstFinds) {
  Project project;
  const auto shop = project.dir.write("project/shop.py", kShop);
  project.dir.write("project/pyproject.toml", "[project]\nname = \"shop\"\n");
  project.index_and_serve(npm_server("python", "pyright-langserver", "py"));

  const auto listed = testing::run_process({"/usr/bin/python3", "-c", kAstCalls, shop.string(), "total"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  using Call = std::tuple<std::string, int, int>;
  std::set<Call> by_ast;
  // Each entry is an array of name, line and character, which converts directly to the tuple.
  for (const auto& call : json::parse(listed.out)) by_ast.insert(call.get<Call>());

  const auto items = project.tool("get_call_hierarchy", json{{"name", "total"}, {"file_path", shop.string()}});
  ASSERT_EQ(items["items"].size(), 1u) << items;
  const auto outgoing = project.tool("get_outgoing_calls", json{{"item", items["items"][0]}});
  // Overloads (sum, math.floor) come as one target each, at the same call.
  std::set<Call> by_pyright;
  for (const auto& call : outgoing["calls"]) {
    for (const auto& from : call["from_ranges"]) {
      by_pyright.insert(Call{call["to"]["name"], from["start"]["line"], from["start"]["character"]});
    }
    if (call["to"]["name"] == "tax") {
      // The target of `tax` must be the function in this file, not merely something with the same
      // name.
      EXPECT_EQ(call["to"]["location"]["file_path"], shop.string());
    }
  }
  std::set<Call> only_ast, only_pyright;
  // `set_difference` needs sorted input, which `std::set` provides. Taking it both ways separates
  // calls pyright missed from calls it made up.
  std::ranges::set_difference(by_ast, by_pyright, std::inserter(only_ast, only_ast.end()));
  std::ranges::set_difference(by_pyright, by_ast, std::inserter(only_pyright, only_pyright.end()));
  // `handler` is a parameter: pyright finds no function or class declared behind it, so the
  // call Python's ast sees is no outgoing call.
  EXPECT_EQ(only_ast, (std::set<Call>{{"handler", 20, 4}}));
  EXPECT_EQ(only_pyright, std::set<Call>{});
  // The nine are `Basket`, `add`, `sum`, `handler`, `floor`, `len`, `str` and `tax` twice. With
  // `handler` left out, pyright accounts for eight.
  EXPECT_EQ(by_ast.size(), 9u);
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
