// The search commands and the shell on an index of a real tree (Python's json package) with planted
// files for the preview edges: standard output byte for byte against texts that search_oracle.py
// builds from the rows, searches by meaning with and without the test model, and the shell driven
// through a pipe, a file and a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cli/cli_run.hpp"
#include "core/database/database.hpp"
#include "core/database/vector_store.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "support/model_cache.hpp"
#include "support/scoped_env.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;

// The suite works on a copy of this folder, so scans and planted files never touch the original.
// It has to exist on the machine: fs::copy without an error_code throws when the source is
// missing, and the setup fails with it.
const fs::path kRealTree = "/usr/lib/python3.11/json";

// 95 bytes of "x" bring the first "é" across byte 120 of the preview.
std::string wide_source() {
  // The first line is 12 bytes with its newline, the indent, "return " and quote are 12 more, and
  // 95 of "x" make 119. The two bytes of the first "é" therefore sit at offsets 119 and 120, and a
  // cut after 120 bytes would split the character.
  std::string source = "def wide():\n    return \"" + std::string(95, 'x');
  for (int i = 0; i < 10; ++i) source += "é";
  return source + "\"\n";
}

std::string many_runs() {
  std::string source;
  // The 25 methods share one name, which is more than the default limit of 20 for search and more
  // than the 10 names the shell lists, but fewer than the 30 asked for with -l.
  for (int i = 0; i < 25; ++i) source += fmt::format("class Job{0}:\n    def run(self):\n        return {0}\n\n", i);
  return source;
}

// The tests share one folder with one scanned and embedded database, built once because the scan
// and the model run are costly to repeat. Tests that need files of their own write them beside
// "tree", where they are not part of what was indexed.
class SearchCommandsTest : public ::testing::Test {
 protected:
  // The order matters: the files have to be there before the scan, and the scan has to create the
  // entities before their vectors can be stored. A failed scan returns here, so no embedding is
  // tried on a missing database.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    fs::create_directories(dir_->path() / "tree");
    fs::copy(kRealTree, dir_->path() / "tree/json", fs::copy_options::recursive);
    dir_->write("tree/crlf.py", "def crlf_body(a):\r\n    first = a\r\n    second = first\r\n    return second\r\n");
    dir_->write("tree/wide.py", wide_source());
    dir_->write("tree/empty.py", "");
    dir_->write("tree/many.py", many_runs());
    dir_->write("tree/guide.md", "# Getting Started\n\nSome words.\n");
    // The relative path works because the program runs inside the temporary folder, which is also
    // where larkspindle.db is then opened for the embedding.
    ASSERT_EQ(run_cli(dir_->path(), {"scan", "tree"}).status, 0);
    embed_every_entity();
  }
  static void TearDownTestSuite() { delete dir_; }

  // Stores the test model's vector of every entity's text, as the embed command would.
  static void embed_every_entity() {
    const ModelCache model;
    // Embedding runs inside the test process, so the model's cache folder has to be in this
    // process's own environment before the service is created. Tests that start the program pass
    // model.env() to the child instead.
    const ScopedEnv cache("XDG_CACHE_HOME", model.root().string());
    db::DatabaseConfig config;
    config.path = (dir_->path() / "larkspindle.db").string();
    auto database = db::Database::open(config);
    ASSERT_TRUE(database) << database.error().message();
    const auto ids = database->get_unembedded_entity_ids(false);
    ASSERT_TRUE(ids);
    const auto texts = database->get_entity_texts_for_ids(ids->ids);
    ASSERT_TRUE(texts);
    std::vector<std::string> inputs;
    // The inputs keep the order of `texts`, since position is the one link between a vector and
    // its entity.
    for (const auto& [id, text] : *texts) inputs.push_back(text);
    const auto service = embeddings::EmbeddingService::create(16, false);
    const auto vectors = service.provider->generate_embeddings_batch(inputs);
    ASSERT_TRUE(vectors) << vectors.error().message();
    std::vector<db::vector::EntityEmbedding> rows;
    // Vector i is paired with the id of text i, which relies on the batch giving one vector per
    // input in the same order.
    for (std::size_t i = 0; i < texts->size(); ++i) rows.emplace_back((*texts)[i].first, (*vectors)[i]);
    ASSERT_TRUE(db::vector::upsert_embeddings_batch(database->pool(), rows));
  }

  // Runs the program in the shared folder, so the default database name finds the scanned database
  // without a --database option.
  static ProcessResult run(const std::vector<std::string>& args, const std::string& env = "") {
    return run_cli(dir_->path(), args, env);
  }

  // Takes the arguments by value because interpreter, script and database path are put in front of
  // them. The script reads the same database file as the program, so expected texts follow the
  // real rows. A failure is reported with EXPECT, as ASSERT cannot be used in a function that
  // returns a value.
  static std::string oracle(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", (source_dir() / "tests/cli/commands/search_oracle.py").string(),
                               (dir_->path() / "larkspindle.db").string()});
    const auto r = run_process(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  static TempDir* dir_;
};

