// Vectors from the command line: `scan --embed` during indexing, and `embed` in the foreground, as a
// daemon and as a status report. The built program on a slice of Python's standard library, the test
// model in a temporary cache, both download sources on loopback; the sqlite3 tool is the oracle.
#include "cli/commands/embed.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/cli_run.hpp"
#include "cli/commands/scan.hpp"
#include "core/database/sqlite.hpp"
#include "core/embeddings/model_server.hpp"
#include "core/utils/memory_guard.hpp"
#include "core/utils/process_identity.hpp"
#include "support/model_cache.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
namespace embed = cli::commands::embed;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The tests index real sources from this folder, so they need a Python 3.11 standard library
// installed here.
const fs::path kStdlib = "/usr/lib/python3.11";

// The Python sources of a few packages and modules, about fifty files.
void copy_stdlib_slice(const fs::path& to) {
  for (const char* package : {"json", "email"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kStdlib / package)) {
      // Skips folders and compiled files such as those in __pycache__.
      if (!entry.is_regular_file() || entry.path().extension() != ".py") continue;
      // Keeping the path relative to kStdlib preserves the package folder: json/decoder.py lands
      // in lib/json/decoder.py, which the incremental scan test edits by that name.
      const fs::path target = to / fs::relative(entry.path(), kStdlib);
      // This also creates the target folder itself, which the single modules copied afterwards
      // rely on. copy_file throws if a target already exists, so the slice must go into a fresh
      // folder.
      fs::create_directories(target.parent_path());
      fs::copy_file(entry.path(), target);
    }
  }
  for (const char* module : {"textwrap.py", "shlex.py", "heapq.py", "fractions.py"})
    fs::copy_file(kStdlib / module, to / module);
}

// The sqlite3 tool needs the vec0 extension, taken from beside the built program, to read the
// vector table. The timeout lets a query wait up to 10 seconds for a lock held by a running
// daemon, and -bail turns the first failing statement into a non-zero exit. The result keeps the
// tool's trailing newline, so exact comparisons include it.
std::string sql(const fs::path& database, const std::string& query) {
  const auto r = run_process(
      {"sqlite3", "-bail", database.string()},
      fmt::format(".timeout 10000\n.load {}\n{}\n", (program_path().parent_path() / "vec0.so").string(), query));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}
// stoull stops at the newline after the number. A query that prints nothing makes it throw, which
// fails the test instead of passing as zero.
std::uint64_t sql_count(const fs::path& database, const std::string& query) {
  return std::stoull(sql(database, query));
}

// The fragment begins with its only column name, so a query with a join can qualify it by writing
// "e." directly in front, as the inline vector test does.
const std::string kStandardTypes =
    "type IN ('function','class','struct','table','enum','interface','trait','module','namespace','type_alias',"
    "'union','macro','component','contract','extension','protocol','section')";

// The summary figure after `label`, e.g. "Vectors stored".
std::uint64_t figure(const std::string& out, const std::string& label) {
  // The label goes into the pattern unescaped, so it must hold no regex metacharacters. The
  // leading newline and three spaces tie the match to the start of a summary line, and " +:"
  // absorbs the padding. A missing label fails the test and yields 0.
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, std::regex("\n   " + label + " +: (\\d+)"))) << label << " in\n" << out;
  return m.empty() ? 0 : std::stoull(m[1]);
}

