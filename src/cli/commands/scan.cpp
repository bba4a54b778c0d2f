/*
 * Runs one indexing pass and reports on it. `execute` checks both paths, measures free memory,
 * lets `decide_embeddings` settle whether vectors are computed in the same run, and turns that
 * decision and the options into a pipeline configuration. The decision is used again after the
 * run, to choose the summary's wording and the closing hint. The text builders return strings and
 * print nothing, so the output order is set in `execute` alone.
 */
#include "cli/commands/scan.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <utility>

#include "cli/app/paths.hpp"
#include "core/embeddings/tuning.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "core/utils/memory_guard.hpp"

namespace larkspindle::cli::commands::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProviderBatchSize = 16;
// Caps both the entity-type list and the parse-error list; the heading "first 10" in
// `results_text` is written out and must change with it.
constexpr std::size_t kListedLines = 10;

using Counts = std::unordered_map<std::string, std::uint64_t>;

// Largest count first, equal counts by name so that the listing is stable.
std::vector<std::pair<std::string, std::uint64_t>> by_count(const Counts& counts) {
  // A hash map has no order to rely on, so the pairs are copied out and sorted: {b:2, a:2, c:5}
  // becomes c, a, b.
  std::vector<std::pair<std::string, std::uint64_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  return sorted;
}

void append_distribution(std::string& out, std::string_view title, const Counts& counts, std::uint64_t total) {
  if (counts.empty()) return;
  fmt::format_to(std::back_inserter(out), "\n   {}:\n", title);
  for (const auto& [name, count] : by_count(counts)) {
    // Integer division rounds down, so 2 of 3 shows 66% and the shares may add up to less than
    // 100. A total of zero shows 0% instead of dividing by it.
    fmt::format_to(std::back_inserter(out), "   {:<20} {:>6}  ({}%)\n", name, count, total ? count * 100 / total : 0);
  }
}

std::optional<std::string> read_process_status() {
  std::ifstream in("/proc/self/status");
  // Where the file cannot be opened, the caller gets no value and `metrics_text` leaves out the
  // memory lines; the scan itself is unaffected.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Why an inline run left entities without vectors, and how to add them.
std::string unavailable_model_text(const pipeline::PipelineResult& result, const fs::path& database) {
  std::string out =
      fmt::format("\n⚠️  {} entities have no embedding vector: the embedding model could not be had.\n",
                  result.vectors_missing);
  std::istringstream reason(result.embedding_model_unavailable.value_or(""));
  // The reason may span several lines, so it is split and each line indented to stand under the
  // warning.
  for (std::string line; std::getline(reason, line);) out += "   " + line + '\n';
  fmt::format_to(std::back_inserter(out),
                 "\n💡 To enable semantic search, provide the model, then run:\n   larkspindle embed --database {}\n",
                 database.string());
  return out;
}

}  // namespace

EmbeddingDecision decide_embeddings(bool embed, bool skip_embeddings, std::uint64_t free_mb) {
  // Skipping wins over `embed` when both are set, and gives no reason lines because the user asked
  // for it.
  if (skip_embeddings) return {};
  if (!embed) {
    return {false,
            {"💡 Tip: pass --embed to generate semantic vectors during scan, or run `larkspindle embed` separately."}};
  }
  // The limit itself is enough: 4096 MB free runs inline, 4095 MB does not. The refusal only drops
  // the vectors; the scan still goes ahead.
  if (free_mb < kInlineEmbeddingMinRamMb) {
    return {false,
            {fmt::format("⚠️  Only {} MB free (< {} MB required) — embedding skipped to prevent OOM.", free_mb,
                         kInlineEmbeddingMinRamMb),
             "Free up memory and run `larkspindle embed` separately."}};
  }
  return {true, {}};
}