TempDir* SearchCommandsTest::dir_ = nullptr;

TEST_F(SearchCommandsTest, NameSearchesPrintTheOraclesListings) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> oracle;
  };
  // After "contains" come the text, the limit (0 for none), the entity type, the language ("-" for
  // no filter) and 1 where search-pattern's own no-match line is wanted. After "by-type" come
  // type, text and limit. Without -l, search is held to 20 and search-function and search-class to
  // 50. The --fuzzy cases expect the same listing as a run without the flag.
  const std::vector<Case> cases = {
      // search: symbol (the default, limit 20), function and class, limits
      {{"search", "decode"}, {"contains", "decode", "20", "-", "-", "0"}},
      {{"search", "ENCODE", "-l", "3"}, {"contains", "ENCODE", "3", "-", "-", "0"}},
      {{"search", "-s", "symbol", "_"}, {"contains", "_", "20", "-", "-", "0"}},
      {{"search", "-s", "function", "decode"}, {"by-type", "function", "decode", "20"}},
      {{"search", "-s", "class", "Decoder", "-l", "2"}, {"by-type", "class", "Decoder", "2"}},
      {{"search", "zzqqzz"}, {"contains", "zzqqzz", "20", "-", "-", "0"}},
      // search-function and search-class, with and without --fuzzy
      {{"search-function", "decode"}, {"by-type", "function", "decode", "50"}},
      {{"search-function", "decode", "--fuzzy"}, {"by-type", "function", "decode", "50"}},
      {{"search-function", "RUN", "-l", "30"}, {"by-type", "function", "RUN", "30"}},
      {{"search-class", "er"}, {"by-type", "class", "er", "50"}},
      {{"search-class", "zzqqzz", "-f"}, {"by-type", "class", "zzqqzz", "50"}},
      // search-pattern: no limit, exact type and language filters, its own no-match line
      {{"search-pattern", "scan"}, {"contains", "scan", "0", "-", "-", "1"}},
      {{"search-pattern", ""}, {"contains", "", "0", "-", "-", "1"}},
      {{"search-pattern", "e", "--entity-type", "class", "--language", "python"},
       {"contains", "e", "0", "class", "python", "1"}},
      {{"search-pattern", "e", "--entity-type", "struct"}, {"contains", "e", "0", "struct", "-", "1"}},
      {{"search-pattern", "%"}, {"contains", "%", "0", "-", "-", "1"}},
      // previews: CRLF lines, a character across byte 120, an empty body
      {{"search", "crlf_body"}, {"contains", "crlf_body", "20", "-", "-", "0"}},
      {{"search", "wide"}, {"contains", "wide", "20", "-", "-", "0"}},
      {{"search-pattern", "empty", "--entity-type", "module"}, {"contains", "empty", "0", "module", "-", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const auto r = run(c.args);
    // A search without a match, such as zzqqzz, also has to end with status 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, oracle(c.oracle));
  }
}

// These texts are written out by hand, so an error that the oracle and the program had in common
// would still show here.
TEST_F(SearchCommandsTest, PreviewsOfThePlantedBodies) {
  // Three of the body's four lines appear, without their carriage returns. The blank line right
  // after them shows that the fourth line is left out and that no "..." marks the cut.
  EXPECT_NE(run({"search", "crlf_body"}).out.find("Preview: def crlf_body(a):\n    first = a\n    second = first\n\n"),
            std::string::npos);
  // The preview stops at 119 bytes: the whole "é" is dropped rather than printing its first byte
  // alone, which would be invalid UTF-8.
  EXPECT_NE(run({"search", "wide"}).out.find("Preview: def wide():\n    return \"" + std::string(95, 'x') + "...\n"),
            std::string::npos);
  EXPECT_NE(run({"search-pattern", "empty"})
                .out.find("  1. empty (module)\n     File: " + (dir_->path() / "tree/empty.py").string() +
                          ":1\n     Preview: <no preview>\n\n"),
            std::string::npos);
  EXPECT_EQ(run({"search", "zzqqzz"}).out, "No results found.\n");
  EXPECT_EQ(run({"search-pattern", "zzqqzz"}).out, "No results found for pattern: zzqqzz\n");
}

TEST_F(SearchCommandsTest, EverySearchCommandNeedsAnExistingDatabase) {
  const TempDir elsewhere;
  // The first element spells out its type so that the type of the list can be deduced; the plain
  // braces after it are then converted to the same type.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"search", "x"},
                                               {"search-function", "x"},
                                               {"search-class", "x"},
                                               {"find-similar", "x"},
                                               {"search-pattern", "x"},
                                               {"repl"},
                                               {"--database", "none.db", "search", "x"}}) {
    const auto r = run_cli(elsewhere.path(), args);
    EXPECT_EQ(r.status, 1);
    // The message repeats the path as it was given, so the case with --database expects its own
    // file name.
    const std::string shown = args.front() == "--database" ? "none.db" : "larkspindle.db";
    const std::string banner = args.front() == "repl" ? "" : kBanner;  // the shell has none
    EXPECT_EQ(r.err, banner + "No database found at '" + shown +
                         "'.\nRun `larkspindle scan <path>` first to build the knowledge graph.\n");
  }
}