// The search resumes one byte after each hit, so overlapping matches count too: "aa" occurs twice
// in "aaa". An empty result from find ends the loop at once with 0.
std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// A scanned slice, and the environment that finds the test model.
class IndexedTree {
 public:
  // The scan runs without --embed, so each tree starts with entities but no vectors, and the tests
  // decide when embedding happens. An empty path as the model gives a cache without a model.
  explicit IndexedTree(const fs::path& model = test_model_dir()) : cache(model) {
    copy_stdlib_slice(dir.path() / "lib");
    const auto scanned = run_cli(dir.path(), {"scan", "lib"});
    EXPECT_EQ(scanned.status, 0) << scanned.err;
  }
  fs::path database() const { return dir.path() / "larkspindle.db"; }
  // Selects by type alone, whereas the scan tests also leave out blank names. The embed tests use
  // this number as the expected count of vectors, so it must agree with what the program chooses
  // to embed.
  std::uint64_t embeddable() const {
    return sql_count(database(), "SELECT count(*) FROM entities WHERE " + kStandardTypes);
  }
  // extra_env comes last, which is how the daemon test names its own download host for a single
  // run.
  ProcessResult cli(const std::vector<std::string>& args, const std::string& extra_env = "") const {
    return run_cli(dir.path(), args, cache.env() + " " + kTuning + " " + extra_env);
  }

  // Fixed values make the "Tuning" line and the batch sizes independent of the host: 2 concurrent
  // batches of 8 with 1 thread. It is static so that the terminal run, which builds its own
  // command line, can use the same settings.
  static inline const std::string kTuning =
      "LARKSPINDLE_EMBEDDING_SESSIONS=2 LARKSPINDLE_EMBEDDING_BATCH=8 LARKSPINDLE_EMBEDDING_THREADS=1";
  TempDir dir;
  ModelCache cache;
};

// When free memory cannot be determined it counts as 0, so the inline tests are skipped rather
// than failing on a scan that declined to embed. The limit is the constant scan itself declares.
bool enough_memory_for_inline() {
  return utils::free_ram_mb().value_or(0) >= cli::commands::scan::kInlineEmbeddingMinRamMb;
}

TEST(CliScanEmbedTest, InlineVectorsFollowTheSelectionAndUnchangedTextsComeFromTheCache) {
  if (!enough_memory_for_inline()) GTEST_SKIP() << "less than 4096 MB free: scan skips inline embedding";
  const TempDir dir;
  const ModelCache cache;
  copy_stdlib_slice(dir.path() / "lib");
  const fs::path database = dir.path() / "larkspindle.db";
  const auto first = run_cli(dir.path(), {"scan", "lib", "--embed", "--metrics"}, cache.env());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("   Embeddings : ✅ inline — model: jinaai/jina-embeddings-v2-base-code\n\n"));
  // Blank names are excluded here because inline embedding stores nothing for them; this is the
  // number the summary, the vector table and the join below must all match.
  const auto admitted =
      sql_count(database, "SELECT count(*) FROM entities WHERE trim(name) <> '' AND " + kStandardTypes);
  EXPECT_GT(admitted, 100u);
  EXPECT_EQ(figure(first.out, "Vectors stored"), admitted);
  EXPECT_EQ(sql_count(database, "SELECT count(*) FROM entity_vectors"), admitted);
  // The plain count could hide a vector of an unknown or unwanted entity. With this join giving
  // the same number, the stored vectors are tied to entities of the selected types.
  EXPECT_EQ(sql_count(database,
                      "SELECT count(*) FROM entity_vectors v JOIN entities e ON e.id = v.entity_id WHERE "
                      "trim(e.name) <> '' AND e." +
                          kStandardTypes),
            admitted);
  EXPECT_THAT(first.out, HasSubstr(fmt::format("\n   Embedding cache hits : 0 / {}  (0%)\n", admitted)));
  EXPECT_THAT(first.out, Not(HasSubstr("To enable semantic search")));

  const fs::path edited = dir.path() / "lib/json/decoder.py";
  // The extra newline changes the file, so the incremental scan parses it again, but leaves the
  // text of its entities alone, so their vectors can come from the cache.
  std::ofstream(edited, std::ios::app) << "\n";
  const auto in_file = sql_count(database, "SELECT count(*) FROM entities WHERE trim(name) <> '' AND " +
                                               kStandardTypes + " AND file_path = '" + edited.string() + "'");
  ASSERT_GT(in_file, 0u);
  const auto again = run_cli(dir.path(), {"-v", "scan", "lib", "--incremental", "--embed", "--metrics"}, cache.env());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(figure(again.out, "Files parsed"), 1u);
  EXPECT_EQ(figure(again.out, "Vectors stored"), in_file);
  // With 10 entities in the file the summary reads 10 / 20 (50%), while the log line checked next
  // counts 10 hits and 0 misses. The two figures do not share a denominator, so do not derive one
  // from the other.
  EXPECT_THAT(again.out, HasSubstr(fmt::format("\n   Embedding cache hits : {} / {}  (50%)\n", in_file, 2 * in_file)));
  EXPECT_THAT(again.err, HasSubstr("Embedding cache: " + std::to_string(in_file) + " hits, 0 misses"));
  // With no misses there is nothing to compute, so the model must not be loaded at all.
  EXPECT_THAT(again.err, Not(HasSubstr("Loading Jina embedding model")));
  // Vectors of the edited file replace the earlier ones: the total stays as it was instead of
  // growing by in_file.
  EXPECT_EQ(sql_count(database, "SELECT count(*) FROM entity_vectors"), admitted);
}

