/*
 * Fills an index with embedding vectors, in the foreground or in a child process started from the
 * same executable, and reports on the newest run. A run takes the list of entity ids from the
 * database, splits it into batches, and for each batch loads the texts, asks the provider for
 * vectors, and writes them to the vector store and then to the cache. The batches share one
 * RunShared, whose mutex guards the running count. The model has to be warmed up before the
 * batches start, and the job row is created before either, so that a failure in both stages can be
 * recorded in it.
 */
#include "cli/commands/embed.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/app/open_database.hpp"
#include "cli/app/paths.hpp"
#include "core/database/embedding_cache_key.hpp"
#include "core/database/guarded.hpp"
#include "core/database/vector_store.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "core/embeddings/tuning.hpp"
#include "core/log.hpp"
#include "core/sanitize.hpp"
#include "core/utils/bounded_jobs.hpp"

extern char** environ;

namespace larkspindle::cli::commands::embed {

namespace fs = std::filesystem;
namespace vec = db::vector;
using Clock = std::chrono::steady_clock;

namespace {

const log::Logger logger{"larkspindle::commands::embed"};

// Checks the path first and the file second, so that a missing index is answered with the scan
// command to run instead of an error from opening it. Both the status report and the runs call
// this before they open the database.
CliResult<void> check_database_path(const fs::path& database) {
  if (auto valid = validate_path(database, kAnyPath); !valid)
    return std::unexpected(std::move(valid.error()).context("Invalid database path"));
  struct stat info {};
  if (::stat(database.c_str(), &info) != 0)
    return std::unexpected(CliError(fmt::format(
        "Database not found at {}.\nRun `larkspindle scan <path>` first to build the index.", database.string())));
  return {};
}

CliResult<db::Database> open_checked(const fs::path& database, DatabaseAccess access = DatabaseAccess::write) {
  return with_context(open_database(database, access), "Failed to open database");
}

// "   Error      : " and the text, its further non-empty lines aligned under the first.
std::string error_lines(std::string_view error) {
  // The label is 16 characters wide, the same as the other labels of the status block. For "a\nb"
  // the second line becomes 16 spaces and "b". Nothing is padded before an empty line or after a
  // final newline, so no line of bare spaces is printed.
  constexpr std::string_view kLabel = "   Error      : ";
  std::string out(kLabel);
  for (std::size_t i = 0; i < error.size(); ++i) {
    out += error[i];
    if (error[i] == '\n' && i + 1 < error.size() && error[i + 1] != '\n') out.append(kLabel.size(), ' ');
  }
  out += '\n';
  return out;
}

// Having no job yet is a normal answer and returns success. The database is opened for reading
// only, as the report changes nothing.
CliResult<void> print_status(const fs::path& database) {
  LS_TRY(check_database_path(database));
  const auto db = LS_TRY(open_checked(database, DatabaseAccess::read));
  const auto job = LS_TRY(lift(db.latest_embedding_job()));
  if (!job) {
    fmt::print("No embedding jobs recorded. Run `larkspindle embed --daemon` to start one.\n");
    return {};
  }
  fmt::print(
      "\n⚡ Embedding job status\n   ID         : {}\n   Status     : {}\n   Progress   : {}/{} ({}%)\n"
      "   Started    : {}\n   Updated    : {}\n",
      job->id, job->status, job->done, job->total, percent_done(job->done, job->total), job->started_at,
      job->updated_at);
  if (job->error) fmt::print("{}", error_lines(*job->error));
  fmt::print("\n");
  return {};
}

// Builds the command line of a second run of this program, sends its streams away from the
// terminal and returns as soon as it has started. Success here means only that the process was
// spawned: what goes wrong later shows in the log or in the job row.
CliResult<void> start_daemon(const Embed& args, const fs::path& database) {
  LS_TRY(check_database_path(database));
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(CliError("Cannot determine current executable path", {ec.message()}));
  // The batch size is passed on as given, so a 0 is resolved by run_embed in the child.
  std::vector<std::string> argv = {self.string(), "--database",   database.string(),
                                   "embed",       "--batch-size", std::to_string(args.batch_size)};
  if (args.force) argv.emplace_back("--force");
  // This flag makes the child's execute go straight to run_embed instead of spawning again.
  argv.emplace_back("--run-daemon");
  // The pointers are collected only once argv is complete. They point into its strings, and a
  // later emplace_back could move those and leave the pointers dangling.
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);

