// The call hierarchy, semantic-token and link tools against clangd on a few of the tree-sitter
// runtime's C files, each beside the independent client and beside a tool that answers the same
// question without clangd: cflow's callers, gcc's opened headers, the identifiers of the text.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "mcp/lsp_tools/real_project.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> kClangdCommand = {"clangd", "--background-index=false", "--log=error"};

// The runtime's headers and the `sources` named, with a compilation database whose include
// paths are absolute, so that gcc run from anywhere with the same flags sees what clangd sees.
struct RuntimeFiles : Project {
  explicit RuntimeFiles(const std::vector<std::string>& sources) {
    fs::copy(kRuntime / "include", root / "include", fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(kRuntime / "src")) {
      const auto relative = fs::relative(entry.path(), kRuntime);
      if (entry.is_directory() || relative.string().starts_with("src/wasm/")) continue;
      if (entry.path().extension() != ".h" && std::ranges::find(sources, relative.string()) == sources.end()) continue;
      fs::create_directories((root / relative).parent_path());
      fs::copy_file(entry.path(), root / relative);
    }
    json commands = json::array();
    for (const auto& source : sources) {
      std::vector<std::string> arguments = {"cc"};
      std::ranges::copy(flags(), std::back_inserter(arguments));
      arguments.insert(arguments.end(), {"-c", (root / source).string()});
      commands.push_back({{"directory", root.string()}, {"file", (root / source).string()}, {"arguments", arguments}});
    }
    std::ofstream(root / "compile_commands.json") << commands.dump(1);
    index_and_serve(clangd());
  }
  std::vector<std::string> flags() const {
    return {"-std=c11", "-I" + (root / "include").string(), "-I" + (root / "src").string()};
  }
};

std::string path_of_uri(const std::string& uri) {
  EXPECT_TRUE(uri.starts_with("file://")) << uri;
  return uri.substr(std::string_view("file://").size());
}