pipeline::PipelineConfig scan_config(const Scan& args, const std::string& database, const EmbeddingDecision& decision,
                                     std::uint64_t inline_batch_size) {
  pipeline::PipelineConfig config;
  config.database_config.path = database;
  config.include_extensions = args.include;
  config.exclude_patterns = args.exclude;
  config.batch_size = args.batch_size;
  // The option counts in units of 1024 × 1024 bytes, so 2 becomes 2097152. Without the option the
  // configuration's own default stays.
  if (args.max_file_size) config.max_file_size = *args.max_file_size * 1024 * 1024;
  // The two batch sizes are separate settings: the caller's value goes to the pipeline and
  // `kProviderBatchSize` to the provider. Both keep their defaults when nothing is embedded
  // inline.
  if (decision.inline_run) {
    config.embedding_batch_size = inline_batch_size;
    config.embedding_config = pipeline::EmbeddingConfig{kProviderBatchSize, true};
  }
  config.incremental = args.incremental;
  config.bulk_load = args.bulk_load;
  config.unload_model_after_scan = true;
  // Must stay the opposite of the inline decision, since `execute` words the summary from that
  // same decision.
  config.skip_embeddings = !decision.inline_run;
  return config;
}

std::string results_text(const pipeline::PipelineResult& result, bool embeddings_skipped) {
  std::string out;
  // A missing model matters only if vectors were wanted. With the model unavailable, 0 stored
  // vectors give the second heading, while 50 stored and 7 missing give the third, which names the
  // 7.
  if (embeddings_skipped || !result.embedding_model_unavailable) {
    out = "✅ Scan complete!\n";
  } else if (result.vectors_stored == 0) {
    out = "⚠️  Scan complete, but no embedding vectors were stored.\n";
  } else {
    out = fmt::format("⚠️  Scan complete, but {} entities were left without embedding vectors.\n",
                      result.vectors_missing);
  }
  // `make_format_args` keeps references to its arguments; the named pack `values` outlives the
  // formatting call, so passing temporaries to `line` is fine.
  auto line = [&out](fmt::string_view format, auto&&... values) {
    fmt::vformat_to(std::back_inserter(out), format, fmt::make_format_args(values...));
    out += '\n';
  };
  line("   Files discovered : {}", result.files_discovered);
  line("   Files parsed     : {}", result.files_parsed);
  // Counts that are zero in an ordinary run are left out, while the discovered and parsed counts
  // above are printed even at zero.
  if (result.files_skipped) line("   Files skipped    : {} (incremental)", result.files_skipped);
  if (result.files_unsupported)
    line("   Files unsupported: {} (no parser for their type, skipped)", result.files_unsupported);
  if (result.files_removed) line("   Files removed    : {}", result.files_removed);
  if (result.files_failed) line("   Files failed     : {}", result.files_failed);
  // An incremental run's counts are of what it parsed and resolved again, not of the index.
  const std::string_view of_this_run = result.incremental ? " extracted by this run" : "";
  line("   Entities         : {}{}", result.entities_extracted, of_this_run);
  line("   Relationships    : {}{}", result.relationships_extracted, of_this_run);
  if (result.cross_file_relationships) line("      └─ cross-file  : {}", result.cross_file_relationships);
  if (!embeddings_skipped && result.vectors_stored) line("   Vectors stored   : {}", result.vectors_stored);
  line("   Time             : {:.2f}s", result.elapsed_seconds);

  if (!result.entities_by_type.empty()) {
    out += "\n📊 Entity types:\n";
    const auto types = by_count(result.entities_by_type);
    for (std::size_t i = 0; i < std::min(types.size(), kListedLines); ++i) {
      line("   {:<20} {}", types[i].first, types[i].second);
    }
    // With 13 types, ten are listed and this line reports 3 more; with exactly ten it is not
    // printed.
    if (types.size() > kListedLines) line("   … and {} more types", types.size() - kListedLines);
  }
  if (!result.errors.empty()) {
    out += "\n⚠️  Parse errors (first 10):\n";
    for (std::size_t i = 0; i < std::min(result.errors.size(), kListedLines); ++i) line("   {}", result.errors[i]);
    if (result.errors.size() > kListedLines) line("   … and {} more", result.errors.size() - kListedLines);
  }
  return out;
}

