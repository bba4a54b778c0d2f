#include "core/pipeline/parse_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/model/entity_text.hpp"
#include "core/parser/utf8.hpp"
#include "core/pipeline/parse_stream.hpp"
#include "core/processing/file_read.hpp"
#include "core/utils/memory_guard.hpp"
#include "core/utils/security.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::pipeline {

using processing::FileEntry;

namespace {

// A file's edges as the store keeps them: the first of each key, the others skipped.
std::uint64_t stored_edge_count(const std::vector<db::RelationshipRow>& edges) {
  if (edges.size() < 2) return edges.size();
  std::unordered_set<std::string> keys;
  keys.reserve(edges.size());
  for (const db::RelationshipRow& row : edges) keys.insert(db::edge_key(row));
  return keys.size();
}

std::int64_t whole_ms(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

PreparedFile failed_preparation(FileEntry entry, Error error) {
  return {std::move(entry), std::unexpected(std::move(error)), std::nullopt, BatchFile{}, {}, {}};
}

Result<BatchFile> batch_file_of(const parser::ParsedFile& parsed) {
  BatchFile out{LS_TRY(db::file_rows({parsed.file_info, parsed.entities, parsed.relationships, parsed.imports,
                                      parsed.call_sites, parsed.left_out_lines})),
                0,
                {}};
  out.stored_edges = stored_edge_count(out.rows.relationships);
  return out;
}

// Whether a failed parse says something of the file as it is, its content or its type, which its
// manifest row may then remember until the content changes (or a parser reads the type). One
// whose path is not UTF-8 has no path text of its own to key a row; one that could not be read
// may be read at the next run.
bool failure_is_remembered(const FileEntry& entry, const Error& error) {
  return error.kind() != Error::Kind::Io && utils::is_valid_utf8(entry.path);
}

// The hash of a file as the scan listed it, or nothing when it has changed since: what its parse
// read, then.
std::string hash_as_listed(const processing::ScannedRoot& tree, const FileEntry& entry) {
  auto file = tree.open(entry.path);
  if (!file || file->size() != entry.size || file->mtime_secs() != entry.mtime_secs) return {};
  auto hash = utils::compute_file_hash(file->fd());
  return hash ? std::move(*hash) : std::string();
}

// `selection` is given when the run embeds; `with_symbols` when it runs the cross-file phase.
ParseStream<PreparedFile>::Work prepare_with(parser::TreeSitterParser parser, const processing::ScannedRoot& tree,
                                             std::string_view header_language, bool with_symbols,
                                             std::optional<config::EmbeddingSelection> selection) {
  return [parser = std::move(parser), &tree, header_language, with_symbols, selection](FileEntry entry) {
    auto parsed = parser.parse_file(tree, entry.path, header_language);
    PreparedFile out{std::move(entry), std::move(parsed), std::nullopt, BatchFile{}, {}, {}};
    if (!out.parsed) {
      if (failure_is_remembered(out.entry, out.parsed.error())) out.content_hash = hash_as_listed(tree, out.entry);
      return out;
    }
    if (selection) {
      for (const model::Entity& entity : out.parsed->entities)
        if (config::selection_admits(*selection, entity.type_name(), entity.name(), entity.body()))
          out.to_embed.push(entity.id(), model::entity_to_text(entity));
    }
    out.stored = batch_file_of(*out.parsed);
    // The call sites are stored with the rows; the cross-file phase reads them back as it needs them.
    if (with_symbols) out.symbols = symbols_of(*out.parsed);
    out.content_hash = out.parsed->file_info.checksum;
    out.entry.size = out.parsed->file_info.size_bytes;  // what was read, should the file have changed since listed
    // Freed here rather than on the writer's thread, which has no use for them and would wait on
    // the workers' allocator arenas to free them.
    out.parsed->tree.reset();
    out.parsed->source = {};
    out.parsed->entities = {};
    out.parsed->relationships = {};
    out.parsed->call_sites = {};
    return out;
  };
}

}  // namespace

Result<ParseOutput> ParseStore::run(RunTarget& target, const processing::ScannedRoot& tree, std::vector<FileEntry> files,
                                    bool into_empty, std::string_view header_language) {
  pipeline_logger()->info("Phase 2: Parsing files...");
  phase_start_ = Clock::now();
  auto guard = config_.memory_threshold_mb == 0 ? utils::MemoryGuard::new_adaptive()
                                                : utils::MemoryGuard(config_.memory_threshold_mb);
  if (into_empty) target.bulk_writer.emplace(LS_TRY(target.db.bulk_writer()));
  const std::size_t batch_size = std::max<std::uint64_t>(config_.batch_size, 1);
  const std::size_t concurrency = effective_parse_concurrency(config_.parse_concurrency);
  std::optional<config::EmbeddingSelection> selection;
  if (embeddings_.embeds()) {
    selection = config_.embedding_selection;
    pipeline_logger()->info("Embedding selection: {}", config::selection_name(*selection));
  }
  // Largest first, so that no long parse is left running alone at the end of the phase; the
  // results are taken in the order they finish anyway.
  std::stable_sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
  // A run that embeds nothing stores what it holds rather than wait for the parse: with the
  // largest files parsed first, a full first batch waited for most of the parse, and the rows
  // after it were stored once the parse was done, one after the other.
  const bool store_while_waiting = !selection;
  // Room for the next batch to be parsed while this one is stored.
  ParseStream<PreparedFile> stream(
      std::move(files),
      prepare_with(parser_, tree, header_language, config_.cross_file_enabled, selection),
      failed_preparation, concurrency, concurrency + batch_size);
  while (auto item = stream.next()) {
    if (guard.is_critical())
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    else if (guard.is_under_pressure())
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    LS_TRY(take(std::move(*item)));
    if (batch_.size() >= batch_size || (store_while_waiting && !stream.has_ready())) LS_TRY(flush_batch(target));
  }
  return end_phase(target);
}

Result<void> ParseStore::take(PreparedFile item) {
  PipelineResult& counts = output_.counts;
  if (!item.parsed) {
    std::string path = parser::path_text(item.entry.path);
    // A file of a type the scan lists but no parser reads (".rst", say) is no failure of its own.
    const bool no_parser = item.parsed.error().kind() == Error::Kind::UnsupportedLanguage;
    if (!item.content_hash.empty())
      output_.refused.push_back({path, item.entry, std::move(item.content_hash), {},
                                 no_parser ? db::ParseOutcome::no_parser : db::ParseOutcome::failed});
    output_.failed_paths.insert(std::move(path));
    if (no_parser) {
      ++counts.files_unsupported;
      pipeline_logger()->debug("{}: skipped, no parser for it: {}", item.entry.path, item.parsed.error().message());
      return {};
    }
    ++counts.files_failed;
    std::string text = fmt::format("{}: {}", item.entry.path, item.parsed.error().message());
    pipeline_logger()->warn("{}", text);
    if (counts.errors.size() < PipelineResult::kMaxErrors) counts.errors.push_back(std::move(text));
    return {};
  }
  const parser::ParsedFile& parsed = *item.parsed;
  // As a failed batch write: the batch it would have joined is not stored.
  if (!item.stored) return std::unexpected(std::move(item.stored.error()));
  const db::FileRows& rows = item.stored->rows;
  ++counts.files_parsed;
  counts.entities_extracted += rows.entities.size();
  counts.relationships_extracted += item.stored->stored_edges;
  if (counts.files_parsed % 5000 == 0) {
    const double elapsed = seconds_since(phase_start_);
    pipeline_logger()->info("Phase 2 progress: {} files, {} entities, {} embeddings ({:.0f} files/s, {:.1f}s elapsed)",
                            counts.files_parsed, counts.entities_extracted, embeddings_.vectors_stored(),
                            elapsed > 0 ? static_cast<double>(counts.files_parsed) / elapsed : 0.0, elapsed);
  }
  counts.entities_by_language[parsed.file_info.language] += rows.entities.size();
  for (const db::EntityRow& row : rows.entities) ++counts.entities_by_type[std::string(row.type)];
  std::string path = parser::path_text(item.entry.path);
  if (item.symbols) output_.symbols[path] = std::move(*item.symbols);
  item.stored->stored = {std::move(path), std::move(item.entry), std::move(item.content_hash),
                         parsed.language_from_tree ? parsed.file_info.language : std::string()};
  embeddings_.queue(item.to_embed);
  batch_.push_back(std::move(*item.stored));
  return {};
}

Result<void> ParseStore::store_batch(RunTarget& target) {
  std::vector<db::FileRows> files;
  files.reserve(batch_.size());
  for (BatchFile& file : batch_) files.push_back(std::move(file.rows));
  // A bulk load goes into an empty database; any other run stores over what the files hold.
  if (target.bulk_writer)
    LS_TRY(target.bulk_writer->batch_insert_file_rows(files));
  else
    LS_TRY(target.db.batch_replace_file_rows(files));
  for (BatchFile& file : batch_) output_.stored.push_back(std::move(file.stored));
  return {};
}

Result<void> ParseStore::flush_batch(RunTarget& target) {
  ++batch_number_;
  std::uint64_t entities = 0;
  for (const BatchFile& file : batch_) entities += file.rows.entities.size();
  const auto start = Clock::now();
  LS_TRY(store_batch(target));
  const auto insert = Clock::now() - start;
  insert_time_ += insert;
  exit_if_asked("after-batch-commit");
  const auto embed = LS_TRY(embeddings_.flush(target));
  if (batch_number_ % 20 == 0)
    pipeline_logger()->info(
        "Batch {}: {} files / {} entities | insert {}ms, embed {}ms | totals: {} files, {} entities, {} embeddings, "
        "{:.0f}s elapsed",
        batch_number_, batch_.size(), entities, whole_ms(insert), whole_ms(embed), output_.counts.files_parsed,
        output_.counts.entities_extracted, embeddings_.vectors_stored(), seconds_since(phase_start_));
  batch_.clear();
  return {};
}

Result<ParseOutput> ParseStore::end_phase(RunTarget& target) {
  if (!batch_.empty()) {
    LS_TRY(store_batch(target));
    batch_.clear();
  }
  if (target.bulk_writer) LS_TRY(target.bulk_writer->commit());
  const EmbeddingTotals embedded = LS_TRY(embeddings_.finish(target));
  PipelineResult& counts = output_.counts;
  counts.vectors_stored = embedded.counts.vectors_stored;
  counts.cache_hits = embedded.counts.cache_hits;
  counts.embedding_model_unavailable = embedded.model_unavailable;
  counts.vectors_missing = embedded.vectors_missing;
  pipeline_logger()->info(
      "Phase 2 complete in {:.1f}s: {} files, {} entities | DB insert {:.1f}s, embedding {:.1f}s for {} stored "
      "(remainder ≈ parse/extract)",
      seconds_since(phase_start_), counts.files_parsed, counts.entities_extracted,
      std::chrono::duration<double>(insert_time_).count(), std::chrono::duration<double>(embeddings_.time_spent()).count(),
      counts.vectors_stored);
  return std::move(output_);
}

}  // namespace larkspindle::pipeline