// Every result of a search by meaning, split into its header line and blocks.
struct SemanticOutput {
  std::string header;
  std::vector<std::string> titles;  // "  1. name (type) — relevance: 1.00 [fallback]"
};

// The first line is the header. After it, a line counts as a title when it is indented and carries
// the relevance mark, so file and preview lines drop out. Empty output leaves the header empty and
// the titles without entries.
SemanticOutput parse_semantic(const std::string& out) {
  SemanticOutput parsed;
  std::istringstream lines(out);
  std::getline(lines, parsed.header);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  ") && line.find(" — relevance: ") != std::string::npos) parsed.titles.push_back(line);
  }
  return parsed;
}

TEST_F(SearchCommandsTest, SearchesByMeaningWithTheModelRankTheBestFirst) {
  const ModelCache model;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"find-similar", "parse a json document"},
                                               {"search", "-s", "semantic", "scanstring", "-l", "5"}}) {
    SCOPED_TRACE(args.front());
    const auto r = run(args, model.env());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto parsed = parse_semantic(r.out);
    ASSERT_FALSE(parsed.titles.empty());
    // Comparing the header's number with the titles found also catches a result that was counted
    // but not printed.
    EXPECT_EQ(parsed.header, fmt::format("Found {} result(s):", parsed.titles.size()));
    EXPECT_TRUE(parsed.titles.front().starts_with("  1. "));
    // The best hit has to show 1.00 at the very end of its line, which leaves no room for a
    // fallback mark after it.
    EXPECT_TRUE(parsed.titles.front().ends_with(" — relevance: 1.00")) << parsed.titles.front();
    for (const auto& title : parsed.titles) EXPECT_EQ(title.find("[fallback]"), std::string::npos) << title;
  }
  const auto limited = parse_semantic(run({"search", "-s", "semantic", "scanstring", "-l", "5"}, model.env()).out);
  // The limit has to be filled exactly: the index holds far more than five entities with vectors,
  // so fewer titles would mean that results were lost.
  EXPECT_EQ(limited.titles.size(), 5u);
}