std::string metrics_text(const pipeline::PipelineResult& result, const std::optional<std::string>& process_status) {
  std::string out = "\n📈 Quality metrics\n";
  append_distribution(out, "Language distribution", result.entities_by_language, result.entities_extracted);
  append_distribution(out, "Entity-type distribution", result.entities_by_type, result.entities_extracted);
  // Hits and newly stored vectors together stand for the lookups: 30 hits and 10 stored print "30
  // / 40  (75%)". A sum of zero drops the line, which also keeps the division from having a zero
  // divisor.
  if (const auto looked_up = result.cache_hits + result.vectors_stored) {
    fmt::format_to(std::back_inserter(out), "\n   Embedding cache hits : {} / {}  ({}%)\n", result.cache_hits,
                   looked_up, result.cache_hits * 100 / looked_up);
  }
  if (process_status) {
    std::istringstream lines(*process_status);
    for (std::string text; std::getline(lines, text);) {
      if (text.ends_with('\r')) text.pop_back();
      // VmHWM is the peak resident size; VmPeak would be the peak virtual size.
      if (text.starts_with("VmHWM:") || text.starts_with("VmRSS:")) out += "   " + text + '\n';
    }
  }
  return out;
}

CliResult<void> execute(const Scan& args, const fs::path& database) {
  // Both checks come before any output or database work. The scanned path must be an existing
  // directory, whereas the database path is checked under the looser `kAnyPath` rule.
  LS_TRY(validate_path(args.path, kExistingDirectory));
  LS_TRY(validate_path(database, kAnyPath));
  // An unknown amount of free memory counts as 0, so it is shown as 0 MB and inline embedding is
  // refused.
  const std::uint64_t free_mb = utils::free_ram_mb().value_or(0);

  fmt::print("\n🔍 Larkspindle Scan\n   Path     : {}\n   Database : {}\n   Free RAM : {} MB\n", args.path.string(),
             database.string(), free_mb);
  const auto decision = decide_embeddings(args.embed, args.skip_embeddings, free_mb);
  if (decision.inline_run) {
    fmt::print("   Embeddings : ✅ inline — model: {}\n", embeddings::kModelName);
  } else {
    fmt::print("   Embeddings : ⏭  skipped — FTS5 keyword search available immediately\n");
  }
  for (std::size_t i = 0; i < decision.reason.size(); ++i) {
    fmt::print("{}{}\n", i == 0 ? "   " : "", decision.reason[i]);
  }
  fmt::print("\n");
  // Sends the header out before the run, which may take long, and ahead of the warning that goes
  // to the other stream.
  std::fflush(stdout);

  const std::string database_text = path_text(database);
  // The configuration takes the path as text, so if the conversion changed any byte the run uses
  // the converted name, not the one given; the warning shows which.
  if (database_text != database.native()) {
    fmt::print(stderr, "⚠️  Warning: Database path contains non-UTF-8 characters and was lossily converted: {}\n",
               database_text);
  }
  auto pipeline = LS_TRY(lift(pipeline::CodebasePipeline::create(
      scan_config(args, database_text, decision, embeddings::compute_batch_size()))));
  // Only an error from the pipeline call itself ends the command here. Failed files and missing
  // vectors are part of the result, so they are reported below and the command still succeeds.
  const auto result = LS_TRY(lift(pipeline.analyze_directory(args.path)));

  fmt::print("{}", results_text(result, !decision.inline_run));
  if (args.metrics) fmt::print("{}", metrics_text(result, read_process_status()));
  // At most one hint is printed: the plain one when embedding was not part of the run, or the one
  // with the reason when it was and the model could not be had.
  if (!decision.inline_run) {
    fmt::print("\n💡 To enable semantic search, run:\n   larkspindle embed --database {}\n", database.string());
  } else if (result.embedding_model_unavailable) {
    fmt::print("{}", unavailable_model_text(result, database));
  }
  return {};
}

}  // namespace larkspindle::cli::commands::scan