  // With no terminal, the run's log and its final error are kept in a file of their own.
  const fs::path log = daemon_log_path(database);
  // The log is opened here, not in the child, so that a failure can still be shown to the user.
  // O_TRUNC keeps only the latest run's output, and O_CLOEXEC closes this descriptor in the child,
  // where the copy made on descriptor 2 stays open.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0)
    return std::unexpected(CliError(fmt::format("Cannot write the background embed log {}", log.string()),
                                    {std::error_code(errno, std::generic_category()).message()}));
  posix_spawn_file_actions_t streams;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&streams);
  posix_spawnattr_init(&attributes);
  // Standard input reads as empty and standard output is discarded. Since that output is no
  // terminal, the child's run also skips the progress line.
  for (int fd : {0, 1}) posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&streams, log_fd, 2);
  // A group of its own: the terminal's interrupt no longer reaches it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means that the child's own process id becomes its group id.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = 0;
  // posix_spawn returns its error number and does not report through errno, which is why the
  // message below is built from the return value.
  const int failed = ::posix_spawn(&child, "/proc/self/exe", &streams, &attributes, raw.data(), environ);
  posix_spawn_file_actions_destroy(&streams);
  posix_spawnattr_destroy(&attributes);
  ::close(log_fd);
  if (failed != 0)
    return std::unexpected(CliError("Failed to spawn background embed process",
                                    {std::error_code(failed, std::generic_category()).message()}));
  fmt::print(
      "\n⚡ Embedding daemon started (PID {})\n   Database : {}\n   Progress : larkspindle embed --status\n"
      "   Log      : {}\n\n",
      child, database.string(), log.string());
  return {};
}

// What every batch of one run shares.
struct RunShared {
  // The references point at objects owned by run_embed, which must outlive every batch.
  const db::Database& db;
  const embeddings::EmbeddingService& service;
  const std::string& job_id;
  // The divisor of the progress percentage. It is never 0, because run_embed returns early when
  // there is nothing to embed.
  std::uint64_t to_embed;
  Clock::time_point start;
  // The progress line is redrawn in place with "\r", which only a terminal shows as one line.
  bool progress_shown;
  // Batches finish in any order; counting and recording under one lock keeps the job's stored
  // count and the progress line from going back.
  std::mutex progress;
  // Changed only while holding `progress`. run_embed reads it without the lock, but only after
  // embed_all has returned.
  std::uint64_t written = 0;
};

