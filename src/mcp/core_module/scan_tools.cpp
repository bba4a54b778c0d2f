// The indexing tools: a full re-parse of a folder into the shared database, and vectors for the
// entities that lack them.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/database/vector_store.hpp"
#include "mcp/core_module/scan_run.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

constexpr std::uint64_t kDefaultEmbeddingBatch = 16;
constexpr std::uint64_t kMaxEmbeddingBatch = 256;

// 0 becomes 1 and anything above 256 becomes 256; a value that is no count gives 16.
std::uint64_t embedding_batch_size(const Arguments& arguments) {
  // The lower bound matters to generate_embeddings, whose loop advances by this value and would
  // never end with 0.
  return std::clamp<std::uint64_t>(count_arg(arguments, "batch_size", kDefaultEmbeddingBatch), 1, kMaxEmbeddingBatch);
}

// The provider's vectors for `texts`; an exception escaping inference is the embedding case
// "embedding task panicked: {}".
std::expected<std::vector<std::vector<float>>, ToolError> infer(embeddings::EmbeddingProvider& provider,
                                                                const std::vector<std::string>& texts) {
  // Inference failures arrive in two ways, as an error value, which is logged, or as an exception,
  // which is turned into a ToolError here so that it does not leave the tool.
  try {
    auto vectors = provider.generate_embeddings_batch(texts);
    if (!vectors) return std::unexpected(logged_failure("Embedding generation failed", vectors.error()));
    return std::move(*vectors);
  } catch (const std::exception& e) {
    return std::unexpected(ToolError::embedding(fmt::format("embedding task panicked: {}", e.what())));
  }
}

}  // namespace

// Checks the arguments and the folder before anything runs, then makes one blocking pipeline run
// and reports its counts. Nothing is indexed when a check fails.
CoreToolOutcome scan_codebase(const LarkspindleServerState& state, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  const auto path_text = required_string_arg(**args, "path");
  if (!path_text) return std::unexpected(path_text.error());
  const auto path = existing_folder(*path_text);
  if (!path) return std::unexpected(path.error());
  auto extensions = string_array_arg(arguments, "extensions");
  auto exclude_patterns = string_array_arg(arguments, "exclude_patterns");

  // The clock starts after validation, so duration_seconds covers the run and not the path checks.
  const auto started = std::chrono::steady_clock::now();
  // Logged before the run because both lists are moved into it.
  tools_logger()->info("Scanning codebase at: {} (extensions: {}, exclude: {})", *path_text, debug_list(extensions),
                       debug_list(exclude_patterns));
  const auto result = run_pipeline(state.db, *path, std::move(extensions), std::move(exclude_patterns));
  if (!result) return std::unexpected(logged_failure("Scan failed", result.error()));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  // The canonical path is returned, which can differ from the text the client sent.
  return json{{"scanned_path", path->string()},
              {"files_scanned", result->files_parsed},
              {"entities_found", result->entities_extracted},
              {"duration_seconds", elapsed.count()}};
}

// Selects the ids once, then takes them batch by batch through text lookup, inference and storage.
// The first failing batch ends the call with an error, and the counts gathered so far are not
// reported.
CoreToolOutcome generate_embeddings(const LarkspindleServerState& state, const Arguments& arguments) {
  const bool force = bool_arg(arguments, "force", false);
  const std::uint64_t batch_size = embedding_batch_size(arguments);
  tools_logger()->info("generate_embeddings (force: {}, batch_size: {})", force, batch_size);

  const auto pending = state.db->get_unembedded_entity_ids(force);
  if (!pending) return std::unexpected(logged_failure("Selecting entities to embed failed", pending.error()));
  // Tested before the provider, so a server without an embedding service still answers with
  // success when nothing is pending.
  if (pending->ids.empty()) {
    return json{{"embedded", 0},
                {"pending_before", 0},
                {"remaining", 0},
                {"total_entities", pending->total_entities},
                {"message", "All entities already have embedding vectors; semantic search is fully available."}};
  }
  const auto& provider = state.embedding_service.provider;
  if (!provider) return std::unexpected(ToolError::embedding("Embedding service not configured"));

  std::uint64_t embedded = 0;
  const std::span<const model::Uuid> ids(pending->ids);
  // With 40 ids and a batch size of 16 the chunks hold 16, 16 and 8 ids; the min keeps the last
  // subspan inside the list.
  for (std::size_t start = 0; start < ids.size(); start += batch_size) {
    const auto chunk = ids.subspan(start, std::min<std::size_t>(batch_size, ids.size() - start));
    const auto texts = state.db->get_entity_texts_for_ids(chunk);
    if (!texts) return std::unexpected(logged_failure("Fetching entity texts failed", texts.error()));
    // Ids without any text need no inference; they are not counted as embedded and so show up in
    // "remaining".
    if (texts->empty()) continue;
    std::vector<std::string> inputs;
    inputs.reserve(texts->size());
    // The inputs keep the order of `texts`, which lets the vectors be matched to their ids by
    // position below.
    for (const auto& [id, text] : *texts) inputs.push_back(text);
    auto vectors = infer(*provider, inputs);
    if (!vectors) return std::unexpected(vectors.error());
    std::vector<db::vector::EntityEmbedding> rows;
    // Pairing stops at the shorter list, so a provider that returns fewer vectors than texts
    // cannot cause a read past the end.
    const std::size_t paired = std::min(texts->size(), vectors->size());
    rows.reserve(paired);
    for (std::size_t i = 0; i < paired; ++i) rows.emplace_back((*texts)[i].first, std::move((*vectors)[i]));
    // Each batch is handed to the store before the next is inferred, so only one batch of vectors
    // is held at a time.
    const auto written = db::vector::upsert_embeddings_batch(state.db->pool(), rows);
    if (!written) return std::unexpected(logged_failure("Storing embeddings failed", written.error()));
    embedded += *written;
  }
  // This is the size of the selection made at the start: 40 selected and 38 written leave 2
  // remaining. The comparison below keeps the unsigned subtraction from wrapping if the store
  // reports more rows than were selected.
  const std::uint64_t before = pending->ids.size();
  return json{{"embedded", embedded},
              {"pending_before", before},
              {"remaining", before > embedded ? before - embedded : 0},
              {"total_entities", pending->total_entities},
              {"message", "Embeddings generated; semantic search is now available."}};
}

}  // namespace larkspindle::mcp