TEST(CliScanEmbedTest, UnreachableModelLeavesTheScanWithoutVectorsAndOneWarning) {
  if (!enough_memory_for_inline()) GTEST_SKIP() << "less than 4096 MB free: scan skips inline embedding";
  const TempDir dir;
  // The braces matter: with parentheses this line would declare a function taking a function
  // pointer, not an object.
  const ModelCache empty{fs::path()};
  copy_stdlib_slice(dir.path() / "lib");
  // A batch size of 5 splits the entities into many batches, so a warning or a download attempt
  // made per batch would show up in the counts below. Failing to get the model must not fail the
  // scan.
  const auto r = run_cli(dir.path(), {"scan", "lib", "--embed", "--batch-size", "5"}, empty.env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("\n\n⚠️  Scan complete, but no embedding vectors were stored.\n   Files discovered : "));
  EXPECT_THAT(r.out, Not(HasSubstr("✅ Scan complete!")));
  EXPECT_THAT(r.out, Not(HasSubstr("Vectors stored")));
  const fs::path database = dir.path() / "larkspindle.db";
  EXPECT_EQ(sql_count(database, "SELECT count(*) FROM entity_vectors"), 0u);
  // The entities are indexed even though no vector is stored, and the same number appears in the
  // summary and in the warning on standard error.
  const auto admitted =
      sql_count(database, "SELECT count(*) FROM entities WHERE trim(name) <> '' AND " + kStandardTypes);
  EXPECT_THAT(r.out, HasSubstr(fmt::format("\n⚠️  {} entities have no embedding vector: the embedding model could "
                                           "not be had.\n   Embedding error: Could not provision the embedding model "
                                           "from any source. Tried: Hugging Face: ",
                                           admitted)));
  EXPECT_THAT(r.out, HasSubstr(".\n   To provide the model, run scripts/download-embedding-model.sh"));
  EXPECT_THAT(r.out, EndsWith("\n\n💡 To enable semantic search, provide the model, then run:\n   larkspindle embed "
                              "--database larkspindle.db\n"));
  EXPECT_EQ(occurrences(r.err, fmt::format("Embedding model unavailable, {} texts left without vectors (run "
                                           "`larkspindle embed` to add them): ",
                                           admitted)),
            1u)
      << r.err;
  EXPECT_EQ(occurrences(r.err, "provisioning failed"), 2u);  // one attempt, two sources
  // The missing model is reported once as a whole, not as an error of each chunk.
  EXPECT_EQ(occurrences(r.err, "Embedding chunk error"), 0u);
}

