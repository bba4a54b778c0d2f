// One indexing run for the tools: a full re-parse of a folder through the server's shared
// database, without vectors (generate_embeddings makes those).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/database/database.hpp"
#include "core/error.hpp"
#include "core/pipeline/pipeline_result.hpp"
#include "mcp/core_module/tool_error.hpp"

namespace larkspindle::mcp {

// The canonical form of the folder a tool is to index: the client's text resolved in the
// workspace as a file tool's (resolve_readable_path), then required to exist ("Path does not
// exist: {}") and to be a folder ("Path is not a directory: {}"), both naming the client's text.
std::expected<std::filesystem::path, ToolError> existing_folder(const std::string& path_text);

// A folder a tool indexes or watches lies in the workspace, the folder the server runs in, with
// links resolved: else "Invalid parameters: Path outside workspace: {}" with the client's text,
// the refusal of the tools that write files. Nothing is read.
std::expected<void, ToolError> inside_workspace(const std::string& path_text);

// Not incremental, no bulk load, embeddings skipped; an empty extension list keeps the default
// set and the exclude globs add to the default ones. Failures are Error::analysis
// "Pipeline init failed: {}" or "Pipeline scan failed: {}".
Result<pipeline::PipelineResult> run_pipeline(std::shared_ptr<const db::Database> database,
                                              const std::filesystem::path& folder,
                                              std::vector<std::string> include_extensions,
                                              std::vector<std::string> exclude_patterns);

// After a tool wrote `files`: the ones the index holds are indexed again by an incremental run over
// the folder that holds them all, so the next call finds the names they now declare. Files the
// index does not hold are left out; nothing to do is success.
Result<void> reindex_written_files(std::shared_ptr<const db::Database> database,
                                   const std::vector<std::filesystem::path>& files);

}  // namespace larkspindle::mcp
