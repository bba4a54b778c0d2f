// Runs the built program on command lines and checks what it prints, its exit status, and the record
// that the same line converts to in-process.
#include "cli/grammar/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using namespace larkspindle::cli;
namespace tc = template_commands;
namespace pc = profile_commands;
namespace lc = lsp_commands;
namespace cc = context_commands;

// Either the line ends in the parser (status and fragments of what it prints), or it converts to
// `record`.
struct Case {
  // For lines that end in the parser. `record` stays empty, and that is what makes check() start
  // the built program and compare its output.
  Case(std::vector<std::string> a, int s, std::string out, std::string err)
      : args(std::move(a)), status(s), out_has(std::move(out)), err_has(std::move(err)) {}
  // For lines that convert. The status and both fragments keep their defaults and are not looked
  // at, because check() returns once the record has been compared. In the tables the number of
  // elements picks the constructor: four for a line that ends in the parser, two for one that
  // converts.
  Case(std::vector<std::string> a, Cli r) : args(std::move(a)), record(std::move(r)) {}

  std::vector<std::string> args;  // after the program name
  int status = 0;
  std::string out_has;        // a fragment of standard output; empty: nothing may be printed there
  std::string err_has;        // a fragment of standard error; empty: nothing may be printed there
  std::optional<Cli> record;  // the command record the line converts to
};

// Builds the expected record. The defaults stand for a line without -d and -v, so a row names
// these arguments only when it uses the global options.
Cli with(Commands command, std::optional<Path> database = std::nullopt, bool verbose = false) {
  return {std::move(command), std::move(database), verbose};
}

// The record that a plain `scan PATH` gives. The batch size of 50 is the command line's default
// and is set here explicitly; the other fields keep the defaults of Scan, and tests change just
// the ones their options touch.
Scan scan_of(Path path) {
  Scan scan;
  scan.path = std::move(path);
  scan.batch_size = 50;
  return scan;
}

// Parses the line in-process first, then takes one of two ways. A case with a record is compared
// with it and ends there. A case without one also runs the built program, and the parser's result
// must agree with the real run in status and in both streams before the fragments of the case are
// looked for.
void check(const Case& c) {
  std::string line;
  // For the failure trace only: an empty argument is shown as '' because it would otherwise vanish
  // from the line. Other arguments are not quoted, so one with a space looks like two here while
  // it is still passed as one.
  for (const auto& a : c.args) line += (line.empty() ? "" : " ") + (a.empty() ? std::string("''") : a);
  SCOPED_TRACE("larkspindle " + line);

  // The same vector goes to the parser and to the process, program path included, so both see
  // identical arguments. No shell is involved, which lets empty strings and bytes such as \xff
  // through unchanged.
  std::vector<std::string> argv{larkspindle::testing::program_path().string()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const auto outcome = parse_command_line(argv);

  // A line that converts runs its command, which may touch the working directory: in-process only.
  if (c.record) {
    // A fatal failure leaves only this call of check(), so check_all goes on with the next case.
    // The parser's error text is read only when the assertion fails, which is when the variant
    // holds a ParseExit.
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<ParseExit>(outcome).err;
    // Compared as a plain boolean, so a mismatch does not say which field differs; the traced
    // command line is the clue to the row.
    EXPECT_TRUE(std::get<Cli>(outcome) == *c.record);
    return;
  }
  const auto run = larkspindle::testing::run_process(argv);
  ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
  const auto& exit = std::get<ParseExit>(outcome);
  // These three comparisons tie the in-process parser to the program itself. Without them a change
  // in how the program prints or returns the parser's result would go unnoticed, as the fragments
  // below are looked for only in the output of the real run.
  EXPECT_EQ(exit.status, run.status);
  EXPECT_EQ(exit.out, run.out);
  EXPECT_EQ(exit.err, run.err);
  EXPECT_EQ(run.status, c.status);
  // An empty expectation is strict: a single byte on that stream fails the case. Help asked for
  // must thus leave standard error empty, and a usage error must leave standard output empty.
  if (c.out_has.empty())
    EXPECT_EQ(run.out, "");
  else
    EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out;
  if (c.err_has.empty())
    EXPECT_EQ(run.err, "");
  else
    EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
  // Usage errors must also show the usage line and point to --help. The prefix test leaves out
  // lines such as a bare `template`, which end with status 2 too but print the help text itself
  // instead of an error.
  if (c.status == 2 && run.err.starts_with("error: ")) {
    EXPECT_NE(run.err.find("\nUsage: larkspindle"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("try '--help'"), std::string::npos) << run.err;
  }
}

void check_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) check(c);
}

