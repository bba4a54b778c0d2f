/*
 * Checks that a configuration survives being written as YAML and read again, with PyYAML as a
 * second opinion on both directions. Documents go to the Python interpreter over standard input,
 * and JSON serves as the neutral form for comparing what each side understood. The write tests
 * look at the exact text and at round trips; the read tests cover defaults, empty and null values,
 * unknown keys, and errors with their place. The helpers record a failure and return a harmless
 * value, so a test goes on after one. Tests share only constant tables and can run in any order.
 */
#include "core/config/app_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace larkspindle::config {
namespace {

using testing::run_process;

// Debian's interpreter with python3-yaml: an independent YAML implementation.
constexpr const char* kPython = "/usr/bin/python3";

// The document as JSON, key order kept, as PyYAML reads it.
nlohmann::ordered_json python_reads(const std::string& yaml) {
  // json.dumps writes characters beyond ASCII as escapes, so the text that comes back does not
  // depend on the interpreter's output encoding. The parse then turns them into UTF-8 again.
  const auto result =
      run_process({kPython, "-c", "import sys, json, yaml; print(json.dumps(yaml.safe_load(sys.stdin.read())))"}, yaml);
  // GoogleTest's ASSERT macros work only in functions that return void, so this is an EXPECT.
  // After a failed run the parse below will most likely throw on the empty output, but the
  // interpreter's error text has been recorded by then.
  EXPECT_EQ(result.status, 0) << result.err;
  return nlohmann::ordered_json::parse(result.out);
}

// Several documents at once (one interpreter start), as a JSON array.
nlohmann::ordered_json python_reads_all(const std::vector<std::string>& yamls) {
  std::string stream;
  // Each document gets its own start marker. This relies on each text ending in a line break, or
  // the next marker would join its last line.
  for (const std::string& yaml : yamls) stream += "---\n" + yaml;
  const auto result = run_process(
      {kPython, "-c", "import sys, json, yaml; print(json.dumps(list(yaml.safe_load_all(sys.stdin.read()))))"}, stream);
  EXPECT_EQ(result.status, 0) << result.err;
  return nlohmann::ordered_json::parse(result.out);
}

// `data` (JSON) written by PyYAML with the given dump arguments.
std::string python_writes(const std::string& json, const std::string& dump_args) {
  // The dump arguments are pasted into the Python source as they are, so they have to be valid
  // keyword arguments.
  const auto result = run_process(
      {kPython, "-c",
       "import sys, json, yaml; sys.stdout.write(yaml.dump(json.loads(sys.stdin.read()), " + dump_args + "))"},
      json);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// On failure this records the text and the error and returns the defaults. A test that expects the
// defaults would then still pass its own comparison, so the EXPECT in here is what catches the
// failure.
AppConfig read(std::string_view text) {
  auto config = AppConfig::from_yaml(text);
  EXPECT_TRUE(config) << text << "\n" << (config ? "" : config.error().message);
  return config ? *config : AppConfig{};
}

// If the text reads after all, the failure is recorded and an empty message returned, which no
// expected error text matches.
std::string read_error(std::string_view text) {
  auto config = AppConfig::from_yaml(text);
  EXPECT_FALSE(config) << text;
  return config ? "" : config.error().message;
}

// The complete default file, with the unset paths written as null and the empty map as braces. A
// changed default, a new key or another order has to be entered here and in the JSON of the Python
// test below.
constexpr std::string_view kDefaultYaml =
    "database:\n"
    "  url: sqlite://larkspindle.db\n"
    "  pool_size: 10\n"
    "processing:\n"
    "  max_file_size: 52428800\n"
    "analysis:\n"
    "  enable_embeddings: true\n"
    "  embedding_model: jinaai/jina-embeddings-v2-base-code\n"
    "  detect_dead_code: true\n"
    "  analyze_complexity: true\n"
    "  detect_code_smells: true\n"
    "  analyze_cross_file: true\n"
    "parser:\n"
    "  error_recovery: true\n"
    "  language_overrides: {}\n"
    "logging:\n"
    "  level: info\n"
    "  log_file: null\n"
    "  console: true\n"
    "  file: false\n"
    "  secure_mode: true\n"
    "  sanitize_paths: true\n"
    "output:\n"
    "  format: json\n"
    "  verbose: false\n"
    "  output_dir: null\n"
    "  colored: true\n";

TEST(AppConfigWriteTest, DefaultsAreWrittenInFullAndInOrder) { EXPECT_EQ(AppConfig{}.to_yaml().value(), kDefaultYaml); }

TEST(AppConfigWriteTest, PythonReadsTheDefaultFileAsTheDefaults) {
  // The texts of both sides are compared, so the order of the keys counts as well as their values.
  // Numbers, booleans and nulls must also arrive as such, since a quoted 10 would be a string in
  // Python.
  const auto expected = nlohmann::ordered_json::parse(R"({
    "database": {"url": "sqlite://larkspindle.db", "pool_size": 10},
    "processing": {"max_file_size": 52428800},
    "analysis": {"enable_embeddings": true, "embedding_model": "jinaai/jina-embeddings-v2-base-code",
                 "detect_dead_code": true, "analyze_complexity": true, "detect_code_smells": true,
                 "analyze_cross_file": true},
    "parser": {"error_recovery": true, "language_overrides": {}},
    "logging": {"level": "info", "log_file": null, "console": true, "file": false, "secure_mode": true,
                "sanitize_paths": true},
    "output": {"format": "json", "verbose": false, "output_dir": null, "colored": true}})");
  EXPECT_EQ(python_reads(AppConfig{}.to_yaml().value()).dump(), expected.dump());
}

// Texts that a careless writer turns into other values or breaks.
const std::vector<std::string> kAwkwardTexts{
    "", "5", "0x10", "1.5", "true", "No", "null", "~", "-", "- a", "a: b", "a #b", "#x", "[x]", "{x}", "*x", "&x", "!x",
    "|", ">", "'q'", "\"q\"", " lead", "trail ", "a\nb", "a\nb\n", "a\nb\n\n", "\nx", " x\ny", "x \ny", "tab\there",
    "ümlaut", "a\rb", "bell\x07", "\xe2\x80\xa8", "=", "<<", "2024-01-01", ".inf", "@x", "%x", "`x", "a,b", "x:", ":x",
    "?x", "1:20", "+1",
    // Over YAML's 1024 characters of an implicit key, written plain and escaped.
    std::string(1100, 'k'), std::string(400, '\f')};

TEST(AppConfigWriteTest, AwkwardTextsRoundTripHereAndInPython) {
  std::vector<std::string> yamls;
  for (const std::string& text : kAwkwardTexts) {
    AppConfig config;
    // Each text goes to four kinds of place: a plain string, an optional path, a map key and a
    // list entry. What needs quoting can differ between them.
    config.database.url = text;
    config.logging.log_file = text;
    config.parser.language_overrides[text].call_nodes = {text, text};
    yamls.push_back(config.to_yaml().value());
    // The first check is the program's own round trip. Python follows separately, because a reader
    // and a writer that share one misunderstanding would agree with each other.
    EXPECT_EQ(read(yamls.back()), config) << yamls.back();
  }
  const auto py = python_reads_all(yamls);
  // A text that broke its document could shift or split the ones after it, so the number of
  // documents is settled before they are matched by index.
  ASSERT_EQ(py.size(), kAwkwardTexts.size());
  for (std::size_t i = 0; i < py.size(); ++i) {
    const std::string& text = kAwkwardTexts[i];
    EXPECT_EQ(py[i]["database"]["url"], text) << yamls[i];
    // For texts such as "null", "~" and the empty one this is the strictest check, because an
    // unquoted form would turn the path into an absent one.
    EXPECT_EQ(py[i]["logging"]["log_file"], text) << yamls[i];
    EXPECT_EQ(py[i]["parser"]["language_overrides"][text]["call_nodes"][1], text) << yamls[i];
  }
}

TEST(AppConfigWriteTest, LanguageOverridesAndListsRoundTrip) {
  AppConfig config;
  config.parser.language_overrides["java"].function_nodes = {"method_declaration", "constructor_declaration"};
  // This is the largest value of 32 bits, and the file size below is the largest of 64 bits. The
  // latter would not survive a detour through a signed integer or a double.
  config.parser.language_overrides["java"].max_recursion_depth = 4294967295U;
  config.parser.language_overrides["rust"].error_recovery = false;
  config.output.output_dir = "/tmp/out dir";
  config.processing.max_file_size = 18446744073709551615ULL;
  EXPECT_EQ(read(config.to_yaml().value()), config);
}

TEST(AppConfigWriteTest, PathThatIsNotUtf8CannotBeWritten) {
  AppConfig config;
  // The byte FF cannot occur in UTF-8, and the C3 used below opens a two-byte character that never
  // gets its second byte. POSIX paths may hold both, but YAML text may not, so writing has to
  // fail.
  config.logging.log_file = std::filesystem::path("/tmp/\xff.log");
  EXPECT_FALSE(config.to_yaml());
  // The first path is cleared so that the second failure can come only from the output directory.
  config.logging.log_file.reset();
  config.output.output_dir = std::filesystem::path("bad\xc3");
  EXPECT_FALSE(config.to_yaml());
}

TEST(AppConfigReadTest, PythonStylesReadBack) {
  AppConfig config;
  config.database.pool_size = 7;
  config.logging.log_file = "logs/app.log";
  config.parser.language_overrides["java"].call_nodes = {"method_invocation"};
  config.parser.language_overrides["go"].call_nodes = {"call_expression"};
  // The configuration passes through the writer and PyYAML once. The loop then lets PyYAML write
  // the same data in each style, and every form has to read back as the configuration it started
  // from.
  const std::string json = python_reads(config.to_yaml().value()).dump();
  // A default quoting style quotes keys, numbers and booleans too; PyYAML then adds tags such as
  // !!int, so the reader has to honour the tag and not only the quotes. The narrow width forces
  // line breaks inside the flow collections.
  for (const char* args : {"default_flow_style=True", "default_flow_style=False", "default_style='\"'",
                           "default_style=\"'\"", "default_flow_style=True, default_style='\"'", "indent=4",
                           "width=10, default_flow_style=True", "explicit_start=True, explicit_end=True"}) {
    EXPECT_EQ(read(python_writes(json, args)), config) << args;
  }
}

TEST(AppConfigReadTest, AnchorsAndAliasesReadBack) {
  // PyYAML writes an anchor and aliases when one object appears in several places.
  const auto result =
      run_process({kPython, "-c",
                   "import yaml, sys\n"
                   "l = ['call_expression']\n"
                   "o = {'call_nodes': l, 'function_nodes': l}\n"
                   "sys.stdout.write(yaml.dump({'parser': {'language_overrides': {'c': o, 'cpp': o}}}))\n"});
  ASSERT_EQ(result.status, 0) << result.err;
  // This guards the test itself: without an anchor in the output, the checks below would pass
  // without an alias ever having been read.
  ASSERT_NE(result.out.find("&id001"), std::string::npos) << result.out;
  const AppConfig config = read(result.out);
  ASSERT_EQ(config.parser.language_overrides.size(), 2U);
  for (const char* language : {"c", "cpp"}) {
    // The two languages share one mapping, and its two keys share one list, so aliases to both
    // kinds of node have to resolve.
    const LanguageConfig& entry = config.parser.language_overrides.at(language);
    EXPECT_EQ(entry.call_nodes, std::vector<std::string>{"call_expression"});
    EXPECT_EQ(entry.function_nodes, std::vector<std::string>{"call_expression"});
  }
}

TEST(AppConfigReadTest, MissingKeysTakeDefaults) {
  // All of these hold no settings at all and mean the defaults. An explicit null as the whole
  // document is something else and is listed as an error further down.
  for (const char* text : {"", "   \n", "# only a comment\n# and another\n", "---\n", "---\n...\n", "{}"})
    EXPECT_EQ(read(text), AppConfig{}) << text;

  AppConfig expected;
  expected.processing.max_file_size = 1024;
  EXPECT_EQ(read("processing:\n  max_file_size: 1024\n"), expected);

  // Defaults apply to each field on its own: naming the url leaves the pool size at 10, and naming
  // only the pool size leaves the default url.
  EXPECT_EQ(read("database:\n  url: x\n").database, (DatabaseConfig{"x", 10}));
  EXPECT_EQ(read("database:\n  pool_size: 3\n").database, (DatabaseConfig{"sqlite://larkspindle.db", 3}));

  const LanguageConfig java =
      read("parser:\n  language_overrides:\n    java:\n      call_nodes: [a]\n").parser.language_overrides.at("java");
  // The expected entry is built from an untouched one, so every field the text does not name has
  // to equal its default.
  LanguageConfig only_calls;
  only_calls.call_nodes = {"a"};
  EXPECT_EQ(java, only_calls);
}

TEST(AppConfigReadTest, EmptyValueIsNotNull) {
  // A section with nothing after its colon reads as its defaults, while the same section with the
  // word null is an error in the table of malformed input.
  EXPECT_EQ(read("database:\nprocessing:\n  max_file_size: 5\n").database, DatabaseConfig{});
  EXPECT_EQ(read("database:").database, DatabaseConfig{});
  // An empty url is the empty text and not the default url. Only a missing key brings the default
  // back.
  EXPECT_EQ(read("database:\n  url:\n").database.url, "");
  EXPECT_EQ(read("database:\n  url:\n  pool_size: 4\n").database, (DatabaseConfig{"", 4}));
  EXPECT_EQ(read("database: {url: , pool_size: 4}").database, (DatabaseConfig{"", 4}));
  // The next key being a null word must not turn the empty value into a null.
  // (The url reads as empty text; the error is the null key's alone.)
  EXPECT_EQ(read_error("database:\n  url:\n  ~: 1\n"),
            "database: invalid type: null, expected field identifier at line 3 column 3");
  // Here the null key stands at the top level, so the message has no section in front of it and
  // the column is 1. In the case above it stood inside the database section, two spaces in.
  EXPECT_EQ(read_error("database:\n  url:\nnull: 1\n"),
            "invalid type: null, expected field identifier at line 3 column 1");
  EXPECT_TRUE(read("parser:\n  language_overrides:\n    java:\n      function_nodes:\n")
                  .parser.language_overrides.at("java")
                  .function_nodes.empty());
  // For an optional path, an empty value, a tilde and the word null all mean that none is set. The
  // quoted forms below are texts, so they give a path, even an empty one.
  EXPECT_FALSE(read("logging:\n  log_file:\n").logging.log_file);
  EXPECT_FALSE(read("logging:\n  log_file: ~\n").logging.log_file);
  EXPECT_FALSE(read("logging:\n  log_file: null\n").logging.log_file);
  EXPECT_EQ(read("logging:\n  log_file: ''\n").logging.log_file, std::filesystem::path(""));
  EXPECT_EQ(read("logging:\n  log_file: 'null'\n").logging.log_file, std::filesystem::path("null"));
}

TEST(AppConfigReadTest, ScalarsReadAsTheirText) {
  // A text field takes an unquoted scalar exactly as written, even one that YAML would read as a
  // number or a boolean.
  EXPECT_EQ(read("logging:\n  level: 5\n").logging.level, "5");
  EXPECT_EQ(read("logging:\n  level: true\n").logging.level, "true");
  EXPECT_EQ(read("logging:\n  level: \"  Info \"\n").logging.level, "  Info ");
  EXPECT_EQ(read("database:\n  url: |\n    a\n    b\n").database.url, "a\nb\n");
  // Hexadecimal is read as a number, so 0x10 gives 16.
  EXPECT_EQ(read("database:\n  pool_size: 0x10\n").database.pool_size, 16U);
  // The tag makes the quoted 12 a number. Without one, a quoted number is refused, as the
  // malformed cases show.
  EXPECT_EQ(read("database:\n  pool_size: !!int '12'\n").database.pool_size, 12U);
  EXPECT_EQ(read("database:\n  pool_size: 4294967295\n").database.pool_size, 4294967295U);
  // One more than the largest 32-bit value: too large for the pool size, but allowed here because
  // this field has 64 bits.
  EXPECT_EQ(read("processing:\n  max_file_size: 4294967296\n").processing.max_file_size, 4294967296U);
  EXPECT_FALSE(read("output:\n  colored: False\n").output.colored);
}

TEST(AppConfigReadTest, UnknownAndMiscasedKeysAreSkipped) {
  // Unknown keys are skipped with whatever lies below them, at the top level, in a section and in
  // a language entry. Names are case-sensitive, so the two miscased pool sizes leave the default
  // in place.
  EXPECT_EQ(read("watch:\n  deep: [1, {a: [b]}]\n"
                 "database:\n  extra: {x: 1}\n  Pool_Size: 3\n"
                 "Database:\n  pool_size: 0\n"
                 "parser:\n  language_overrides:\n    go:\n      odd: [[1]]\n"),
            [] {
              AppConfig c;
              // The access alone creates the entry. The language was named in the text, so it has
              // to exist with default settings even though its only key was unknown.
              c.parser.language_overrides["go"];
              return c;
            }());
}

// Each unknown place is listed once, in document order, with the known key of its record nearest
// to it: a key repeated in one record, or in a language entry written twice, is one place.
TEST(AppConfigReadTest, UnknownKeysAreListedOnceInDocumentOrder) {
  // A skipped section is listed as one place: the x inside "databse" does not appear. The misspelt
  // url occurs twice but is listed at its first position, and java and go are separate places
  // although they share the same misspelling.
  const struct {
    const char* text;
    std::vector<UnknownKey> listed;
  } cases[] = {
      {"database:\n  pool_size: 4\n", {}},
      {"databse:\n  x: 1\ndatabase:\n  urll: a\n  pool_sise: 2\n  urll: b\n",
       {{"databse", "database"}, {"database.urll", "url"}, {"database.pool_sise", "pool_size"}}},
      {"parser:\n  language_overrides:\n    java:\n      call_node: [a]\n    java:\n      call_node: [b]\n"
       "    go:\n      call_node: [c]\n",
       {{"parser.language_overrides.java.call_node", "call_nodes"},
        {"parser.language_overrides.go.call_node", "call_nodes"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<UnknownKey> unknown;
    // Unknown keys do not make the reading fail. They are only reported, through the optional
    // second argument.
    ASSERT_TRUE(AppConfig::from_yaml(c.text, &unknown));
    EXPECT_EQ(unknown, c.listed);
  }
}

// The second entry replaces the first as a whole, so the call nodes set earlier are gone and not
// merged in. A repeated field inside one record is an error instead.
TEST(AppConfigReadTest, LaterLanguageEntryReplacesEarlier) {
  const AppConfig config =
      read("parser:\n  language_overrides:\n    java:\n      call_nodes: [a]\n    java:\n      enum_nodes: [b]\n");
  ASSERT_EQ(config.parser.language_overrides.size(), 1U);
  EXPECT_TRUE(config.parser.language_overrides.at("java").call_nodes.empty());
  EXPECT_EQ(config.parser.language_overrides.at("java").enum_nodes, std::vector<std::string>{"b"});
}

// Also used by the test for unclosed quotes. The expected part is searched for inside the message,
// so the surrounding words may change without breaking a case.
struct BadCase {
  const char* text;
  const char* expected;  // a part of the error text
};

TEST(AppConfigReadTest, MalformedInputIsAnError) {
  // The groups are repeated fields, values of the wrong shape for a record, scalars of the wrong
  // type or range, keys that are not names, and broken YAML. Where only "line" is expected, the
  // check is merely that the message names a place. Numbers just outside the range stand for the
  // limits: 4294967296 is one too many for 32 bits.
  const BadCase cases[] = {
      {"database:\n  pool_size: 1\n  pool_size: 2\n", "duplicate field `pool_size`"},
      {"database:\n  url: a\ndatabase:\n  url: b\n", "duplicate field `database`"},
      {"parser:\n  language_overrides:\n    c:\n      call_nodes: []\n      call_nodes: []\n",
       "duplicate field `call_nodes`"},
      {"database: null\n", "expected struct DatabaseConfig"},
      {"database: ~\n", "expected struct DatabaseConfig"},
      {"database: [1]\n", "expected struct DatabaseConfig"},
      {"- 1\n", "expected struct AppConfig"},
      {"just text\n", "expected struct AppConfig"},
      {"~\n", "expected struct AppConfig"},
      {"processing: 5\n", "expected struct ProcessingConfig"},
      {"analysis: x\n", "expected struct AnalysisConfig"},
      {"parser: []\n", "expected struct ParserConfig"},
      {"parser:\n  language_overrides:\n    c: 1\n", "expected struct LanguageConfig"},
      {"logging: 1\n", "expected struct LoggingConfig"},
      {"output: 1\n", "expected struct OutputConfig"},
      {"database:\n  pool_size:\n", "database.pool_size: invalid type: null, expected u32"},
      {"database:\n  pool_size: -1\n", "invalid value: integer `-1`, expected u32"},
      {"database:\n  pool_size: 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"database:\n  pool_size: ten\n", "invalid type: string \"ten\", expected u32"},
      {"database:\n  pool_size: '10'\n", "expected u32"},
      {"database:\n  pool_size: 1.5\n", "floating point `1.5`"},
      {"processing:\n  max_file_size: 18446744073709551616\n", "expected u64"},
      {"analysis:\n  enable_embeddings:\n", "expected a boolean"},
      {"analysis:\n  enable_embeddings: yes\n", "expected a boolean"},
      {"analysis:\n  enable_embeddings: 'true'\n", "expected a boolean"},
      {"database:\n  url: ~\n", "expected a string"},
      {"database:\n  url: [a]\n", "expected a string"},
      {"logging:\n  log_file: [a]\n", "expected a path"},
      {"parser:\n  language_overrides:\n    c:\n      call_nodes: a\n", "expected a sequence"},
      {"parser:\n  language_overrides:\n    c:\n      call_nodes: [[a]]\n", "expected a string"},
      {"parser:\n  language_overrides:\n    c:\n      call_nodes: [~]\n", "expected a string"},
      {"parser:\n  language_overrides: ~\n", "expected a map"},
      {"database:\n  [a]: 1\n", "expected field identifier"},
      {"? {a: 1}\n: 2\n", "expected field identifier"},
      {"a: 1\n---\nb: 2\n", "more than one document"},
      {"---\n---\n", "more than one document"},
      {"database: {url: x\n", "line"},
      {"a: *missing\n", "line"},
      {"a: &x [*x]\n", "recursive alias"},
      {"database:\n  url: a\n\xff\n", "UTF-8"},
      {"database:\n\turl: a\n", "line"},
  };
  for (const BadCase& c : cases) EXPECT_NE(read_error(c.text).find(c.expected), std::string::npos) << c.text;
  // A huge number is shown cut, as every value a message shows is.
  const auto huge = read_error("database:\n  pool_size: " + std::string(4'000'000, '9') + "\n");
  const auto shown = std::string(100, '9') + "... (4000000 characters in all)";
  EXPECT_NE(huge.find("invalid value: integer `" + shown + "`, expected u32"), std::string::npos);
  EXPECT_LT(huge.size(), 400U);
}

// A NUL byte is valid UTF-8 but no YAML. yaml-cpp read it as other bytes: a value that said something
// else, or a key that could not be written back.
TEST(AppConfigReadTest, NulBytesAreAnErrorWithTheirPlace) {
  using namespace std::string_view_literals;
  EXPECT_EQ(read_error("parser:\n  language_overrides:\n    ja:\0_:"sv), "NUL byte in input at line 3 column 8");
  EXPECT_EQ(read_error("database:\n  url: a\0b\n"sv), "NUL byte in input at line 2 column 9");
  EXPECT_EQ(read_error("\0"sv), "NUL byte in input at line 1 column 1");
}

// YAML allows only printable characters, raw even in a double-quoted text; yaml-cpp read others as
// bytes the writer then refused. What reads must write back.
TEST(AppConfigReadTest, NonPrintableCharactersAreAnErrorWithTheirPlace) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads, and writes back
  };
  // The opening quote on the second line is in column 10, so the first bad character is in column
  // 11. The error names the first one only, and a comment is checked like any other text. The good
  // case has a byte order mark, a tab, U+0085, a no-break space, a character of four bytes and a
  // CRLF line end, all of which are allowed.
  const Case cases[] = {
      {"logging:\n  level: \"\x7f\x01\"\n", "non-printable character U+007F in input at line 2 column 11"},
      {"logging:\n  level: 'a\x01'\n", "non-printable character U+0001 in input at line 2 column 12"},
      {"output:\n  format: x\xc2\x80\n", "non-printable character U+0080 in input at line 2 column 12"},
      {"output:\n  format: \xef\xbf\xbe\n", "non-printable character U+FFFE in input at line 2 column 11"},
      {"# \x1b[31m\nlogging: {}\n", "non-printable character U+001B in input at line 1 column 3"},
      {"\xef\xbb\xbflogging:\n  level: \"a\tb\xc2\x85\xc2\xa0\xf0\x9f\x98\x80\"\r\n", ""},
      {"logging:\n  level: \"\\x7f\\x01\"\n", ""},  // escapes name what may not stand raw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = AppConfig::from_yaml(c.text);
    if (!c.error.empty()) {
      // If a bad text reads after all, the empty string takes the place of the message and the
      // comparison fails.
      EXPECT_EQ(config ? "" : config.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(config) << config.error().message;
    auto written = config->to_yaml();
    ASSERT_TRUE(written) << written.error().message;
    auto again = AppConfig::from_yaml(*written);
    ASSERT_TRUE(again) << again.error().message;
    // The level is compared across read, write and read again, so a character that is accepted but
    // written wrongly would show here.
    EXPECT_EQ(again->logging.level, config->logging.level);
  }
}

// Every escape of a double-quoted text reads as the character it names, in UTF-8, as PyYAML reads
// it; the text then writes back and reads as itself.
TEST(AppConfigReadTest, EscapesReadAsTheirCharactersInUtf8) {
  // The backslashes are doubled for C++, so YAML sees a single one. An escape names a code point
  // and not a byte: \xFF is U+00FF, which takes two bytes in UTF-8. \0 is allowed here although a
  // raw NUL is refused, and the last entry puts two escapes side by side.
  const std::vector<std::string> escapes{"\\_",   "\\N",    "\\L",      "\\P",          "\\x41", "\\xa0",
                                         "\\xFF", "\\u00e9", "\\u2028", "\\U0001F600", "\\0",   "\\a",
                                         "\\e",   "\\t",    "\\/",      "\\ ",          "\\\\",  "\\\"",
                                         "\\_\\N"};
  std::vector<std::string> yamls;
  // The letters around the escape show that it ends where it should and takes nothing from its
  // neighbours.
  for (const std::string& escape : escapes) yamls.push_back("logging:\n  level: \"a" + escape + "b\"\n");
  const auto py = python_reads_all(yamls);
  ASSERT_EQ(py.size(), escapes.size());
  for (std::size_t i = 0; i < escapes.size(); ++i) {
    SCOPED_TRACE(escapes[i]);
    const AppConfig config = read(yamls[i]);
    EXPECT_EQ(config.logging.level, py[i]["logging"]["level"].get<std::string>());
    const auto written = config.to_yaml();
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(read(*written), config) << *written;
  }
}

// A quoted text the input ends in before its closing quote is an error where the quote opened,
// whatever follows it (yaml-cpp took one cut off after a line break as closed).
TEST(AppConfigReadTest, UnclosedQuoteIsAnErrorWithItsPlace) {
  // The place is that of the opening quote, not of the end of input. With an anchor and a tag in
  // front, 18 characters come before it, hence column 19. An escaped double quote and a doubled
  // single quote do not close the text, so those cases stay open too.
  const BadCase cases[] = {
      {"logging:\n  level: \"abc\n", "unclosed quote at line 2 column 10"},
      {"logging:\n  level: 'abc\n", "unclosed quote at line 2 column 10"},
      {"logging:\n  level: \"abc", "line 2"},
      {"logging:\n  level: \"abc\n\n", "unclosed quote at line 2 column 10"},
      {"logging:\n  level: \"ab\\\"c\n  file: x\n", "unclosed quote at line 2 column 10"},
      {"logging:\n  level: 'it''s\n", "unclosed quote at line 2 column 10"},
      {"logging:\n  level: &a !!str \"abc\n", "unclosed quote at line 2 column 19"},
      {"logging:\n  level: &a # note\n    \"abc\n", "unclosed quote at line 3 column 5"},
      {"\"logging\n", "unclosed quote at line 1 column 1"},
  };
  for (const BadCase& c : cases) EXPECT_NE(read_error(c.text).find(c.expected), std::string::npos) << c.text;
  // Closed ones, with quotes and escapes inside, read.
  EXPECT_EQ(read("logging:\n  level: \"a\\\"b\\\\\"\n  file: true\n").logging.level, "a\"b\\");
  EXPECT_EQ(read("logging:\n  level: 'it''s'\n").logging.level, "it's");
  // A line break inside a quoted text folds into one space, and the indent after it is dropped.
  EXPECT_EQ(read("logging:\n  level: &a \"x\n    y\"\n").logging.level, "x y");
}

TEST(AppConfigReadTest, ErrorNamesWhereItWasFound) {
  // The message begins with the path to the field and ends with the position of the value: 13
  // characters stand before -1, so it starts in column 14.
  EXPECT_EQ(read_error("database:\n  url: x\n  pool_size: -1\n"),
            "database.pool_size: invalid value: integer `-1`, expected u32 at line 3 column 14");
}

TEST(AppConfigReadTest, DeepNestingAndManyAliasesDoNotCrash) {
  // The brackets are balanced, so depth is the only thing to object to. It must end in an error
  // and not exhaust the stack, even though the key itself is unknown and would be skipped.
  EXPECT_FALSE(AppConfig::from_yaml("watch: " + std::string(10000, '[') + std::string(10000, ']')));
  // Nine levels of ten aliases each: shared, never copied out.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level refers to the one before it ten times. The first holds 10 texts, the next stands
  // for 100, and the tenth for 10,000,000,000, which no memory would hold if the aliases were
  // copied out.
  for (char c = 'b'; c <= 'j'; ++c) {
    const char p = static_cast<char>(c - 1);
    laughs += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", c, p);
  }
  // None of the single-letter keys is known, so all of them are skipped and the defaults remain.
  EXPECT_EQ(read(laughs), AppConfig{});
}

TEST(AppConfigReadTest, LargeFileReads) {
  std::string text = "watch:\n";
  while (text.size() < 2 * 1024 * 1024) text += "  - some fairly long entry that nobody reads at all\n";
  while (text.size() < 10 * 1024 * 1024) text += "# a comment line of the kind that long files carry\n";
  // The only setting stands after some ten megabytes of list entries and comments, so the reader
  // has to get through all of them. Three differs from the default of ten, which shows that the
  // value was really read.
  text += "database:\n  pool_size: 3\n";
  EXPECT_EQ(read(text).database.pool_size, 3U);
}

}  // namespace
}  // namespace larkspindle::config