// Runs one batch from ids to stored vectors, possibly at the same time as others. The slow work is
// done without the lock, which is taken only to count and report. Ids for which no text comes back
// add nothing to the count, and a batch with no texts at all succeeds.
CliResult<void> embed_batch(RunShared& run, std::span<const model::Uuid> ids) {
  const auto entities = LS_TRY(with_context(run.db.get_entity_texts_for_ids(ids), "Failed to load entity texts"));
  if (entities.empty()) return {};
  std::vector<std::string> texts;
  texts.reserve(entities.size());
  for (const auto& [id, text] : entities) texts.push_back(text);
  // Set only by the second callback below, so that a crash inside the provider can be told from an
  // error it returned. Both arrive as a failed `vectors`, but they are reported differently.
  std::optional<std::string> crashed;
  auto vectors = db::run_guarded([&] { return run.service.provider->generate_embeddings_batch(texts); },
                                 [&](std::string what) {
                                   // Copied before `what` is moved into the error on the next
                                   // line.
                                   crashed = what;
                                   return Error::embedding(std::move(what));
                                 });
  if (!vectors) {
    if (crashed) return std::unexpected(CliError("ONNX inference task panicked", {*crashed}));
    return std::unexpected(CliError(vectors.error()).context("Embedding generation failed"));
  }
  // Texts and vectors are matched by position, so the shorter list sets the limit: 32 texts with
  // 30 vectors give 30 rows, and the other two are left unwritten.
  const std::size_t paired = std::min(entities.size(), vectors->size());
  std::vector<vec::EntityEmbedding> rows;
  std::vector<vec::CacheEntry> cache_entries;
  rows.reserve(paired);
  cache_entries.reserve(paired);
  for (std::size_t i = 0; i < paired; ++i) {
    // The row has to take the vector first, because the next statement moves from it.
    rows.emplace_back(entities[i].first, (*vectors)[i]);
    cache_entries.emplace_back(db::embedding_cache_key(texts[i]), std::move((*vectors)[i]));
  }
  const std::size_t count =
      LS_TRY(with_context(vec::upsert_embeddings_batch(run.db.pool(), rows), "Failed to write vectors"));
  // By now the vectors are stored, so a failed cache write is only logged and does not fail the
  // batch.
  if (auto cached = vec::store_embedding_cache(run.db.pool(), cache_entries); !cached)
    logger()->warn("Failed to update embedding cache: {}", cached.error().message());
  const std::lock_guard lock(run.progress);
  // Adds what the store reports as written, not the batch size, and takes the new total while
  // still under the lock. The job update's result is dropped, since a missed progress record
  // should not stop the embedding.
  const std::uint64_t done = run.written += count;
  (void)run.db.update_embedding_job(run.job_id, static_cast<std::int64_t>(done));
  if (!run.progress_shown) return {};
  const double seconds = std::chrono::duration<double>(Clock::now() - run.start).count();
  // With 150 of 600 done after 2 seconds this shows 25% and 75.0/sec. The trailing spaces cover
  // the end of a longer line drawn before it.
  fmt::print("\r   [{:>3}%] {}/{} entities  ({:.1f}/sec)    ", done * 100 / run.to_embed, done, run.to_embed,
             seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
  std::fflush(stdout);
  return {};
}

// The batches, at most `concurrency` in flight; the first failure in finishing order, once all ended.
CliResult<void> embed_all(RunShared& run, const std::vector<model::Uuid>& ids, std::uint64_t batch_size,
                          std::uint64_t concurrency) {
  // At least 1, as the next line divides by it.
  const std::size_t size = std::max<std::uint64_t>(batch_size, 1);
  // Rounds up so that a partial batch counts: 10 ids in batches of 4 give (10 + 3) / 4 = 3,
  // starting at 0, 4 and 8, and the last one is cut to 2 ids.
  const std::size_t batches = (ids.size() + size - 1) / size;
  const std::span<const model::Uuid> all(ids);
  auto outcomes = utils::run_bounded(batches, std::max<std::uint64_t>(concurrency, 1), [&](std::size_t i) {
    return embed_batch(run, all.subspan(i * size, std::min(size, ids.size() - i * size)));
  });
  for (auto& outcome : outcomes)
    if (!outcome) return outcome;
  return {};
}

}  // namespace

fs::path daemon_log_path(const fs::path& database) {
  fs::path log = database;
  // Appends to the whole name without a separator and keeps the extension, so "index.db" becomes
  // "index.db.embed.log" beside it.
  log += ".embed.log";
  return log;
}

std::uint64_t percent_done(std::int64_t done, std::int64_t total) {
  std::int64_t product = 0;
  // 1 of 3 gives 100 / 3 = 33. The result is not capped, so a done count above the total reads
  // over 100.
  if (total <= 0 || done < 0 || __builtin_mul_overflow(done, std::int64_t{100}, &product)) return 0;
  return static_cast<std::uint64_t>(product / total);
}

CliResult<void> execute(const Embed& args, const fs::path& database) {
  // Whatever else its arguments say, the daemon's own run must not start another daemon.
  if (args.run_daemon) return run_embed(database, args.batch_size, args.force);
  if (args.status) return print_status(database);
  if (args.daemon) return start_daemon(args, database);
  return run_embed(database, args.batch_size, args.force);
}