// Help goes to standard output with status 0 when it is asked for, but to standard error with
// status 2 when the line is empty. The version option belongs to the root alone: after `scan` it
// is an error.
TEST(CommandLineTest, RootHelpVersionAndGlobals) {
  // The global options are accepted before, between and after the subcommands, and the last one
  // given wins: `-d a.db status --database b.db` converts to b.db. A flag takes no value, so
  // `--verbose=yes` is refused. -h takes effect before the unknown option behind it is complained
  // about.
  check_all({
      {{}, 2, "", "High-performance code analysis tool\n\nUsage: larkspindle [OPTIONS] <COMMAND>"},
      {{"-v"}, 2, "", "error: A subcommand is required"},
      {{"--version"}, 0, "larkspindle 1.3.1\n", ""},
      {{"-V"}, 0, "larkspindle 1.3.1\n", ""},
      {{"scan", "--version"}, 2, "", "error: "},
      {{"scan", ".", "--version"}, 2, "", "--version"},
      {{"-h"}, 0, "  -d, --database <DATABASE>  Database file path\n", ""},
      {{"--help"}, 0, "Database file path.\n\n          Defaults to `larkspindle.db`", ""},
      {{"help"}, 0, "Usage: larkspindle [OPTIONS] <COMMAND>", ""},
      {{"help", "analyze"}, 0, "Usage: larkspindle analyze [OPTIONS] --kind <KIND>", ""},
      {{"help", "template", "list"}, 0, "Usage: larkspindle template list [OPTIONS]", ""},
      {{"template", "help", "apply"}, 0, "Usage: larkspindle template apply [OPTIONS] <NAME>", ""},
      {{"help", "frobnicate"}, 2, "", "error: unrecognized subcommand 'frobnicate'"},
      {{"frobnicate"}, 2, "", "error: "},
      {{"-d"}, 2, "", "--database"},
      {{"--database", "", "status"}, 2, "", "--database"},
      {{"-d", "my.db", "status"}, with(Status{}, "my.db")},
      {{"status", "-d", "my.db"}, with(Status{}, "my.db")},
      {{"-d", "a.db", "status", "--database", "b.db"}, with(Status{}, "b.db")},
      {{"template", "list", "-v"}, with(Template{tc::List{}}, std::nullopt, true)},
      {{"-v", "template", "-d", "x.db", "list"}, with(Template{tc::List{}}, "x.db", true)},
      {{"--verbose", "search-class", "Widget"}, with(SearchClass{"Widget", false, 50}, std::nullopt, true)},
      {{"search-class", "Widget", "--verbose"}, with(SearchClass{"Widget", false, 50}, std::nullopt, true)},
      {{"--verbose=yes", "status"}, 2, "", "error: "},
      {{"--help=true"}, 2, "", "help"},
      {{"-h", "--bogus"}, 0, "Usage: larkspindle [OPTIONS] <COMMAND>", ""},
  });
}

// No folding or trimming takes place: "Dead-Code", "dead_code" and " all" are all refused,
// although each is close to a valid value. The listed values are part of the expectation, so
// adding a kind or a format means changing these fragments.
TEST(CommandLineTest, ValueSetsMatchExactly) {
  check_all({
      {{"analyze", "-k", "dead-code"},
       with(Analyze{std::nullopt, AnalysisKind::dead_code, Severity::medium, OutputFormat::text})},
      {{"analyze", "-k", "Dead-Code"},
       2,
       "",
       "[possible values: dead-code, complexity, clones, cross-reference, call-graph, code-smells, cross-file, all]"},
      {{"analyze", "-k", "dead_code"}, 2, "", "[possible values: dead-code, complexity,"},
      {{"analyze", "-k", " all"}, 2, "", "invalid value ' all'"},
      {{"analyze", "-k", "clones", "--output", "yaml"}, 2, "", "[possible values: text, json, markdown]"},
      {{"analyze", "-k", "all", "--severity", "urgent"}, 2, "", "[possible values: info, low, medium, high, critical]"},
      {{"search", "foo", "-s", "Semantic"}, 2, "", "[possible values: function, class, symbol, semantic]"},
      {{"call-graph", "-e", "main", "-f", "svg"}, 2, "", "[possible values: text, json, dot, mermaid]"},
      {{"architecture-report", "-f", "html"}, 2, "", "[possible values: text, json, markdown]"},
  });
}