// The vectors stored by the setup are still in the database, so what triggers the fallback here is
// the lack of a model for the query, not a lack of embedded entities. The query is a word that
// occurs in entity names, since keywords have to find it.
TEST_F(SearchCommandsTest, SearchesByMeaningWithoutAModelFallBackToKeywords) {
  const ModelCache no_model{std::filesystem::path{}};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"find-similar", "decode"}, {"search", "-s", "semantic", "decode"}}) {
    SCOPED_TRACE(args.front());
    const auto r = run(args, no_model.env());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto parsed = parse_semantic(r.out);
    ASSERT_FALSE(parsed.titles.empty());
    EXPECT_EQ(parsed.header, fmt::format("Found {} result(s) (⚠ keyword fallback — no embedding model available):",
                                         parsed.titles.size()));
    EXPECT_TRUE(parsed.titles.front().ends_with(" — relevance: 1.00 [fallback]")) << parsed.titles.front();
    for (const auto& title : parsed.titles) EXPECT_TRUE(title.ends_with(" [fallback]")) << title;
    // A hit shows the file without a line and a preview.
    EXPECT_NE(r.out.find("\n     File: " + dir_->path().string() + "/tree/"), std::string::npos);
  }
}

// One typed line of the shell and the shell's answer to it.
struct Exchange {
  // Kept without a newline: shell_input adds one, and in the terminal the Enter key takes its
  // place.
  std::string typed;
  // Everything printed up to the next prompt, final newline included; empty when the shell says
  // nothing, as for a blank line.
  std::string answer;
};

// Shared by the start of the shell and the answer to "help", so the two texts cannot drift apart
// in the tests.
const std::string kHelpBlock =
    "\nCommands:\n"
    "  help              - Show this help message\n"
    "  scan <path>       - Check a directory to scan (indexing is `larkspindle scan`)\n"
    "  search <query>    - Search for symbols\n"
    "  analyze           - Name the command that runs analyses\n"
    "  stats             - Show statistics\n"
    "  quit              - Exit REPL\n";

// The character takes several bytes in UTF-8, so the string constructor that repeats one char
// cannot build this line.
std::string rule() {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "═";
  return line;
}

std::string shell_header() {
  return "\n" + rule() + "\n Larkspindle REPL\n" + rule() + "\n\nDatabase: larkspindle.db\n" + kHelpBlock + "\n";
}

// The script of the shell tests; the line after quit is never read.
std::vector<Exchange> shell_session(const fs::path& dir) {
  // The count covers all 25 methods planted by many_runs, while the list stops after ten names.
  std::string runs = "Found 25 results\n";
  for (int i = 1; i <= 10; ++i) runs += fmt::format("  {}. run (function)\n", i);
  // The answers pin how a line is read: runs of blanks between words become one, a name has to
  // match as a whole ("Getting" finds nothing, "Getting Started" one section), commands are
  // case-sensitive, and words after "quit" are ignored.
  return {
      {"help", kHelpBlock},
      {"   ", ""},
      {"search Getting   Started", "Found 1 results\n  1. Getting Started (section)\n"},
      {"search run", runs},
      {"search Getting", "Found 0 results\n"},
      {"search", "Usage: search <query>\n"},
      {"scan missing", "Invalid path: Validation error: Path does not exist: " + (dir / "missing").string() + "\n"},
      // Neither scans nor analyses, and says so.
      {"scan .", "Not scanned: the shell does not index. Run `larkspindle scan " + dir.string() + "`\n"},
      {"analyze", "No analysis run: the shell does not analyze. Run `larkspindle analyze --kind <kind>`\n"},
      {"HELP", "Unknown command: HELP\nType 'help' for available commands.\n"},
      {"quit now", "Goodbye!\n"},
  };
}

std::string shell_input(const fs::path& dir) {
  std::string input;
  for (const auto& exchange : shell_session(dir)) input += exchange.typed + "\n";
  // If the shell went on reading after "quit", the answer to this line would appear in the output
  // and break the comparison.
  return input + "stats\n";
}