TEST(CliEmbedTest, ForegroundRunEmbedsWhatIsMissingThenNothingThenAllWithForce) {
  const IndexedTree tree;
  const auto entities = sql_count(tree.database(), "SELECT count(*) FROM entities");
  const auto n = tree.embeddable();
  ASSERT_GT(n, 100u);

  const auto first = tree.cli({"embed"});
  ASSERT_EQ(first.status, 0) << first.err;
  // The second run below compares its whole output against this header, so it must hold only what
  // the two runs share.
  const std::string header =
      "\n⚡ Larkspindle Embed\n   Database : larkspindle.db\n   Model    : jinaai/jina-embeddings-v2-base-code "
      "(768-dim)\n   Tuning   : 2 concurrent batch(es) × 8/batch, 1 matmul thread(s)\n";
  // Standard output is no terminal here: no progress line redrawn with "\r".
  EXPECT_THAT(first.out,
              StartsWith(header + fmt::format("   Entities : {} to embed  ({} not embedded by policy or already "
                                              "vectorized)\n\n⏳ Loading embedding model…  (this may take 30–60 "
                                              "seconds)\n✅ Model loaded.\n\n✅ Embedding complete!\n   Vectors "
                                              "stored : {}\n   Time elapsed   : ",
                                              n, entities - n, n)));
  EXPECT_THAT(first.out, Not(HasSubstr("\r")));
  EXPECT_THAT(first.out, EndsWith("\n🔍 Semantic (vector) search is now available.\n   Try: larkspindle find-similar "
                                  "\"your query\"\n"));
  EXPECT_EQ(sql_count(tree.database(), "SELECT count(*) FROM entity_vectors"), n);
  // The job row records the finished run. The tool separates columns with "|", so 400 vectors read
  // "done|400|400".
  EXPECT_EQ(sql(tree.database(), "SELECT status, total, done FROM embedding_jobs"), fmt::format("done|{}|{}\n", n, n));

  // On a terminal the line is redrawn in place and ends before the summary.
  const auto on_terminal = run_process({"script", "-qec", "env " + tree.cache.env() + " " + IndexedTree::kTuning + " " +
                                                              program_path().string() + " -d " + tree.database().string() +
                                                              " embed --force",
                                        "/dev/null"});
  // script gives the program a pseudo-terminal, and its -e option passes on the program's exit
  // status, which is what this line checks. --force is needed because the first run has left
  // nothing to embed.
  ASSERT_EQ(on_terminal.status, 0) << on_terminal.err;
  // The terminal turns each "\n" into "\r\n", so the bare "\r" before the bracket is the program's
  // own return to the start of the line.
  EXPECT_THAT(on_terminal.out, HasSubstr("✅ Model loaded.\r\n\r\n\r   ["));
  EXPECT_THAT(on_terminal.out, HasSubstr(fmt::format("\r   [100%] {}/{} entities  (", n, n)));
  EXPECT_THAT(on_terminal.out, HasSubstr("    \r\n\r\n✅ Embedding complete!\r\n"));

  const auto second = tree.cli({"embed"});
  ASSERT_EQ(second.status, 0) << second.err;
  // The count here is of all entities, not n. Matching the whole output also shows that no loading
  // line was printed: with nothing to embed, the model is not announced.
  EXPECT_EQ(second.out, header + fmt::format("\n✅ All {} entities already have embedding vectors.\n   Semantic search "
                                             "is fully available.\n",
                                             entities));
  // Even a run with nothing to do records a job. The newest row is picked by rowid because the
  // earlier jobs are still in the table.
  EXPECT_EQ(sql(tree.database(), "SELECT status, total, done FROM embedding_jobs ORDER BY rowid DESC LIMIT 1"),
            "done|0|0\n");

  const auto forced = tree.cli({"embed", "--force", "--batch-size", "5"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  // The option wins over the batch size of 8 set in kTuning.
  EXPECT_THAT(forced.out, HasSubstr("   Tuning   : 2 concurrent batch(es) × 5/batch, 1 matmul thread(s)\n"));
  EXPECT_THAT(forced.out, HasSubstr(fmt::format("   Entities : {} to embed  (", n)));
  EXPECT_THAT(forced.out, HasSubstr(fmt::format("   Vectors stored : {}\n", n)));
  // Forced vectors take the place of the old ones, so the count stays at n after three runs that
  // wrote them.
  EXPECT_EQ(sql_count(tree.database(), "SELECT count(*) FROM entity_vectors"), n);
}

// Field `index` (from 1) of /proc/{pid}/stat, after the parenthesised command name.
std::string stat_field(pid_t pid, std::size_t index) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself contain spaces and parentheses, so the last ")" marks its end. A
  // process that has gone gives no text and so an empty result.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  // Skips ") ", which makes the first word field 3. For index 5 the loop reads the state, the
  // parent and then the process group. An index below 3 reads nothing and gives an empty string.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (std::size_t i = 3; i <= index && rest >> field; ++i) {
  }
  return field;
}