TEST(CommandLineTest, IndexingAnalysisTemplateAndValidation) {
  // Expected from `-i rs,py -i go -e dist,build`: commas split a value, a repeated option appends
  // to the list, and the order of the command line is kept.
  Scan lists = scan_of(".");
  lists.include = {"rs", "py", "go"};
  lists.exclude = {"dist", "build"};
  // A size of 0 is a valid value and reaches the record as given; the parser does not refuse it as
  // it refuses a limit of 0.
  Scan zero = scan_of(".");
  zero.max_file_size = 0;
  // The two options contradict each other, yet the parser accepts them together and records both.
  // Settling which one counts is left to whoever reads the record.
  Scan both = scan_of(".");
  both.embed = both.skip_embeddings = true;
  // Sets the three flags and both numbers in one line, with the value once attached by an equals
  // sign and once as a separate argument, to show that the two forms convert alike.
  Scan all_flags = scan_of("src");
  all_flags.incremental = all_flags.bulk_load = all_flags.metrics = true;
  all_flags.batch_size = 10;
  all_flags.max_file_size = 5;
  // Paths and text differ on purpose here: the byte \xff is refused as a query, which must be
  // UTF-8, but accepted as a path, since a Linux file name may hold such bytes. Likewise an empty
  // query converts while an empty path does not. 18446744073709551616 is 2^64, one more than an
  // unsigned 64-bit number can hold. `--direction sideways` passes, as the parser takes that value
  // as free text.
  check_all({
      {{"scan", "."}, with(scan_of("."))},
      {{"scan", ".", "-i", "rs,py", "-i", "go", "-e", "dist,build"}, with(lists)},
      {{"scan", ".", "--max-file-size", "0"}, with(zero)},
      {{"scan", "src", "--incremental", "--bulk-load", "--metrics", "--batch-size=10", "--max-file-size", "5"},
       with(all_flags)},
      {{"scan", ".", "--embed", "--skip-embeddings"}, with(both)},
      {{"scan", ".", "--batch-size", "abc"}, 2, "", "--batch-size: invalid value 'abc'"},
      {{"scan", ".", "--max-file-size", "18446744073709551616"}, 2, "", "--max-file-size"},
      {{"scan", ""}, 2, "", "PATH"},
      {{"scan"}, 2, "", "PATH"},
      {{"scan", ".", "second"}, 2, "", "second"},
      {{"scan", ".", "--incremental=yes"}, 2, "", "incremental"},
      {{"scan", ".", "--incremental=true"}, 2, "", "incremental"},
      {{"scan", ".", "--batch-size"}, 2, "", "--batch-size"},
      {{"scan", ".", "--bogus"}, 2, "", "--bogus"},
      {{"watch", "src"}, with(Watch{"src", {}, {}, false, 400})},
      {{"watch", "src", "--debounce-ms", "50", "--embed", "-e", "tmp"}, with(Watch{"src", {}, {"tmp"}, true, 50})},
      {{"watch"}, 2, "", "PATH"},
      {{"analyze"}, 2, "", "--kind"},
      {{"analyze", "-k", "all"}, with(Analyze{std::nullopt, AnalysisKind::all, Severity::medium, OutputFormat::text})},
      {{"analyze", "-k", "complexity", "--severity", "high", "-o", "json", "-p", "src"},
       with(Analyze{"src", AnalysisKind::complexity, Severity::high, OutputFormat::json})},
      {{"search", "foo"}, with(Search{"foo", SearchType::symbol, 20})},
      {{"search", "foo", "-s", "semantic", "-l", "5"}, with(Search{"foo", SearchType::semantic, 5})},
      {{"search", ""}, with(Search{"", SearchType::symbol, 20})},
      {{"search", "\xff"}, 2, "", "QUERY: invalid UTF-8"},
      {{"scan", "\xff"}, with(scan_of("\xff"))},
      {{"search", "scan"}, with(Search{"scan", SearchType::symbol, 20})},
      {{"search"}, 2, "", "QUERY"},
      {{"status"}, with(Status{})},
      {{"status", "-p", "src"}, with(Status{"src"})},
      {{"clean"}, with(Clean{})},
      {{"clean", "extra"}, 2, "", "extra"},
      {{"template"}, 2, "", "Template management commands\n\nUsage: larkspindle template [OPTIONS] <COMMAND>"},
      {{"template", "-v"}, 2, "", "error: A subcommand is required"},
      {{"template", "frob"}, 2, "", "error: unrecognized subcommand 'frob'"},
      {{"template", "list", "frob"}, 2, "", "error: unexpected argument 'frob'"},
      {{"template", "list"}, with(Template{tc::List{}})},
      {{"template", "list", "-c", "web", "-s", "react"}, with(Template{tc::List{"web", "react"}})},
      {{"template", "show", "base"}, with(Template{tc::Show{"base"}})},
      {{"template", "show"}, 2, "", "NAME"},
      {{"template", "apply", "base"}, with(Template{tc::Apply{"base", "."}})},
      {{"template", "apply", "base", "-o", "out"}, with(Template{tc::Apply{"base", "out"}})},
      {{"template", "analyze", "proj"}, with(Template{tc::Analyze{"proj"}})},
      {{"template", "analyze"}, 2, "", "PROJECT_PATH"},
      {{"template", "create", "mine", "-b", "base"}, with(Template{tc::Create{"mine", "base"}})},
      {{"template", "create", "mine"}, with(Template{tc::Create{"mine", std::nullopt}})},
      {{"template", "export", "base"}, with(Template{tc::Export{"base", std::nullopt}})},
      {{"template", "export", "base", "--output", "b.json"}, with(Template{tc::Export{"base", "b.json"}})},
      {{"call-graph", "-e", "main"}, with(CallGraph{"main", CallGraphFormat::text, 3, "both"})},
      {{"call-graph", "-e", "main", "--direction", "sideways", "-f", "mermaid", "-m", "7"},
       with(CallGraph{"main", CallGraphFormat::mermaid, 7, "sideways"})},
      {{"call-graph"}, 2, "", "--entity"},
      {{"architecture-report"}, with(ArchitectureReport{std::nullopt, ReportFormat::text, std::nullopt})},
      {{"architecture-report", "-f", "markdown", "-o", "report.md"},
       with(ArchitectureReport{std::nullopt, ReportFormat::markdown, "report.md"})},
      {{"validate", "larkspindle.yaml"}, with(Validate{"larkspindle.yaml"})},
      {{"validate"}, 2, "", "CONFIG_FILE"},
  });
}