// The whole output; on a terminal each typed line is echoed after its prompt.
std::string shell_transcript(const fs::path& dir, bool echoed = false) {
  std::string out = shell_header();
  // With redirected input nothing is echoed, so an answer follows its prompt on the same line, as
  // in "> Goodbye!", and the blank line leaves "> > ". On a terminal the typed text and its
  // newline come in between.
  for (const auto& [typed, answer] : shell_session(dir)) out += "> " + (echoed ? typed + "\n" : "") + answer;
  return out;
}

// Both runs change into the folder first, because the shell's header shows the database by its
// relative name. In the piped run printf gets the text through %s, so nothing in it is taken as a
// format, and the status is that of the shell, the last command of the pipe.
TEST_F(SearchCommandsTest, ShellThroughAPipeAndAFile) {
  const auto piped =
      run_shell("cd " + shell_quote(dir_->path().string()) + " && printf %s " + shell_quote(shell_input(dir_->path())) +
                " | " + shell_quote(program_path().string()) + " repl");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, shell_transcript(dir_->path()));

  const auto script = dir_->write("script.txt", shell_input(dir_->path()));
  const auto from_file = run_shell("cd " + shell_quote(dir_->path().string()) + " && " +
                                   shell_quote(program_path().string()) + " repl < " + shell_quote(script.string()));
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_file.out, shell_transcript(dir_->path()));
}

