// `scan`: one indexing run over a directory tree, then a summary of what it found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/cli_error.hpp"
#include "cli/grammar/command_record.hpp"
#include "core/pipeline/pipeline_config.hpp"
#include "core/pipeline/pipeline_result.hpp"

namespace larkspindle::cli::commands::scan {

// Free memory below which inline embedding is not attempted.
inline constexpr std::uint64_t kInlineEmbeddingMinRamMb = 4096;

// Whether vectors are computed during the run, and the lines that explain a skipped run.
struct EmbeddingDecision {
  bool inline_run = false;
  std::vector<std::string> reason;  // printed under the embeddings line; the first one indented
};

EmbeddingDecision decide_embeddings(bool embed, bool skip_embeddings, std::uint64_t free_mb);

// The run's settings: the defaults with the command's options, the database path as text, and
// for an inline run the provider settings and `inline_batch_size` texts per embedding call.
pipeline::PipelineConfig scan_config(const Scan& args, const std::string& database,
                                     const EmbeddingDecision& decision, std::uint64_t inline_batch_size);

// The summary block; "Vectors stored" only when the run embedded. A run that was to embed and could
// not have the model says so in its first line.
std::string results_text(const pipeline::PipelineResult& result, bool embeddings_skipped);

// The quality-metrics block; `process_status` is the text of /proc/self/status when readable.
std::string metrics_text(const pipeline::PipelineResult& result, const std::optional<std::string>& process_status);

// The whole command. `database` is the command line's database path.
CliResult<void> execute(const Scan& args, const std::filesystem::path& database);

}  // namespace larkspindle::cli::commands::scan