TEST(CommandLineTest, SearchStatisticsProfileReplAndLsp) {
  // Short options can be bundled, the last one taking the value: `-fl 5` equals `-f -l 5`. The
  // letter -l means a limit in most of these searches but the language in search-pattern. Server
  // ids may be separated by commas, by spaces or by both, and end up in one list in the order
  // given.
  check_all({
      {{"search-function", "parse"}, with(SearchFunction{"parse", false, 50})},
      {{"search-class", "Widget", "-f", "-l", "5"}, with(SearchClass{"Widget", true, 5})},
      {{"search-class", "Widget", "-fl", "5"}, with(SearchClass{"Widget", true, 5})},
      {{"find-similar", "parser"}, with(FindSimilar{"parser", 10})},
      {{"search-function"}, 2, "", "NAME"},
      {{"search-function", "parse", "--limit", "-3"}, 2, "", "--limit"},
      {{"search-function", "parse", "--fuzzy=no"}, 2, "", "fuzzy"},
      {{"search-pattern", "Foo", "-l", "typescript"}, with(SearchPattern{"Foo", std::nullopt, "typescript"})},
      {{"search-pattern", "Foo", "-t", "class"}, with(SearchPattern{"Foo", "class", std::nullopt})},
      {{"cache-stats"}, with(CacheStats{})},
      {{"cache-stats", "extra"}, 2, "", "extra"},
      {{"perf-stats"}, with(PerfStats{})},
      {{"profile"}, 2, "", "Configuration profile management\n\nUsage: larkspindle profile [OPTIONS] <COMMAND>"},
      {{"profile", "list"}, with(Profile{pc::List{}})},
      {{"profile", "show"}, 2, "", "NAME"},
      {{"profile", "show", "dev"}, with(Profile{pc::Show{"dev"}})},
      {{"profile", "apply", "dev"}, with(Profile{pc::Apply{"dev", "larkspindle.yaml"}})},
      {{"profile", "apply", "dev", "-o", "other.yaml"}, with(Profile{pc::Apply{"dev", "other.yaml"}})},
      {{"profile", "create", "mine"}, with(Profile{pc::Create{"mine", std::nullopt}})},
      {{"profile", "create", "mine", "-b", "dev"}, with(Profile{pc::Create{"mine", "dev"}})},
      {{"profile", "delete", "old"}, with(Profile{pc::Delete{"old"}})},
      {{"repl"}, with(Repl{})},
      {{"lsp"}, 2, "", "Usage: larkspindle lsp [OPTIONS] <COMMAND>"},
      {{"lsp", "setup"}, with(Lsp{lc::Setup{".", false}})},
      {{"lsp", "setup", "../proj", "-y"}, with(Lsp{lc::Setup{"../proj", true}})},
      {{"lsp", "detect"}, with(Lsp{lc::Detect{"."}})},
      {{"lsp", "status"}, with(Lsp{lc::Status{}})},
      {{"lsp", "check", "clangd"}, with(Lsp{lc::Check{"clangd"}})},
      {{"lsp", "check"}, 2, "", "SERVER_ID"},
      {{"lsp", "batch-check"}, with(Lsp{lc::BatchCheck{}})},
      {{"lsp", "batch-check", "clangd", "pyright"}, with(Lsp{lc::BatchCheck{{"clangd", "pyright"}}})},
      {{"lsp", "batch-check", "clangd,pyright", "gopls"}, with(Lsp{lc::BatchCheck{{"clangd", "pyright", "gopls"}}})},
      // Ids in no catalogue are usage errors that list the known ones.
      {{"lsp", "check", "nonsense"},
       2,
       "",
       "invalid value 'nonsense' [possible values: rust-analyzer, clangd, gopls, "},
      {{"lsp", "batch-check", "clangd,nonsense"}, 2, "", "invalid value 'nonsense' [possible values: rust-analyzer, "},
      // A limit of 0 is refused; so is an entity type that no entity has.
      {{"search", "x", "-l", "0"}, 2, "", "invalid value '0': expected an integer of 1 or more"},
      {{"search-function", "x", "-l", "0"}, 2, "", "invalid value '0': expected an integer of 1 or more"},
      {{"find-similar", "x", "--limit", "0"}, 2, "", "invalid value '0': expected an integer of 1 or more"},
      {{"search-pattern", "Foo", "-t", "functoin"},
       2,
       "",
       "invalid value 'functoin' [possible values: function, class, struct, "},
      // So is a language whose files hold no entities, named or not.
      {{"search-pattern", "get", "-l", "pyhton"},
       2,
       "",
       "invalid value 'pyhton' [possible values: javascript, typescript, tsx, python, rust, go, java, c, cpp, "},
      {{"search-pattern", "get", "-l", "json"}, 2, "", "invalid value 'json' [possible values: javascript, "},
      {{"search-pattern", "get", "-l", "markdown"}, with(SearchPattern{"get", std::nullopt, "markdown"})},
  });
}