CliResult<void> run_embed(const fs::path& database, std::uint64_t batch_size, bool force) {
  LS_TRY(check_database_path(database));
  const std::uint64_t concurrency = embeddings::compute_session_count();
  const std::uint64_t run_batch = batch_size != 0 ? batch_size : embeddings::compute_batch_size();
  fmt::print(
      "\n⚡ Larkspindle Embed\n   Database : {}\n   Model    : {} (768-dim)\n"
      "   Tuning   : {} concurrent batch(es) × {}/batch, {} matmul thread(s)\n",
      database.string(), embeddings::kModelName, concurrency, run_batch, embeddings::compute_thread_count());
  const auto db = LS_TRY(open_checked(database));
  const auto wanted = LS_TRY(with_context(db.get_unembedded_entity_ids(force), "Failed to query database"));
  const std::uint64_t n = wanted.ids.size();

  // The job's total is what this run sets out to embed, so a finished run reads 100%.
  std::string job_id = model::uuid_to_text(model::new_uuid_v4());
  // A run that cannot record its job still embeds. The id is cleared, and the results of the later
  // job calls are ignored.
  if (!db.create_embedding_job(job_id, static_cast<std::int64_t>(n))) job_id.clear();
  // Once the job exists every failure marks it with its reason, so that --status does not show a
  // dead run as running and says why it stopped.
  const auto fail = [&](CliError error) -> CliResult<void> {
    (void)db.finish_embedding_job(job_id, false, sanitize_message(error.report()));
    // The caller gets the error as it was. Only the text stored in the job is sanitized, and it is
    // taken before this move.
    return std::unexpected(std::move(error));
  };

  // Decided before the model is loaded, which spares the wait and keeps a zero total away from the
  // progress division.
  if (n == 0) {
    fmt::print("\n✅ All {} entities already have embedding vectors.\n   Semantic search is fully available.\n",
               wanted.total_entities);
    (void)db.finish_embedding_job(job_id, true);
    return {};
  }
  // The comparison guards an unsigned subtraction: 200 to embed out of 1000 shows 800, and a total
  // smaller than n shows 0 instead of wrapping round.
  fmt::print(
      "   Entities : {} to embed  ({} not embedded by policy or already vectorized)\n\n"
      "⏳ Loading embedding model…  (this may take 30–60 seconds)\n",
      n, wanted.total_entities > n ? wanted.total_entities - n : 0);
  std::fflush(stdout);
  const auto service = embeddings::EmbeddingService::create(run_batch, true);
  // One throwaway embedding makes the provider load its model now, so a load failure is reported
  // once, with advice, and not by each batch in flight.
  if (auto warm = service.provider->generate_embedding("warmup"); !warm)
    return fail(CliError(warm.error())
                    .context("Failed to load embedding model. Is the model downloaded?\n"
                             "Run `larkspindle doctor` or scripts/download-embedding-model.sh."));
  fmt::print("✅ Model loaded.\n\n");
  std::fflush(stdout);

  // The clock starts after the warm-up, so rates and elapsed time leave out the loading of the
  // model.
  RunShared run{db, service, job_id, n, Clock::now(), ::isatty(STDOUT_FILENO) == 1, {}, 0};
  if (auto embedded = embed_all(run, wanted.ids, run_batch, concurrency); !embedded)
    return fail(std::move(embedded.error()));
  service.provider->unload();
  (void)db.finish_embedding_job(job_id, true);
  const std::uint64_t written = run.written;  // every batch has ended
  const double seconds = std::chrono::duration<double>(Clock::now() - run.start).count();
  // The progress line ends without a newline, so the summary has to step off it first when one was
  // drawn.
  fmt::print("{}✅ Embedding complete!\n   Vectors stored : {}\n   Time elapsed   : {:.1f}s\n",
             run.progress_shown ? "\n\n" : "", written, seconds);
  if (seconds > 0) fmt::print("   Throughput     : {:.1f} entities/sec\n", static_cast<double>(written) / seconds);
  fmt::print("\n🔍 Semantic (vector) search is now available.\n   Try: larkspindle find-similar \"your query\"\n");
  return {};
}

}  // namespace larkspindle::cli::commands::embed
