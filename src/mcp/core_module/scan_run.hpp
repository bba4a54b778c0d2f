// One indexing run for the tools: a full re-parse of a folder through the server's shared
// database, without vectors (generate_embeddings makes those).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/database/database.hpp"
#include "core/error.hpp"
#include "core/pipeline/pipeline_result.hpp"

namespace larkspindle::mcp {

// Not incremental, no bulk load, embeddings skipped; an empty extension list keeps the default
// set and the exclude globs add to the default ones. Failures are Error::analysis
// "Pipeline init failed: {}" or "Pipeline scan failed: {}".
Result<pipeline::PipelineResult> run_pipeline(std::shared_ptr<const db::Database> database,
                                              const std::filesystem::path& folder,
                                              std::vector<std::string> include_extensions,
                                              std::vector<std::string> exclude_patterns);

}  // namespace larkspindle::mcp
