#include "mcp/core_module/scan_run.hpp"

#include <fmt/core.h>

#include "core/pipeline/codebase_pipeline.hpp"

namespace larkspindle::mcp {

Result<pipeline::PipelineResult> run_pipeline(std::shared_ptr<const db::Database> database,
                                              const std::filesystem::path& folder,
                                              std::vector<std::string> include_extensions,
                                              std::vector<std::string> exclude_patterns) {
  pipeline::PipelineConfig config;
  config.database_config.path = database->path();
  config.include_extensions = std::move(include_extensions);
  config.exclude_patterns = std::move(exclude_patterns);
  config.incremental = false;
  config.bulk_load = false;
  config.skip_embeddings = true;
  auto pipeline = pipeline::CodebasePipeline::with_database(std::move(config), std::move(database));
  if (!pipeline)
    return std::unexpected(Error::analysis(fmt::format("Pipeline init failed: {}", pipeline.error().message())));
  auto result = pipeline->analyze_directory(folder);
  if (!result)
    return std::unexpected(Error::analysis(fmt::format("Pipeline scan failed: {}", result.error().message())));
  return result;
}

}  // namespace larkspindle::mcp