// The same short letter changes meaning with the subcommand: -c is the content in `context add`
// but the character in `definition`, and -o is the offset in `context list`. A row copied from one
// command to another can therefore parse and still mean something else.
TEST(CommandLineTest, ContextEmbedAndQueries) {
  check_all({
      {{"context"}, 2, "", "Context graph management\n\nUsage: larkspindle context [OPTIONS] <COMMAND>"},
      {{"context", "add", "-t", "Title", "-c", "Body"},
       with(Context{cc::Add{"Title", "Body", "general", {}, "function"}})},
      {{"context", "add", "-t", "Title"}, 2, "", "--content"},
      {{"context", "add", "-t", "T", "-c", "C", "--entities", "a,b", "--entities", "c"},
       with(Context{cc::Add{"T", "C", "general", {"a", "b", "c"}, "function"}})},
      {{"context", "add", "-t", "T", "-c", "C", "-n", "whatever", "--entity-type", "class"},
       with(Context{cc::Add{"T", "C", "whatever", {}, "class"}})},
      {{"context", "list"}, with(Context{cc::List{20, 0}})},
      {{"context", "list", "-l", "5", "-o", "10"}, with(Context{cc::List{5, 10}})},
      {{"context", "search", "retry"}, with(Context{cc::Search{"retry", 10}})},
      {{"context", "show", "42"}, with(Context{cc::Show{42}})},
      {{"context", "delete", "-7"}, with(Context{cc::Delete{-7}})},
      {{"context", "delete", "--", "-7"}, with(Context{cc::Delete{-7}})},
      {{"context", "show", "forty"}, 2, "", "ID"},
      {{"context", "delete"}, 2, "", "ID"},
      {{"context", "prune"}, with(Context{cc::Prune{90, false}})},
      {{"context", "prune", "-m", "0", "--dry-run"}, with(Context{cc::Prune{0, true}})},
      {{"context", "prune", "-m", "4294967296"}, 2, "", "--max-age-days"},
      {{"context", "entity", "function"}, with(Context{cc::Entity{"function"}})},
      {{"context", "entity"}, 2, "", "ENTITY_TYPE"},
      {{"context", "concept", "caching"}, with(Context{cc::Concept{"caching"}})},
      {{"context", "concept"}, 2, "", "CONCEPT"},
      {{"embed"}, with(Embed{0, false, false, false, false})},
      {{"embed", "--batch-size", "32", "--force"}, with(Embed{32, true, false, false, false})},
      {{"embed", "--daemon", "--status"}, 2, "", "--daemon excludes --status"},
      {{"embed", "--daemon", "--run-daemon"}, 2, "", "--daemon excludes --run-daemon"},
      {{"embed", "--status", "--run-daemon"}, 2, "", "--status excludes --run-daemon"},
      {{"embed", "--status", "--force"}, with(Embed{0, true, false, true, false})},
      {{"embed", "--run-daemon"}, with(Embed{0, false, false, false, true})},
      {{"--database", "other.db", "embed", "--batch-size", "16", "--force", "--run-daemon"},
       with(Embed{16, true, false, false, true}, "other.db")},
      {{"doctor"}, with(Doctor{})},
      {{"doctor", "now"}, 2, "", "now"},
      {{"stats"}, with(Stats{})},
      {{"stats", "--json"}, 2, "", "--json"},
      {{"definition", "main.c", "--line", "3", "--character", "7"}, with(Definition{"main.c", 3, 7})},
      {{"definition", "main.c", "-l", "3"}, 2, "", "--character"},
      {{"definition", "main.c", "--line", "4294967295", "-c", "0"}, with(Definition{"main.c", 4294967295U, 0})},
      {{"definition", "main.c", "-l", "-1", "-c", "0"}, 2, "", "error: "},
      {{"references", "main.c", "-l", "0", "-c", "0"}, with(References{"main.c", 0, 0, true})},
      {{"references", "main.c", "-l", "0", "-c", "0", "--include-declaration"}, with(References{"main.c", 0, 0, true})},
      {{"references", "main.c", "-l", "0", "-c", "0", "--no-include-declaration"},
       with(References{"main.c", 0, 0, false})},
      {{"references", "main.c", "-l", "0", "-c", "0", "--include-declaration=false"}, 2, "", "include-declaration"},
      {{"references", "main.c", "-l", "0", "-c", "0", "--include-declaration", "--no-include-declaration"},
       2,
       "",
       "excludes"},
      {{"mcp"}, with(Mcp{})},
      {{"mcp", "--database", "x.db"}, with(Mcp{}, "x.db")},
      {{"mcp", "serve"}, 2, "", "serve"},
  });
}

// -h prints the short description directly followed by the usage line, which is why those
// fragments span the blank line up to "Usage:". --help must contain sentences from the long
// description.
TEST(CommandLineTest, HiddenOptionAndLongDescriptions) {
  check_all({
      {{"embed", "-h"}, 0, "Generate semantic embedding vectors for all entities in the database\n\nUsage:", ""},
      {{"embed", "--help"}, 0, "This command is idempotent", ""},
      {{"scan", "-h"}, 0, "Scan a codebase and build the knowledge graph\n\nUsage:", ""},
      {{"scan", "--help"}, 0, "By default the scan is **fast**", ""},
  });
  // The table can only ask for text that is present, so the absence of --run-daemon needs runs of
  // its own. The option still parses, as the embed rows above show; it just must not appear in
  // either form of help.
  for (const char* form : {"-h", "--help"}) {
    const auto r = larkspindle::testing::run_process({larkspindle::testing::program_path().string(), "embed", form});
    EXPECT_EQ(r.out.find("run-daemon"), std::string::npos) << form;
  }
}

}  // namespace
