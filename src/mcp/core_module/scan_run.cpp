/*
 * Turns a client's folder text into a checked path and drives the code pipeline over a folder on
 * the caller's database. Checking and running are separate steps: the run functions do not
 * validate the folder, so a caller does that first and passes the resulting path on. Full scans
 * and the refresh after a write share one configuration and differ in the incremental flag and the
 * filters. The refresh first narrows the written files to those the index knows, then derives the
 * folder to walk from their paths.
 */
#include "mcp/core_module/scan_run.hpp"

#include <fmt/core.h>

#include "core/database/reads.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "lsp/edits/text_edits.hpp"
#include "mcp/core_module/file_access.hpp"

namespace larkspindle::mcp {

std::expected<std::filesystem::path, ToolError> existing_folder(const std::string& path_text) {
  auto path = resolve_readable_path(path_text);
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code status_error;
  const auto status = std::filesystem::status(*path, status_error);
  // A status call that fails for another reason, such as a denied parent folder, is reported as a
  // missing path too.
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
  // An array of one, as ensure_inside takes a set of allowed roots; the error code is tested
  // before the root is used.
  const std::filesystem::path workspace[] = {std::filesystem::current_path(ec)};
  if (ec) return std::unexpected(ToolError::io(ec.message()));
  if (auto inside = lsp::ensure_inside(path_text, workspace); !inside)
    return std::unexpected(ToolError::invalid_params(inside.error().message()));
  return {};
}

namespace {

Result<pipeline::PipelineResult> run_over(std::shared_ptr<const db::Database> database,
                                          const std::filesystem::path& folder,
                                          std::vector<std::string> include_extensions,
                                          std::vector<std::string> exclude_patterns, bool incremental) {
  pipeline::PipelineConfig config;
  // Read here because the pointer is moved into the pipeline below.
  config.database_config.path = database->path();
  config.include_extensions = std::move(include_extensions);
  config.exclude_patterns = std::move(exclude_patterns);
  config.incremental = incremental;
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

// The deepest folder holding every one of `paths` (absolute, canonical).
std::filesystem::path common_folder(const std::vector<std::filesystem::path>& paths) {
  // Starts with the first file's folder and keeps the leading components each further folder
  // shares: /w/src/a/x.cpp and /w/src/b/y.cpp give /w/src. Comparing whole components keeps /w/ab
  // from matching /w/a. The list must not be empty.
  std::filesystem::path common = paths.front().parent_path();
  for (const auto& path : paths) {
    const auto folder = path.parent_path();
    std::filesystem::path shared;
    for (auto a = common.begin(), b = folder.begin(); a != common.end() && b != folder.end() && *a == *b; ++a, ++b)
      shared /= *a;
    common = std::move(shared);
  }
  return common;
}

}  // namespace

Result<pipeline::PipelineResult> run_pipeline(std::shared_ptr<const db::Database> database,
                                              const std::filesystem::path& folder,
                                              std::vector<std::string> include_extensions,
                                              std::vector<std::string> exclude_patterns) {
  return run_over(std::move(database), folder, std::move(include_extensions), std::move(exclude_patterns), false);
}

Result<void> reindex_written_files(std::shared_ptr<const db::Database> database,
                                   const std::vector<std::filesystem::path>& files) {
  std::vector<std::filesystem::path> indexed;
  for (const auto& file : files) {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(file, ec);
    // A file that cannot be resolved, for example one already removed, is passed over without
    // failing the call.
    if (ec) continue;
    const auto known = db::file_is_indexed(database->pool(), canonical.string());
    // A failed lookup counts as not indexed.
    if (known && *known) indexed.push_back(canonical);
  }
  // common_folder reads the first element, so an empty list has to stop here.
  if (indexed.empty()) return {};
  LS_TRY(run_over(std::move(database), common_folder(indexed), {}, {}, true));
  return {};
}

}  // namespace larkspindle::mcp