// The status report once the newest job is no longer running (or the deadline has passed).
std::string status_once_ended(const IndexedTree& tree, std::chrono::steady_clock::time_point deadline) {
  std::string report;
  // If the deadline passes, the last report is returned as it stands and the caller's comparison
  // fails with it. A deadline already past gives an empty string without a look.
  while (std::chrono::steady_clock::now() < deadline) {
    report = tree.cli({"embed", "--status"}).out;
    // The daemon records its job only once it has opened the database and counted what to embed.
    const bool waiting = report.find("No embedding jobs recorded.") != std::string::npos ||
                         report.find("   Status     : running\n") != std::string::npos;
    if (!waiting) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return report;
}

// Gone, or only waiting to be reaped by whoever adopted it.
bool wait_for_exit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // If the process vanishes between the two looks, stat_field returns an empty string and the next
  // round finds the folder gone.
  const auto ended = [pid] { return !fs::exists(fmt::format("/proc/{}", pid)) || stat_field(pid, 3) == "Z"; };
  while (std::chrono::steady_clock::now() < deadline && !ended())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One more look after the loop, so a process that ended during the last sleep still counts as
  // gone.
  return ended();
}

TEST(CliEmbedTest, DaemonRunsDetachedAndStatusFollowsItToTheEnd) {
  // The model comes from a slow loopback host, so the daemon is still there to be looked at.
  const IndexedTree tree{fs::path()};
  const embeddings::testing::ModelServer hub(test_model_dir(), {"--delay", "0.4"});
  const std::string env = "LARKSPINDLE_HF_BASE_URL=" + hub.url() + " LARKSPINDLE_SKIP_MODEL_VERIFY=1";
  // Asking for the status before there is a job is not an error, and the indexing scan without
  // --embed must not have recorded one.
  const auto none = tree.cli({"embed", "--status"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "No embedding jobs recorded. Run `larkspindle embed --daemon` to start one.\n");

  const auto started = tree.cli({"embed", "--daemon"}, env);
  ASSERT_EQ(started.status, 0) << started.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(started.out, m, std::regex("⚡ Embedding daemon started \\(PID (\\d+)\\)\n")));
  const pid_t pid = std::stoi(m[1]);
  // The PID varies, so it is taken from the output first and the complete text is then built
  // around it.
  EXPECT_EQ(started.out, fmt::format("\n⚡ Embedding daemon started (PID {})\n   Database : larkspindle.db\n"
                                     "   Progress : larkspindle embed --status\n"
                                     "   Log      : larkspindle.db.embed.log\n\n",
                                     pid));
  EXPECT_EQ(stat_field(pid, 5), std::to_string(pid));  // the leader of a process group of its own
  // The error_code overload keeps a vanished daemon from throwing: the link reads as an empty path
  // and the expectation fails with the descriptor number.
  for (const int fd : {0, 1}) {
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/fd/{}", pid, fd), ec), "/dev/null") << fd;
  }
  std::error_code ec;
  // The kernel gives the absolute path of the open log, although the daemon was started with a
  // relative database name.
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/fd/2", pid), ec), tree.dir.path() / "larkspindle.db.embed.log");
  // posix_spawn returns once the child's exec is past its point of no return, before the kernel
  // has set the new program's arguments: until then its cmdline reads empty.
  std::string args;
  // Up to 100 looks, 20 ms apart, allow about 2 seconds.
  for (int i = 0; i < 100 && args.empty(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream cmdline(fmt::format("/proc/{}/cmdline", pid));
    args.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
  }
  // Each argument in cmdline ends with a NUL, the last one included, which is why the expected
  // text ends in a space.
  std::replace(args.begin(), args.end(), '\0', ' ');
  EXPECT_THAT(args, EndsWith(" --database larkspindle.db embed --batch-size 0 --run-daemon "));

  const auto n = tree.embeddable();
  // One deadline covers both the job's end and the process's exit, so the two waits together take
  // no more than about 90 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  const std::string report = status_once_ended(tree, deadline);
  // Doubled braces are fmt's escape: {{36}} reaches the regex as {36}, while {0}/{0} becomes the
  // count on both sides of the slash.
  EXPECT_TRUE(std::regex_search(
      report, std::regex(fmt::format("\n⚡ Embedding job status\n   ID         : [0-9a-f-]{{36}}\n   Status     : done\n"
                                     "   Progress   : {0}/{0} \\(100%\\)\n   Started    : \\d{{4}}-\\d\\d-\\d\\d "
                                     "\\d+:\\d\\d:\\d\\d\\.\\d+ \\+00:00:00\n   Updated    : [^\n]+\n\n$",
                                     n))))
      << report;
  EXPECT_EQ(sql_count(tree.database(), "SELECT count(*) FROM entity_vectors"), n);
  // The daemon must be gone before the temporary folder and the model host it works with are torn
  // down.
  EXPECT_TRUE(wait_for_exit(pid, deadline));
}

TEST(CliEmbedTest, DaemonWithoutAModelLeavesTheReasonInTheStatusAndTheLog) {
  const IndexedTree tree{fs::path()};  // an empty cache, both sources closed
  // Starting succeeds even though the model cannot be had: the launcher does not wait for the
  // load, so the failure shows only in the status and the log.
  const auto started = tree.cli({"embed", "--daemon"});
  ASSERT_EQ(started.status, 0) << started.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(started.out, m, std::regex("⚡ Embedding daemon started \\(PID (\\d+)\\)\n")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string report = status_once_ended(tree, deadline);
  EXPECT_THAT(report, HasSubstr(fmt::format("   Status     : failed\n   Progress   : 0/{} (0%)\n", tree.embeddable())));
  // The error spans several lines; each continuation is indented by 16 spaces to line up under the
  // first, and the cause keeps its own 4 on top, which makes 20.
  EXPECT_THAT(report, HasSubstr("\n   Error      : Failed to load embedding model. Is the model downloaded?\n"
                                "                Run `larkspindle doctor` or scripts/download-embedding-model.sh.\n"
                                "\n                Caused by:\n"
                                "                    Embedding error: Could not provision the embedding model from "
                                "any source. Tried: Hugging Face: "));
  EXPECT_THAT(report, HasSubstr("\n                    To provide the model, run scripts/download-embedding-model.sh"));
  // The folder to copy the model into is shown, not masked.
  EXPECT_THAT(report, HasSubstr("copy its files into " + tree.cache.model_dir().string() + " (the folder"));
  EXPECT_THAT(report, EndsWith("\n\n"));

  // The log is read only after the exit, since the job can read as failed before the last error
  // line is written.
  ASSERT_TRUE(wait_for_exit(std::stoi(m[1]), deadline));
  const std::string log = read_file(tree.dir.path() / "larkspindle.db.embed.log");
  EXPECT_THAT(log, HasSubstr("Hugging Face provisioning failed: Embedding error: GET "));
  EXPECT_THAT(log, HasSubstr("Error: Failed to load embedding model. Is the model downloaded?\n"));
  EXPECT_THAT(log, HasSubstr("Could not provision the embedding model from any source. Tried: Hugging Face: "));
}

TEST(CliEmbedTest, KilledRunReadsInterruptedAndTheNextRunEmbedsTheRest) {
  const IndexedTree tree;
  const auto n = tree.embeddable();
  // One entity per batch gives the most steps, and so the widest window in which to catch the run
  // part way.
  const auto started = tree.cli({"embed", "--daemon", "--batch-size", "1"});
  ASSERT_EQ(started.status, 0) << started.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(started.out, m, std::regex("\\(PID (\\d+)\\)")));
  const pid_t pid = std::stoi(m[1]);

  // Each look holds the write lock, so the run cannot finish between the look that finds it part
  // way and the kill.
  auto opened = db::Connection::open(tree.database().string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(opened) << opened.error().message();
  db::Connection& watcher = **opened;
  // The daemon also writes to this database, so taking the lock may have to wait for one of its
  // transactions.
  ASSERT_TRUE(watcher.execute_batch("PRAGMA busy_timeout=10000"));
  std::int64_t done_when_killed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (done_when_killed == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(watcher.execute_batch("BEGIN IMMEDIATE"));
    const auto done =
        watcher.query_optional<std::int64_t>("SELECT done FROM embedding_jobs ORDER BY rowid DESC LIMIT 1");
    ASSERT_TRUE(done) << done.error().message();
    // The outer value is the query's result and the inner one the row: before the daemon has
    // recorded its job there is none, which counts as 0 and leads to another look.
    if (done->value_or(0) > 0) {
      // The lock stays held until the process has really gone, not just been signalled, so no
      // further batch can be committed between the count read here and the one read after the
      // loop.
      done_when_killed = **done;
      ::kill(pid, SIGKILL);
      while (utils::process_start_mark(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Nothing was written; this only releases the lock. The short sleep that follows gives the
    // daemon a chance to take it and make progress.
    ASSERT_TRUE(watcher.execute_batch("ROLLBACK"));
    if (done_when_killed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(done_when_killed, 0);
  ASSERT_LT(static_cast<std::uint64_t>(done_when_killed), n);
  // A batch may have stored its vectors and not yet counted them.
  const auto kept = sql_count(tree.database(), "SELECT count(*) FROM entity_vectors");
  // The kill may fall between storing and counting: a job that reads 3 done can have left 4
  // vectors. The next run must therefore be measured against kept, not against the job's own
  // figure.
  EXPECT_GE(kept, static_cast<std::uint64_t>(done_when_killed));
  ASSERT_LT(kept, n);

  // SIGKILL cannot be caught, so the run had no chance to record its own end; the report still has
  // to tell it from a running one.
  const auto status = tree.cli({"embed", "--status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out,
              HasSubstr(fmt::format("   Status     : interrupted\n   Progress   : {}/{} (", done_when_killed, n)));

  const auto next = tree.cli({"embed"});
  ASSERT_EQ(next.status, 0) << next.err;
  // With 300 to embed and 40 kept, the next run announces and stores 260, and its job ends at
  // 260/260 rather than 300/300.
  EXPECT_THAT(next.out, HasSubstr(fmt::format("   Entities : {} to embed  (", n - kept)));
  EXPECT_THAT(next.out, HasSubstr(fmt::format("   Vectors stored : {}\n", n - kept)));
  EXPECT_EQ(sql_count(tree.database(), "SELECT count(*) FROM entity_vectors"), n);
  EXPECT_THAT(tree.cli({"embed", "--status"}).out,
              HasSubstr(fmt::format("   Status     : done\n   Progress   : {0}/{0} (100%)\n", n - kept)));
}

TEST(CliEmbedTest, ModelThatCannotLoadFailsAfterTheLoadingLineAndTheJobReadsFailed) {
  const IndexedTree tree;
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the program reads it.
  std::ofstream(tree.cache.model_dir() / "tokenizer.json", std::ios::trunc) << "{ not json";
  const auto r = tree.cli({"embed"});
  EXPECT_EQ(r.status, 1);
  // Standard output stops at the loading line, with no "Model loaded.", and the error goes to
  // standard error after the banner.
  EXPECT_THAT(r.out, EndsWith("\n\n⏳ Loading embedding model…  (this may take 30–60 seconds)\n"));
  EXPECT_THAT(r.err,
              StartsWith(kBanner + "Error: Failed to load embedding model. Is the model downloaded?\nRun `larkspindle "
                                   "doctor` or scripts/download-embedding-model.sh.\n\nCaused by:\n    "));
  const auto status = tree.cli({"embed", "--status"});
  // The job is recorded before the model is loaded, so the failed run already shows its full total
  // with 0 done.
  EXPECT_THAT(status.out,
              HasSubstr(fmt::format("   Status     : failed\n   Progress   : 0/{} (0%)\n", tree.embeddable())));
}

TEST(CliEmbedTest, BatchesThatCannotBeStoredFailTheRunAndTheJobReadsFailed) {
  const IndexedTree tree;
  // A plain table in the vector table's place, refusing every row.
  sql(tree.database(),
      "DROP TABLE entity_vectors; CREATE TABLE entity_vectors (entity_id TEXT, embedding BLOB "
      "CHECK (0));");
  // CHECK (0) is false for any row, so the entities can be read and the model loads, but every
  // insert fails.
  const auto r = tree.cli({"embed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, EndsWith("✅ Model loaded.\n\n"));
  EXPECT_THAT(r.err, StartsWith(kBanner + "Error: Failed to write vectors\n\nCaused by:\n    "));
  EXPECT_THAT(tree.cli({"embed", "--status"}).out, HasSubstr("   Status     : failed\n   Progress   : 0/"));
}

TEST(CliEmbedTest, EveryModeNeedsAnExistingDatabase) {
  const TempDir dir;
  // The modes take different paths into the command, yet all of them must stop at the same check.
  // The daemon mode in particular must report this itself instead of starting a child that fails
  // unseen.
  for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{
           {"embed"}, {"embed", "--status"}, {"embed", "--daemon"}, {"embed", "--run-daemon"}}) {
    auto args = std::vector<std::string>{"-d", "missing.db"};
    args.insert(args.end(), mode.begin(), mode.end());
    const auto r = run_cli(dir.path(), args);
    // The last word of the mode is printed with a failure to tell which of the four broke.
    EXPECT_EQ(r.status, 1) << mode.back();
    EXPECT_EQ(r.out, "") << mode.back();
    EXPECT_EQ(r.err, kBanner +
                         "Error: Database not found at missing.db.\nRun `larkspindle scan <path>` first to build the "
                         "index.\n")
        << mode.back();
    // A mistyped path must not leave an empty database that later commands would accept as an
    // index.
    EXPECT_FALSE(fs::exists(dir.path() / "missing.db"));
  }
}

TEST(EmbedPercentTest, IntegerPercentWithoutOverflow) {
  struct Case {
    std::int64_t done, total;
    std::uint64_t percent;
  };
  // 400 of 1000 gives 40, and 1 of 3 is cut to 33, not rounded. A total of 0 gives 0 instead of
  // dividing by zero. In the last case done × 100 would exceed the 64-bit range (about 9.2e17 ×
  // 100 against 9.2e18), and the expected answer is 0 rather than a wrapped number.
  for (const Case& c : std::vector<Case>{{400, 1000, 40},
                                         {1000, 1000, 100},
                                         {1, 3, 33},
                                         {5, 0, 0},
                                         {std::numeric_limits<std::int64_t>::max() / 10, 100, 0}}) {
    EXPECT_EQ(embed::percent_done(c.done, c.total), c.percent) << c.done << "/" << c.total;
  }
}

}  // namespace
}  // namespace larkspindle::testing
