#include "cli/commands/watch.hpp"

#include <fmt/core.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/app/paths.hpp"
#include "cli/commands/scan.hpp"
#include "core/pipeline/code_watcher.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "core/utils/memory_guard.hpp"

namespace larkspindle::cli::commands::watch {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProviderBatchSize = 16;

// Output is read line by line while the command runs, often through a pipe. A line that cannot be
// written ends the command, as a failed print does: a reader that went away ends the watch.
template <class... Args>
void say(std::FILE* stream, fmt::format_string<Args...> format, Args&&... values) {
  fmt::print(stream, format, std::forward<Args>(values)...);
  if (std::fflush(stream) != 0) throw std::system_error(errno, std::generic_category(), "cannot write");
}

// What one run did to the files, and what it extracted from them: the counts are of this run, not
// of the index, which an incremental run over unchanged files leaves whole.
std::string files_of_run(const pipeline::PipelineResult& r) {
  return fmt::format("{} parsed, {} unchanged, {} removed", r.files_parsed, r.files_skipped, r.files_removed);
}

std::string extracted_by_run(const pipeline::PipelineResult& r) {
  return fmt::format("this run extracted {} entities, {} relationships", r.entities_extracted,
                     r.relationships_extracted);
}

pipeline::PipelineConfig watch_config(const Watch& args, const fs::path& database, bool inline_run) {
  pipeline::PipelineConfig config;
  config.database_config.path = path_text(database);
  config.include_extensions = args.include;
  config.exclude_patterns = args.exclude;
  if (inline_run) config.embedding_config = pipeline::EmbeddingConfig{kProviderBatchSize, true};
  config.incremental = true;
  config.skip_embeddings = !inline_run;
  return config;
}

// Whether vectors are computed inline; warns on standard error when they were asked for but not possible.
bool decide_inline(bool embed, std::uint64_t free_mb) {
  if (!embed) return false;
  if (free_mb < scan::kInlineEmbeddingMinRamMb) {
    say(stderr,
        "⚠️  Only {} MB free (< {} MB required) — inline embedding disabled; the watcher will keep the "
        "structural "
        "graph current only.\n",
        free_mb, scan::kInlineEmbeddingMinRamMb);
    return false;
  }
  return true;
}

// Runs the watcher on its own thread and waits for it or for the interrupt signal, whichever
// comes first. On the signal the watcher is asked to stop; a re-run already under way finishes
// first, so that no write is cut off.
CliResult<void> watch_until_interrupted(boost::asio::io_context& io, boost::asio::signal_set& signals,
                                        const pipeline::CodeWatcher& watcher) {
  std::optional<Result<void>> finished;
  bool interrupted = false;
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    // Cancelled because the watcher ended; any other failure of the wait counts as the signal.
    if (ec == boost::asio::error::operation_aborted && finished) return;
    interrupted = true;
  });
  std::jthread worker([&](std::stop_token stop) {
    // Stopped by the signal, or by a line that cannot be written (its reader went away).
    std::stop_source ended;
    const std::stop_callback forward(stop, [&ended] { ended.request_stop(); });
    auto outcome = watcher.run(
        [&ended](const pipeline::PipelineResult& r) {
          try {
            say(stdout, "🔄 Updated: {}; {} ({:.2f}s)\n", files_of_run(r), extracted_by_run(r), r.elapsed_seconds);
          } catch (const std::system_error&) {
            ended.request_stop();
          }
        },
        ended.get_token());
    boost::asio::post(io, [&, outcome = std::move(outcome)]() mutable {
      finished = std::move(outcome);
      signals.cancel();
    });
  });
  io.run();
  if (interrupted) {
    say(stdout, "\n🛑 Stopping watcher.\n");
    worker.request_stop();
    worker.join();
    return {};
  }
  worker.join();
  return lift(std::move(*finished));
}

}  // namespace

CliResult<void> execute(const Watch& args, const fs::path& database) {
  LS_TRY(validate_path(args.path, kExistingDirectory));
  LS_TRY(validate_path(database, kAnyPath));
  const bool inline_run = decide_inline(args.embed, utils::free_ram_mb().value_or(0));
  auto config = watch_config(args, database, inline_run);

  say(stdout,
      "\n👁  Larkspindle Watch\n   Path      : {}\n   Database  : {}\n   Embeddings: {}\n   Debounce  : {} ms\n\n",
      args.path.string(), database.string(), inline_run ? "inline (model resident)" : "structural only",
      args.debounce_ms);

  auto pipeline = std::make_shared<const pipeline::CodebasePipeline>(
      LS_TRY(lift(pipeline::CodebasePipeline::create(std::move(config)))));
  auto initial = pipeline->analyze_directory(args.path);
  // A re-run would meet what the first run met (a damaged or foreign database, a full disk): watching
  // would only promise what it cannot do.
  if (!initial) return std::unexpected(CliError(std::move(initial.error())));
  say(stdout, "✅ Initial scan: {} files ({}); {}\n", initial->files_parsed + initial->files_skipped,
      files_of_run(*initial), extracted_by_run(*initial));
  // Taken over before the prompt, so that a Ctrl-C right after it stops the watcher cleanly.
  boost::asio::io_context io;
  boost::asio::signal_set signals(io, SIGINT);
  say(stdout, "   Watching for changes… press Ctrl-C to stop.\n\n");

  const pipeline::CodeWatcher watcher{args.path, std::chrono::milliseconds(args.debounce_ms), std::move(pipeline)};
  return watch_until_interrupted(io, signals, watcher);
}

}  // namespace larkspindle::cli::commands::watch
