#include "mcp/core_module/scan_run.hpp"

#include <fmt/core.h>

#include "core/pipeline/codebase_pipeline.hpp"
#include "core/utils/validation.hpp"
#include "lsp/edits/text_edits.hpp"

namespace larkspindle::mcp {

std::expected<std::filesystem::path, ToolError> existing_folder(const std::string& path_text) {
  auto path = utils::validate_file_path(
      path_text, std::nullopt, {.max_length = 4096, .must_exist = false, .must_be_file = false, .must_be_dir = false});
  if (!path) return std::unexpected(ToolError::from(path.error()));
  if (auto inside = inside_workspace(path_text); !inside) return std::unexpected(std::move(inside.error()));
  std::error_code status_error;
  const auto status = std::filesystem::status(*path, status_error);
  if (status_error || !std::filesystem::exists(status)) {
    return std::unexpected(ToolError::invalid_params(fmt::format("Path does not exist: {}", path_text)));
  }
  if (!std::filesystem::is_directory(status)) {
    return std::unexpected(ToolError::invalid_params(fmt::format("Path is not a directory: {}", path_text)));
  }
  return std::move(*path);
}

std::expected<void, ToolError> inside_workspace(const std::string& path_text) {
  std::error_code ec;
  const std::filesystem::path workspace[] = {std::filesystem::current_path(ec)};
  if (ec) return std::unexpected(ToolError::io(ec.message()));
  if (auto inside = lsp::ensure_inside(path_text, workspace); !inside)
    return std::unexpected(ToolError::invalid_params(inside.error().message()));
  return {};
}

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
