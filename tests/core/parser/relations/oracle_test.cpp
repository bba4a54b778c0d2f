// Agreement with outside tools on real sources: same-file call edges against GNU cflow's direct
// call tree, Python import pairs against Python's own ast module, and sampled cross-file calls of
// a multi-file C project against clangd's go-to-definition. Each prints its figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "core/parser/relations/cross_file.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/parser/relations/in_file.hpp"
#include "core/parser/tree_sitter_parser.hpp"
#include "relations_test_support.hpp"
#include "support/test_support.hpp"

namespace larkspindle::parser {
namespace {

namespace fs = std::filesystem;
using Pair = std::pair<std::string, std::string>;

// Asks the shell to look the program up and goes by the exit status, so a missing tool leads to a
// skipped test and not to a failed one.
bool on_path(const std::string& program) {
  return larkspindle::testing::run_shell("command -v " + program + " >/dev/null").status == 0;
}

// The C sources of the tree-sitter runtime: a real multi-file C project the build always has.
fs::path runtime_sources() {
  // The callers append src for the code and include for the public headers.
  return larkspindle::testing::source_dir() / "third_party/node_modules/tree-sitter/vendor/tree-sitter/lib";
}

std::vector<fs::path> runtime_c_files() {
  std::vector<fs::path> files;
  // In the tree-sitter runtime, lib.c just includes the other .c files, so it has no functions of
  // its own to compare.
  for (const auto& e : fs::directory_iterator(runtime_sources() / "src"))
    if (e.path().extension() == ".c" && e.path().filename() != "lib.c") files.push_back(e.path());
  // A directory is listed in no set order; sorting makes the printed differences come out the same
  // from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

void report(const std::string& what, double precision, double recall, std::size_t found, std::size_t expected) {
  // The figures go to the console and, as properties, into the test report. The leading :: in the
  // calls below is needed because the project has a testing namespace of its own, which would be
  // found first.
  std::cout << what << ": precision " << precision << ", recall " << recall << " (" << found << " found, " << expected
            << " expected)\n";
  ::testing::Test::RecordProperty(what + "_precision", std::to_string(precision));
  ::testing::Test::RecordProperty(what + "_recall", std::to_string(recall));
}

// cflow -A -A --depth=2 lists every function with its direct callees, indented; a callee defined in
// the file carries " at file:line".
std::set<Pair> cflow_edges(const fs::path& file) {
  const auto run =
      larkspindle::testing::run_process({"cflow", "-A", "-A", "--depth=2", "--omit-arguments", file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<Pair> edges;
  std::istringstream lines(run.out);
  // caller outlives the loop turn: an unindented line sets it, and the indented lines that follow
  // are its callees until the next unindented one.
  std::string line, caller;
  // Keeps the text before the first parenthesis, so "helper() <int helper (void) at a.c:12>"
  // becomes "helper". The result is a copy because line is overwritten on the next turn.
  const auto name_of = [](std::string_view text) { return std::string(text.substr(0, text.find('('))); };
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      caller = name_of(line);
    } else if (line.find(" at ") != std::string::npos) {
      const auto start = line.find_first_not_of(' ');
      // The set folds repeated calls of one callee into a single pair, so the comparison is about
      // who calls whom and not how often.
      edges.emplace(caller, name_of(std::string_view(line).substr(start)));
    }
  }
  return edges;
}

TEST(RelationsOracleTest, SameFileCallsAgreeWithCflow) {
  if (!on_path("cflow")) GTEST_SKIP() << "cflow is not installed";
  // The pairs of all files are pooled before scoring. The caller is stored as file:name, so static
  // functions of the same name in two files stay apart.
  std::set<Pair> ours_all, theirs_all;
  for (const fs::path& file : runtime_c_files()) {
    const std::string source = larkspindle::testing::read_file(file);
    const TsTreePtr tree = testing::parse("c", source);
    const auto entities = testing::entities_of(*tree, "c", file.string(), source);
    const auto edges = extract_relationships(*tree, source, entities);
    ASSERT_TRUE(edges);
    // The map points into entities, which must stay unchanged while it is in use; both are made
    // anew for each file.
    std::unordered_map<model::Uuid, const model::Entity*, boost::hash<model::Uuid>> by_id;
    for (const auto& e : entities) by_id.emplace(e.id(), &e);
    for (const auto& r : *edges) {
      if (r.relationship_type != model::RelationshipType::Calls) continue;
      const auto* from = by_id.at(r.source_id);
      const auto* to = by_id.at(r.target_id);
      // cflow lists functions, so calls with an end of another type have no counterpart on its
      // side and would count as errors.
      if (from->type_name() == "function" && to->type_name() == "function")
        ours_all.emplace(file.filename().string() + ":" + from->name(), to->name());
    }
    // Recursive calls are self-edges, which the extractor removes on purpose.
    for (const auto& [caller, callee] : cflow_edges(file))
      if (caller != callee) theirs_all.emplace(file.filename().string() + ":" + caller, callee);
  }
  const auto [precision, recall] = testing::precision_recall(ours_all, theirs_all);
  report("cflow_same_file_calls", precision, recall, ours_all.size(), theirs_all.size());
  // The differences are printed before the limits are checked, so a run that passes shows them
  // too.
  for (const auto& [a, b] : ours_all)
    if (!theirs_all.contains({a, b})) std::cout << "  only ours: " << a << " -> " << b << "\n";
  for (const auto& [a, b] : theirs_all)
    if (!ours_all.contains({a, b})) std::cout << "  only cflow: " << a << " -> " << b << "\n";
  // A floor on cflow's own edges keeps the test from passing on little or no output. The two
  // shares below leave room for some disagreement: with 200 edges expected, up to 20 may be
  // missed.
  EXPECT_GE(theirs_all.size(), 200U);
  EXPECT_GE(precision, 0.95);
  EXPECT_GE(recall, 0.90);
}

TEST(RelationsOracleTest, PythonImportsAgreeWithAst) {
  const fs::path python = "/usr/bin/python3";
  const fs::path stdlib = "/usr/lib/python3.11";
  if (!fs::exists(python) || !fs::is_directory(stdlib)) GTEST_SKIP() << "Debian's Python 3.11 is not installed";
  // The interpreter comes first, then the script, then its arguments: the .py files directly in
  // the library directory, as the iterator does not descend into packages.
  std::vector<std::string> argv = {
      python.string(), (larkspindle::testing::source_dir() / "tests/fixtures/relations/ast_imports.py").string()};
  for (const auto& e : fs::directory_iterator(stdlib))
    if (e.path().extension() == ".py") argv.push_back(e.path().string());
  const auto run = larkspindle::testing::run_process(argv);
  ASSERT_EQ(run.status, 0) << run.err;
  // The script prints an object that maps each file path to a list of pairs, local name first and
  // module second. It has to be a named variable, since the loop below iterates over a view of it.
  const auto expected_by_file = nlohmann::json::parse(run.out);

  using Triple = std::tuple<std::string, std::string, std::string>;
  std::multiset<Triple> ours, theirs;
  // The script's output decides which files are compared, so a file it leaves out counts on
  // neither side.
  for (const auto& [path, pairs] : expected_by_file.items()) {
    for (const auto& p : pairs) theirs.emplace(path, p[0].get<std::string>(), p[1].get<std::string>());
    const std::string source = larkspindle::testing::read_file(path);
    const TsTreePtr tree = testing::parse("python", source);
    std::vector<ImportInfo> imports;
    // The root node refers into the tree, so tree must stay alive until this call is done.
    traverse_for_imports(ts_tree_root_node(tree.get()), source, "python", imports);
    for (const ImportInfo& i : imports) ours.emplace(path, i.local_name, i.module_path);
  }
  // Turned into sets, an import repeated within a file counts once, so a name imported in two
  // functions weighs no more than one at the top.
  const std::set<Triple> ours_set(ours.begin(), ours.end()), theirs_set(theirs.begin(), theirs.end());
  const auto [precision, recall] = testing::precision_recall(ours_set, theirs_set);
  report("python_import_pairs", precision, recall, ours_set.size(), theirs_set.size());
  // Caps each list at 15 lines. The counter stands after the membership test, so it goes up for
  // differences alone and not for agreeing triples.
  std::size_t shown = 0;
  for (const auto& t : theirs_set)
    if (!ours_set.contains(t) && shown++ < 15)
      std::cout << "  only ast: " << std::get<0>(t) << ": " << std::get<1>(t) << " from " << std::get<2>(t) << "\n";
  shown = 0;
  for (const auto& t : ours_set)
    if (!theirs_set.contains(t) && shown++ < 15)
      std::cout << "  only ours: " << std::get<0>(t) << ": " << std::get<1>(t) << " from " << std::get<2>(t) << "\n";
  // Guards against a near-empty list from the script passing for agreement. With 1000 triples on
  // our side, the precision limit lets 10 of them be unknown to ast.
  EXPECT_GE(theirs_set.size(), 1000U);
  EXPECT_GE(precision, 0.99);
  EXPECT_GE(recall, 0.95);
}

// One LSP message with its Content-Length frame.
std::string lsp_frame(const nlohmann::json& message) {
  // The message is dumped once and that same text is measured and sent. The protocol counts bytes,
  // which is what size() gives: {"id":1} is framed with a length of 8.
  const std::string body = message.dump();
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Cuts the server's output into frames and keeps the results by request id. Notifications have no
// id and error replies no result, so both are left out, and a request answered by an error looks
// unanswered to the caller.
std::map<int, nlohmann::json> lsp_responses(const std::string& out) {
  std::map<int, nlohmann::json> by_id;
  std::size_t at = 0;
  while ((at = out.find("Content-Length: ", at)) != std::string::npos) {
    // 16 is the length of "Content-Length: "; the conversion stops at the line end after the
    // digits. The 4 below steps over the blank line that separates header and body.
    const std::size_t length = std::stoul(out.substr(at + 16));
    const std::size_t body = out.find("\r\n\r\n", at) + 4;
    // Exceptions are turned off: a body that does not parse becomes a discarded value, which
    // contains no keys and so fails the test below.
    const auto message = nlohmann::json::parse(out.substr(body, length), nullptr, false);
    if (message.contains("id") && message["id"].is_number_integer() && message.contains("result"))
      by_id[message["id"].get<int>()] = message["result"];
    // Jumps by the stated length, so text inside a body that happens to look like a header is not
    // taken for the next frame.
    at = body + length;
  }
  return by_id;
}

// The pointers own nothing: caller points into the extractor's symbol table and target into the
// entities of files, so neither may be changed while samples are in use.
struct CallSample {
  const SymbolEntry* caller;
  const model::Entity* target;
  std::string name;
  std::uint32_t line = 0;  // 0-based, where the call is written
  std::uint32_t column = 0;
};

TEST(RelationsOracleTest, CrossFileCallsLandWhereClangdGoes) {
  if (!on_path("clangd")) GTEST_SKIP() << "clangd is not installed";
  struct File {
    fs::path path;
    std::string source;
    std::vector<model::Entity> entities;
    // Runs parallel to entities: the calls at index i belong to the entity at index i.
    std::vector<std::vector<CallSite>> call_sites;
  };
  std::vector<File> files;
  for (const auto& e : fs::directory_iterator(runtime_sources() / "src"))
    if ((e.path().extension() == ".c" || e.path().extension() == ".h") && e.path().filename() != "lib.c" &&
        e.path().filename() != "wasm_store.c")
      files.push_back({e.path(), larkspindle::testing::read_file(e.path()), {}, {}});
  // Must come before any pointer into files is taken, as sorting moves the elements. The fixed
  // order also makes the sample the same from run to run.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

  CrossFileRelationshipExtractor extractor;
  std::unordered_map<model::Uuid, const model::Entity*, boost::hash<model::Uuid>> by_id;
  std::map<std::string, const File*> by_path;
  const auto parser = TreeSitterParser::create();
  for (File& f : files) {
    auto parsed = parser->parse_content(f.source, "c", f.path);
    ASSERT_TRUE(parsed) << f.path;
    f.entities = std::move(parsed->entities);
    f.call_sites = std::move(parsed->call_sites);
    extractor.symbol_table.add_imports(f.path.string(), std::move(parsed->imports));
    by_path[f.path.string()] = &f;
  }
  // All files are entered before relationships are extracted, since a call in the first file may
  // reach a function in the last.
  for (const File& f : files)
    for (std::size_t i = 0; i < f.entities.size(); ++i) {
      SymbolEntry entry = SymbolEntry::from_entity(f.entities[i]);
      entry.call_sites = f.call_sites[i];
      extractor.symbol_table.add_entry(std::move(entry));
      by_id.emplace(f.entities[i].id(), &f.entities[i]);
    }

  std::vector<CallSample> all;
  for (const SymbolEntry& entry : extractor.symbol_table.entries()) {
    if (entry.entity_type != "function") continue;
    for (const auto& r : extractor.extract_entry_relationships(entry, CrossFileMode::calls_and_type_uses)) {
      const model::Entity* target = by_id.at(r.target_id);
      // Drops type uses and calls that stay in the caller's own file. Line and column are still 0
      // here and are filled in for the sampled calls later.
      if (r.relationship_type == model::RelationshipType::Calls && target->file_path() != entry.file_path)
        all.push_back({&entry, target, r.metadata->at("called_name").get<std::string>()});
    }
  }
  // Besides asking for enough material, this keeps the step below above 0, with which the sampling
  // loop would never end: 100 calls give a step of 2.
  ASSERT_GE(all.size(), 100U);
  std::vector<CallSample> sample;
  const std::size_t step = all.size() / 40;
  // Spreads the sample evenly over all files rather than taking the first calls. 450 calls give a
  // step of 11 and 41 samples.
  for (std::size_t i = 0; i < all.size(); i += step) sample.push_back(all[i]);

  // Where each sampled call is written: the first "name(" inside the caller's lines.
  std::set<std::string> open;
  for (CallSample& s : sample) {
    const File& f = *by_path.at(s.caller->file_path);
    const model::Entity& caller = *by_id.at(s.caller->entity_id);
    std::istringstream lines(f.source);
    std::string line;
    // The first group demands that no identifier character stands before the name, so foo is not
    // found in my_foo(. The second group holds the name alone, whose position is wanted: in "  x =
    // foo(1);" it is column 6.
    const std::regex call("(^|[^A-Za-z0-9_])(" + s.name + ")\\s*\\(");
    for (std::uint32_t n = 0; std::getline(lines, line); ++n) {
      std::smatch m;
      // n counts from 0, as the protocol does, while entity lines count from 1, hence the n + 1.
      if (n + 1 < caller.location().start_line || n + 1 > caller.location().end_line) continue;
      if (std::regex_search(line, m, call)) {
        s.line = n;
        s.column = static_cast<std::uint32_t>(m.position(2));
        break;
      }
    }
    // The target's file is opened as well: with background indexing off, clangd would otherwise
    // not know a definition in a file it has not been shown. The set keeps a file from being
    // opened twice.
    open.insert(s.caller->file_path);
    open.insert(s.target->file_path());
  }

  // Must live until clangd has run, which reads the compile commands from it.
  larkspindle::testing::TempDir dir;
  nlohmann::json commands = nlohmann::json::array();
  for (const File& f : files)
    if (f.path.extension() == ".c")
      commands.push_back({{"directory", (runtime_sources() / "src").string()},
                          {"file", f.path.string()},
                          {"arguments",
                           {"cc", "-std=c11", "-I" + (runtime_sources() / "include").string(),
                            "-I" + (runtime_sources() / "src").string(), "-c", f.path.string()}}});
  dir.write("compile_commands.json", commands.dump());
  const auto uri = [](const std::string& path) { return "file://" + path; };
  // The whole session is written out in advance, in the order the protocol asks for: initialize,
  // initialized, the opened files, the questions, shutdown and exit.
  std::string input = lsp_frame(
      {{"jsonrpc", "2.0"},
       {"id", 0},
       {"method", "initialize"},
       {"params",
        {{"processId", nullptr}, {"rootUri", uri(dir.path().string())}, {"capabilities", nlohmann::json::object()}}}});
  input += lsp_frame({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", nlohmann::json::object()}});
  for (const std::string& path : open)
    input += lsp_frame(
        {{"jsonrpc", "2.0"},
         {"method", "textDocument/didOpen"},
         {"params",
          {{"textDocument",
            {{"uri", uri(path)}, {"languageId", "c"}, {"version", 1}, {"text", by_path.at(path)->source}}}}}});
  // Ids start at 100 to stay clear of 0 and 1, used for initialize and shutdown; the loop over the
  // responses finds sample i again under 100 + i.
  for (std::size_t i = 0; i < sample.size(); ++i)
    input += lsp_frame({{"jsonrpc", "2.0"},
                        {"id", 100 + static_cast<int>(i)},
                        {"method", "textDocument/definition"},
                        {"params",
                         {{"textDocument", {{"uri", uri(sample[i].caller->file_path)}}},
                          {"position", {{"line", sample[i].line}, {"character", sample[i].column}}}}}});
  input += lsp_frame({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "shutdown"}});
  input += lsp_frame({{"jsonrpc", "2.0"}, {"method", "exit"}});
  // With --sync clangd handles the requests one after another, so the questions are worked through
  // before the shutdown that follows them in the input. The exit message ends the process.
  const auto run = larkspindle::testing::run_process(
      {"clangd", "--sync", "--log=error", "--background-index=false", "--compile-commands-dir=" + dir.path().string()},
      input);
  const auto responses = lsp_responses(run.out);

  std::size_t agree = 0;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const CallSample& s = sample[i];
    const auto it = responses.find(100 + static_cast<int>(i));
    std::string where = "(no answer)";
    bool same = false;
    // An empty array means clangd found no definition. Like a missing reply, it leaves same false
    // and counts against the score.
    if (it != responses.end() && it->second.is_array() && !it->second.empty()) {
      const auto& loc = it->second[0];
      const std::string path = loc.value("uri", loc.value("targetUri", std::string())).substr(7);
      const auto& range = loc.contains("range") ? loc["range"] : loc["targetSelectionRange"];
      const std::uint32_t line = range["start"]["line"].get<std::uint32_t>() + 1;
      where = path + ":" + std::to_string(line);
      // Compares the files themselves, so two spellings of one path agree. clangd points at the
      // function's name, which may stand below the entity's first line, so any line within the
      // span will do.
      same = fs::equivalent(path, s.target->file_path()) && line >= s.target->location().start_line &&
             line <= s.target->location().end_line;
    }
    agree += same ? 1 : 0;
    if (!same)
      std::cout << "  disagree: " << s.caller->name << " calls " << s.name << ": ours "
                << fs::path(s.target->file_path()).filename().string() << ":" << s.target->location().start_line
                << ", clangd " << where << "\n";
  }
  const double precision = double(agree) / double(sample.size());
  std::cout << "clangd_cross_file_calls: precision " << precision << " (" << agree << " of " << sample.size()
            << " sampled from " << all.size() << " cross-file calls, " << open.size() << " files opened)\n";
  RecordProperty("clangd_cross_file_calls_precision", std::to_string(precision));
  // Only calls the extractor did find are sampled, so this measures precision and says nothing of
  // calls it missed. With 41 samples, 4 disagreements pass (37/41 is 0.902) and 5 do not.
  EXPECT_GE(precision, 0.9);
}

}  // namespace
}  // namespace larkspindle::parser