TEST_F(SearchCommandsTest, ShellEndsOfInput) {
  struct Case {
    std::string input;
    int status;
    std::string out;
  };
  const std::string dir = dir_->path().string();
  // End of input at a prompt is a normal exit, with the open prompt as the last output. The byte
  // 0xff is never valid in UTF-8: reading that line ends the shell with status 1, after the prompt
  // was printed and before "quit" is reached.
  const std::vector<Case> cases = {
      {"", 0, shell_header() + "> "},
      {"exit\n", 0, shell_header() + "> Goodbye!\n"},
      {"scan tree\nsearch \xff\nquit\n", 1,
       shell_header() + "> Not scanned: the shell does not index. Run `larkspindle scan " + dir + "/tree`\n> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto script = dir_->write("input.txt", c.input);
    const auto r = run_shell("cd " + shell_quote(dir) + " && " + shell_quote(program_path().string()) + " repl < " +
                             shell_quote(script.string()));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.status == 1) {
      EXPECT_TRUE(r.err.starts_with("Error: I/O error: stream did not contain valid UTF-8")) << r.err;
    }
  }

  // The counts of stats, against the tables' rows; the input ends without a newline.
  const auto counts = run_process({"/usr/bin/python3", "-c",
                                   "import sqlite3, sys\n"
                                   "con = sqlite3.connect(sys.argv[1])\n"
                                   "print(*(con.execute(f'SELECT count(*) FROM {t}').fetchone()[0]\n"
                                   "        for t in ('files', 'entities', 'relationships')))",
                                   dir + "/larkspindle.db"});
  std::istringstream numbers(counts.out);
  std::uint64_t files = 0, entities = 0, relationships = 0;
  // Stops when the script printed no numbers; otherwise the zeros set above would be compared with
  // the shell's counts.
  ASSERT_TRUE(numbers >> files >> entities >> relationships) << counts.err;
  // The last line has no newline and still has to be carried out. The shell then prints one more
  // prompt before it meets the end of input.
  const auto script = dir_->write("input.txt", "stats");
  const auto r = run_shell("cd " + shell_quote(dir) + " && " + shell_quote(program_path().string()) + " repl < " +
                           shell_quote(script.string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, shell_header() + fmt::format("> Database: larkspindle.db\n  Files:         {}\n  Entities:      {}\n"
                                                "  Relationships: {}\n> ",
                                                files, entities, relationships));
}

// Lines without trailing blanks and without the blank lines at the end: a terminal pane's view.
std::string as_pane(const std::string& text) {
  // Expected and captured text both pass through here, so padding cannot make them differ. For
  // example, "a  \n\n\n" becomes "a\n": blanks go line by line, then newlines while two stand at
  // the end.
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  while (out.ends_with("\n\n")) out.pop_back();
  return out;
}

// A terminal (tmux on its own socket) running the shell; typed lines are echoed by the terminal.
class ShellPane {
 public:
  // The process id in the socket name keeps test processes that run at once from sharing a server.
  // The pane is 120 lines high because capture-pane returns the visible screen, and the session's
  // 56 or so lines must not scroll out of it.
  explicit ShellPane(const fs::path& dir) : socket_(fmt::format("larkspindle-search-test-{}", ::getpid())) {
    // The command is quoted twice: the inner quotes are for the pane's shell, the outer ones hand
    // the whole command to tmux as one argument. The echo makes the exit status visible, and the
    // sleep keeps the pane open, since it would close with its command before the last screen was
    // captured.
    const auto started =
        tmux(fmt::format("new-session -d -x 200 -y 120 {}",
                         shell_quote("cd " + shell_quote(dir.string()) + " && " + shell_quote(program_path().string()) +
                                     " repl; echo \"[exit $?]\"; sleep 60")));
    EXPECT_EQ(started.status, 0) << started.err;
  }
  // Ends the server on this socket, and with it the pane that may still be sleeping; a tmux server
  // of the user is on another socket and stays up.
  ~ShellPane() { tmux("kill-server"); }

  // The -J option joins lines that were wrapped, which a long temporary path could cause, but it
  // also keeps trailing blanks, which as_pane removes.
  std::string capture() { return tmux("capture-pane -p -J").out; }

  // Types `line` and Enter, then waits until `done` holds for the pane.
  template <class Done>
  bool type(const std::string& line, Done done) {
    // With -l the text is sent as plain characters, so no word in it is taken for the name of a
    // key. Enter has to be such a name and is sent by a call of its own.
    if (!line.empty()) tmux("send-keys -l " + shell_quote(line));
    tmux("send-keys Enter");
    return wait(done);
  }

  // Whether `done` came to hold for the pane within 10 s.
  template <class Done>
  bool wait(Done done) {
    // 200 rounds of 50 ms make up the 10 s, to which the time of the captures is added. The check
    // comes before the sleep, so a condition that already holds costs no wait.
    for (int i = 0; i < 200; ++i) {
      if (done(capture())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  // The empty configuration file keeps a user's own tmux settings from changing keys or the look
  // of the pane.
  ProcessResult tmux(const std::string& args) { return run_shell("tmux -f /dev/null -L " + socket_ + " " + args); }
  std::string socket_;
};

// A prompt still counts after text was typed behind it, so the number grows by one with each
// answered line. No answer in the session starts a line with ">", which would upset the count.
std::size_t prompts(const std::string& pane) {
  std::size_t count = 0;
  std::istringstream lines(pane);
  for (std::string line; std::getline(lines, line);) count += line.starts_with(">") ? 1 : 0;
  return count;
}

TEST_F(SearchCommandsTest, ShellInATerminal) {
  ShellPane pane(dir_->path());
  // The first prompt shows that the header is complete and the shell is reading; typing earlier
  // could put the echo in the middle of the header.
  ASSERT_TRUE(pane.wait([](const std::string& text) { return prompts(text) == 1; })) << pane.capture();
  // Each line is typed once the shell has answered the one before, as a person would.
  const auto session = shell_session(dir_->path());
  for (std::size_t i = 0; i < session.size(); ++i) {
    const bool last = i + 1 == session.size();
    // One prompt stands before anything is typed and each answer brings another, so after line i
    // there are i + 2: typing "help" (i = 0) waits for the second. "quit now" brings no new
    // prompt, so the last wait looks for the exit mark printed by the pane's shell.
    ASSERT_TRUE(pane.type(session[i].typed, [&](const std::string& text) {
      return last ? text.find("[exit ") != std::string::npos : prompts(text) == i + 2;
    })) << pane.capture();
  }
  const auto expected = shell_transcript(dir_->path(), true) + "[exit 0]\n";
  EXPECT_EQ(as_pane(pane.capture()), as_pane(expected));
}

}  // namespace
}  // namespace larkspindle::testing