// A clangd call-hierarchy item in the form the tools write it (C functions only, kind 12).
json as_tool_item(const json& item) {
  EXPECT_EQ(item["kind"], 12) << item;
  return {{"name", item["name"]},
          {"kind", "Function"},
          {"location", {{"file_path", path_of_uri(item["uri"])}, {"range", item["range"]}}},
          {"container_name", nullptr},
          {"data", item.value("data", json())},
          {"selection_range", item["selectionRange"]}};
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Function {
  std::string name;
  std::uint32_t line = 0;  // 0-based
  std::uint32_t character = 0;
};

// The functions the index lists in `file` whose name stands on their first line.
std::vector<Function> functions_of(const db::Database& database, const fs::path& file) {
  const auto lines = lines_of(file);
  std::vector<Function> out;
  const auto entities = database.get_entities_by_file(file.string()).value();
  for (const auto& entity : entities) {
    const auto start = entity.location().start_line;
    if (entity.type_name() != "function" || start == 0 || start > lines.size()) continue;
    const auto& text = lines[start - 1];
    const auto at = text.find(" " + entity.name() + "(");
    if (at == std::string::npos) continue;
    out.push_back({entity.name(), start - 1, static_cast<std::uint32_t>(at + 1)});
  }
  return out;
}

// cflow's reverse graph one level deep: the functions `file` calls, each with the names of its
// callers ("name() <...>:" then one indented line per caller).
std::map<std::string, std::set<std::string>> cflow_callers(const fs::path& file) {
  const auto listed = testing::run_process({"cflow", "-r", "-d", "2", "--omit-arguments", file.string()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::map<std::string, std::set<std::string>> callers;
  std::istringstream lines(listed.out);
  std::string callee;
  for (std::string line; std::getline(lines, line);) {
    const auto name_end = line.find('(');
    if (line.empty() || name_end == std::string::npos) continue;
    if (line.starts_with("    ")) {
      callers[callee].insert(line.substr(4, name_end - 4));
    } else {
      callee = line.substr(0, name_end);
    }
  }
  return callers;
}

struct CallerCase {
  std::string file;
  std::size_t at_least;  // functions compared
  // "callee <- caller" pairs only one side lists, each with the reason.
  std::set<std::string> only_clangd;
  std::set<std::string> only_cflow;
  std::set<std::string> unknown_to_clangd;  // functions the index lists and clangd has no item for
  std::set<std::string> on_both_sides;      // pairs the comment of the case names
};

void PrintTo(const CallerCase& c, std::ostream* out) { *out << c.file; }

class ClangdIncomingCalls : public ::testing::TestWithParam<CallerCase> {};

// With one C file in the project and clangd's background index off, the callers clangd knows are
// those of that file, for the tools and the oracle alike, and cflow reads that file alone.
TEST_P(ClangdIncomingCalls, EqualTheOraclesAndCflowsCallers) {
  const auto& expected = GetParam();
  RuntimeFiles project({expected.file});
  const auto file = project.root / expected.file;
  const auto functions = functions_of(*project.state->db, file);
  ASSERT_GE(functions.size(), expected.at_least);

  json requests = json::array();
  for (const auto& f : functions) {
    requests.push_back({{"method", "textDocument/prepareCallHierarchy"},
                        {"file", file.string()},
                        {"position", {{"line", f.line}, {"character", f.character}}}});
  }
  for (std::size_t i = 0; i < functions.size(); ++i) {
    requests.push_back({{"method", "callHierarchy/incomingCalls"}, {"item_of", {i, 0}}, {"as", "item"}});
  }
  const auto oracle = project.oracle(file, requests, kClangdCommand);
  const auto cflow = cflow_callers(file);

  std::set<std::string> only_clangd;
  std::set<std::string> only_cflow;
  std::set<std::string> unknown;
  std::set<std::string> both;
  std::size_t callers_compared = 0;
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const auto& f = functions[i];
    SCOPED_TRACE(f.name);
    const auto items = project.tool("get_call_hierarchy",
                                    json{{"file_path", file.string()}, {"line", f.line}, {"character", f.character}});
    if (items["items"].empty()) {
      EXPECT_EQ(oracle[i], json::array());
      EXPECT_EQ(oracle[functions.size() + i], nullptr);
      unknown.insert(f.name);
      continue;
    }
    ASSERT_EQ(items["items"].size(), 1u) << items;
    EXPECT_EQ(items["items"][0], as_tool_item(oracle[i][0]));
    const auto incoming = project.tool("get_incoming_calls", json{{"item", items["items"][0]}});
    json from_oracle = json::array();
    for (const auto& call : oracle[functions.size() + i]) {
      from_oracle.push_back({{"from", as_tool_item(call["from"])}, {"from_ranges", call["fromRanges"]}});
    }
    EXPECT_EQ(incoming["calls"], from_oracle);

    std::set<std::string> callers;
    for (const auto& call : incoming["calls"]) callers.insert(call["from"]["name"]);
    const auto& listed = cflow.contains(f.name) ? cflow.at(f.name) : std::set<std::string>();
    for (const auto& caller : callers) {
      if (!listed.contains(caller)) only_clangd.insert(f.name + " <- " + caller);
    }
    for (const auto& caller : listed) (callers.contains(caller) ? both : only_cflow).insert(f.name + " <- " + caller);
    callers_compared += callers.size();
  }
  EXPECT_GE(callers_compared, functions.size() / 2);
  EXPECT_EQ(only_clangd, expected.only_clangd);
  EXPECT_EQ(only_cflow, expected.only_cflow);
  EXPECT_EQ(unknown, expected.unknown_to_clangd);
  for (const auto& pair : expected.on_both_sides) EXPECT_TRUE(both.contains(pair)) << pair;
}

INSTANTIATE_TEST_SUITE_P(
    RuntimeFiles, ClangdIncomingCalls,
    ::testing::Values(
        // A function passed by name, as ts_tree_cursor_goto_previous_sibling_internal passes
        // ts_tree_cursor_child_iterator_previous, counts as a call on both sides.
        CallerCase{"src/tree_cursor.c",
                   30,
                   {},
                   {},
                   {},
                   {"ts_tree_cursor_child_iterator_previous <- ts_tree_cursor_goto_previous_sibling_internal"}},
        // cflow 1.7 skips the body of a `for` that declares its counter.
        CallerCase{
            "src/stack.c",
            20,
            {"stack__subtree_is_equivalent <- stack_node_add_link", "stack_node_add_link <- stack_node_add_link"},
            {},
            {},
            {}},
        // cflow and the index read the lines of an #ifdef that is off, clangd does not.
        CallerCase{"src/get_changed_ranges.c",
                   8,
                   {},
                   {"iterator_end_position <- iterator_print_state", "iterator_start_position <- iterator_print_state"},
                   {"iterator_print_state"},
                   {}},
        // The LOG macros call ts_parser__log: clangd sees the call each expansion makes, cflow a call of LOG.
        CallerCase{"src/parser.c",
                   40,
                   {"ts_parser__log <- ts_parser__advance", "ts_parser__log <- ts_parser__breakdown_lookahead",
                    "ts_parser__log <- ts_parser__breakdown_top_of_stack",
                    "ts_parser__log <- ts_parser__condense_stack", "ts_parser__log <- ts_parser__handle_error",
                    "ts_parser__log <- ts_parser__lex", "ts_parser__log <- ts_parser__recover",
                    "ts_parser__log <- ts_parser__reduce", "ts_parser__log <- ts_parser__reuse_node",
                    "ts_parser__log <- ts_parser__select_tree", "ts_parser__log <- ts_parser_parse"},
                   {},
                   {},
                   {}}),
    [](const auto& info) {
      auto name = fs::path(info.param.file).stem().string();
      std::erase(name, '_');
      return name;
    });

// The error message of a tool call that fails.
std::string failure(Project& project, std::string_view name, json arguments) {
  const auto answer = handle_lsp_tool(project.translator, *project.state->db, name, std::move(arguments));
  if (answer) {
    ADD_FAILURE() << name << " answered " << *answer;
    return {};
  }
  EXPECT_EQ(answer.error().code, protocol::kInternalError);
  return answer.error().message;
}

TEST(RealClangdTools, HierarchyMethodsClangdDeclaresButLacksFailWithItsError) {
  RuntimeFiles project({"src/tree_cursor.c"});
  const auto file = project.root / "src/tree_cursor.c";
  const auto function = functions_of(*project.state->db, file).at(0);
  const json position = {{"file_path", file.string()}, {"line", function.line}, {"character", function.character}};

  const auto items = project.tool("get_call_hierarchy", position);
  ASSERT_EQ(items["items"].size(), 1u) << items;
  // clangd 14 declares the call hierarchy and its own older type-hierarchy extension.
  const auto capabilities = project.tool("get_server_capabilities", json{{"language_id", "c"}});
  EXPECT_EQ(capabilities["capabilities"]["callHierarchyProvider"], true) << capabilities;
  EXPECT_EQ(capabilities["capabilities"]["typeHierarchyProvider"], true);
  const std::string not_found = "Error: LSP server error -32601: method not found";
  EXPECT_EQ(failure(project, "get_outgoing_calls", json{{"item", items["items"][0]}}), not_found);
  EXPECT_EQ(failure(project, "get_type_hierarchy", position), not_found);

  const auto oracle = project.oracle(file,
                                     {{{"method", "textDocument/prepareCallHierarchy"},
                                       {"file", file.string()},
                                       {"position", {{"line", function.line}, {"character", function.character}}}},
                                      {{"method", "callHierarchy/outgoingCalls"}, {"item_of", {0, 0}}, {"as", "item"}},
                                      {{"method", "textDocument/prepareTypeHierarchy"},
                                       {"file", file.string()},
                                       {"position", {{"line", function.line}, {"character", function.character}}}}},
                                     kClangdCommand);
  const json method_not_found = {{"error", {{"code", -32601}, {"message", "method not found"}}}};
  EXPECT_EQ(oracle[1], method_not_found);
  EXPECT_EQ(oracle[2], method_not_found);
}

// Every identifier of a C file as [line, column, text, place]: "code", "macro_name" (the name a
// #define defines), "directive" (the rest of a preprocessor line) or "macro_body" (a #define's parameters and
// replacement, continuation lines included). Keywords, comments, strings and character constants are left out.
constexpr const char* kListIdentifiers = R"py(import json, re, sys
KEYWORDS = set("""auto break case char const continue default do double else enum extern float for goto if
inline int long register restrict return short signed sizeof static struct switch typedef union unsigned void
volatile while _Bool _Static_assert""".split())
source = open(sys.argv[1]).read()
blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
code = re.sub(r'//[^\n]*|/\*.*?\*/|"(\\.|[^"\\\n])*"|\'(\\.|[^\'\\\n])*\'', blank, source, flags=re.S)
out, continued = [], False
for number, line in enumerate(code.split("\n")):
    directive = re.match(r"\s*#\s*(\w+)", line)
    define = re.match(r"\s*#\s*define\s+(\w+)", line)
    for m in re.finditer(r"(?<!\w)[A-Za-z_]\w*", line):
        if continued or (define and m.start() > define.start(1)):
            place = "macro_body"
        elif define:
            place = "directive" if m.start() < define.start(1) else "macro_name"
        elif directive:
            place = "directive"
        elif m.group(0) in KEYWORDS:
            continue
        else:
            place = "code"
        out.append([number, m.start(), m.group(0), place])
    continued = (continued or bool(define)) and line.rstrip().endswith("\\")
print(json.dumps(out))
)py";

struct Token {
  std::uint32_t line;
  std::uint32_t character;
  std::uint32_t length;
  std::string type;
  std::set<std::string> modifiers;
};

// The tokens of the relative encoding, with the names of `legend`.
std::vector<Token> decode(const json& data, const json& legend) {
  std::vector<Token> tokens;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  for (std::size_t i = 0; i + 5 <= data.size(); i += 5) {
    const auto delta_line = data[i].get<std::uint32_t>();
    line += delta_line;
    character = (delta_line ? 0 : character) + data[i + 1].get<std::uint32_t>();
    Token token{line, character, data[i + 2], legend["tokenTypes"][data[i + 3].get<std::size_t>()], {}};
    const auto bits = data[i + 4].get<std::uint32_t>();
    for (std::size_t bit = 0; bit < legend["tokenModifiers"].size(); ++bit) {
      if (bits & (1u << bit)) token.modifiers.insert(legend["tokenModifiers"][bit]);
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

TEST(RealClangdTools, SemanticTokensDecodeToTheIdentifiersOfTheFile) {
  RuntimeFiles project({"src/tree_cursor.c"});
  const auto file = project.root / "src/tree_cursor.c";
  const auto answer = project.tool("get_semantic_tokens", json{{"file_path", file.string()}});
  const auto oracle = project.oracle(
      file, {{{"method", "initialize"}}, {{"method", "textDocument/semanticTokens/full"}, {"file", file.string()}}},
      kClangdCommand);
  EXPECT_EQ(answer["data"], oracle[1]["data"]);
  EXPECT_EQ(answer["result_id"], oracle[1].value("resultId", json()));
  ASSERT_EQ(answer["data"].size() % 5, 0u);
  const auto tokens = decode(answer["data"], oracle[0]["capabilities"]["semanticTokensProvider"]["legend"]);

  const auto listed = testing::run_process({"/usr/bin/python3", "-c", kListIdentifiers, file.string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::map<std::pair<std::uint32_t, std::uint32_t>, json> identifiers;
  for (const auto& identifier : json::parse(listed.out)) identifiers[{identifier[0], identifier[1]}] = identifier;

  // Each token stands on an identifier of the text, spelled out over its whole length.
  std::map<std::pair<std::uint32_t, std::uint32_t>, const Token*> at;
  for (const auto& token : tokens) {
    const auto identifier = identifiers.find({token.line, token.character});
    ASSERT_NE(identifier, identifiers.end()) << token.line << ":" << token.character;
    EXPECT_EQ(identifier->second[2].get<std::string>().size(), token.length) << identifier->second;
    at[{token.line, token.character}] = &token;
  }
  // Every identifier of the code has one, and each name a #define defines is a macro; clangd 14 leaves
  // the #define bodies alone.
  std::map<std::string, int> untokenised;
  int macros = 0;
  for (const auto& [where, identifier] : identifiers) {
    const auto token = at.find(where);
    if (token == at.end()) ++untokenised[identifier[3]];
    if (identifier[3] == "code") {
      EXPECT_NE(token, at.end()) << identifier;
    }
    if (identifier[3] != "macro_name") continue;
    ASSERT_NE(token, at.end()) << identifier;
    EXPECT_EQ(token->second->type, "macro") << identifier;
    ++macros;
  }
  EXPECT_EQ(untokenised["code"], 0);
  EXPECT_GE(macros, 1);
  EXPECT_GT(untokenised["macro_body"], 0);
  EXPECT_GE(tokens.size(), 1000u);

  // The index's functions are declared functions.
  const auto lines = lines_of(file);
  int functions = 0;
  const auto entities = project.state->db->get_entities_by_file(file.string()).value();
  for (const auto& entity : entities) {
    if (entity.type_name() != "function") continue;
    const auto line = entity.location().start_line - 1;
    const auto column = lines[line].find(entity.name() + "(");
    if (column == std::string::npos) continue;
    const auto token = at.find({line, static_cast<std::uint32_t>(column)});
    ASSERT_NE(token, at.end()) << entity.name();
    EXPECT_EQ(token->second->type, "function") << entity.name();
    EXPECT_TRUE(token->second->modifiers.contains("declaration")) << entity.name();
    ++functions;
  }
  EXPECT_GE(functions, 20);
}

// A header path, with the folder of either compiler's own headers named <clang> or <gcc>.
std::string header_name(const fs::path& path, const fs::path& gcc_own) {
  const auto canonical = fs::weakly_canonical(path);
  if (canonical.parent_path() == gcc_own) return "<gcc>/" + canonical.filename().string();
  if (canonical.string().find("/lib/clang/") != std::string::npos) return "<clang>/" + canonical.filename().string();
  return canonical.string();
}

struct LinkCase {
  std::string file;
  std::set<std::string> only_clangd;  // header names as header_name writes them, project files relative
  std::set<std::string> only_gcc;
};

TEST(RealClangdTools, IncludeLinksAreTheHeadersGccOpensFirst) {
  const std::vector<LinkCase> cases = {
      // The api.h of -Iinclude on both sides; clang brings its own limits.h and stdbool.h, and wraps
      // inttypes.h with one of its own.
      {"src/parser.c",
       {"<clang>/inttypes.h", "<clang>/limits.h", "<clang>/stdbool.h"},
       {"/usr/include/inttypes.h", "<gcc>/limits.h", "<gcc>/stdbool.h"}},
      // alloc.h includes stdio.h first, and gcc -H lists a guarded header where it is first opened,
      // one level deeper.
      {"src/stack.c", {"<clang>/inttypes.h", "/usr/include/stdio.h"}, {"/usr/include/inttypes.h"}},
  };
  std::vector<std::string> sources;
  for (const auto& c : cases) sources.push_back(c.file);
  RuntimeFiles project(sources);
  const auto own = testing::run_process({"gcc", "-print-file-name=include"});
  ASSERT_EQ(own.status, 0) << own.err;
  const auto gcc_own = fs::weakly_canonical(own.out.substr(0, own.out.find('\n')));
  const auto name = [&](const fs::path& path) {
    auto named = header_name(path, gcc_own);
    return named.starts_with(project.root.string()) ? fs::relative(named, project.root).string() : named;
  };

  for (const auto& [source, only_clangd, only_gcc] : cases) {
    SCOPED_TRACE(source);
    const auto file = project.root / source;
    const auto links = project.tool("get_links", json{{"file_path", file.string()}});
    const auto oracle =
        project.oracle(file, {{{"method", "textDocument/documentLink"}, {"file", file.string()}}}, kClangdCommand);
    ASSERT_EQ(links["links"].size(), oracle[0].size());
    const auto lines = lines_of(file);
    std::set<std::string> linked;
    std::set<std::uint32_t> link_lines;
    for (std::size_t i = 0; i < oracle[0].size(); ++i) {
      const auto& link = links["links"][i];
      EXPECT_EQ(link, (json{{"range", oracle[0][i]["range"]},
                            {"target", oracle[0][i]["target"]},
                            {"tooltip", nullptr},
                            {"data", nullptr}}));
      // The range is the header's name as the #include line spells it, quotes or brackets included.
      const auto& start = link["range"]["start"];
      const std::string& text = lines.at(start["line"].get<std::size_t>());
      const auto spelled = text.substr(start["character"], link["range"]["end"]["character"].get<std::size_t>() -
                                                               start["character"].get<std::size_t>());
      EXPECT_TRUE(text.starts_with("#include ") && text.ends_with(spelled)) << text;
      EXPECT_EQ(fs::path(spelled.substr(1, spelled.size() - 2)).filename(),
                fs::path(path_of_uri(link["target"])).filename());
      linked.insert(name(path_of_uri(link["target"])));
      link_lines.insert(start["line"].get<std::uint32_t>());
    }
    std::set<std::uint32_t> include_lines;
    for (std::uint32_t line = 0; line < lines.size(); ++line) {
      if (lines[line].starts_with("#include ")) include_lines.insert(line);
    }
    EXPECT_EQ(link_lines, include_lines);

    std::vector<std::string> argv = {"gcc"};
    std::ranges::copy(project.flags(), std::back_inserter(argv));
    argv.insert(argv.end(), {"-fsyntax-only", "-H", file.string()});
    const auto compiled = testing::run_process(argv);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    std::set<std::string> opened;  // depth one: ". path"
    std::istringstream printed(compiled.err);
    for (std::string line; std::getline(printed, line);) {
      if (line.starts_with(". ")) opened.insert(name(line.substr(2)));
    }
    std::set<std::string> clangd_only;
    std::set<std::string> gcc_only;
    std::ranges::set_difference(linked, opened, std::inserter(clangd_only, clangd_only.end()));
    std::ranges::set_difference(opened, linked, std::inserter(gcc_only, gcc_only.end()));
    EXPECT_EQ(clangd_only, only_clangd);
    EXPECT_EQ(gcc_only, only_gcc);
    EXPECT_GE(opened.size(), 4u);
  }
}

// Without a compile database clangd reads a file with guessed flags: the project's own fmt/format.h
// is not found, and a name resolves to the copy installed on this machine. The project's include/
// folder is passed as a fallback flag, the definition is the project's, and the answer says the
// file has no compile database; once it has one the answer says nothing of it.
TEST(RealClangdTools, WithoutACompileDatabaseTheProjectsIncludeFolderIsReadAndTheAnswerSaysSo) {
  if (!fs::exists("/usr/include/fmt/format.h")) GTEST_SKIP() << "no fmt installed on this machine";
  Project project;
  const auto header =
      project.dir.write("project/include/fmt/format.h", "#pragma once\nnamespace fmt {\nclass format_error {};\n}\n");
  project.dir.write("project/CMakeLists.txt", "project(uses_fmt CXX)\n");
  const auto use =
      project.dir.write("project/test/format-test.cc", "#include \"fmt/format.h\"\n\nfmt::format_error made;\n");
  auto server = clangd();
  server.language_id = "cpp";
  server.extensions = {"cc", "h"};
  server.heuristics = lsp::ServerHeuristics{{"CMakeLists.txt"}, 3};  // started in the project's folder
  project.index_and_serve(server);
  const auto ask = [&] {
    auto answer = handle_lsp_tool(project.translator, *project.state->db, "get_definition",
                                  json{{"file_path", use.string()}, {"line", 2}, {"character", 6}});
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? json::parse(*answer)["content"] : json::array();
  };

  const auto content = ask();
  ASSERT_EQ(content.size(), 2u) << content;
  const auto locations = json::parse(content[0]["text"].get<std::string>())["locations"];
  ASSERT_EQ(locations.size(), 1u) << locations;
  EXPECT_EQ(locations[0]["file_path"], header.string());
  EXPECT_EQ(content[1]["text"], "No compile_commands.json or compile_flags.txt for " + use.string() +
                                    ": clangd reads it with default flags and -I" +
                                    (project.root / "include").string() +
                                    ", so names may resolve to headers installed on this machine rather than the "
                                    "project's.");

  project.dir.write("project/compile_flags.txt", "-Iinclude\n");
  EXPECT_EQ(ask().size(), 1u);
}

}  // namespace
}  // namespace larkspindle::mcp::lsp_tools
