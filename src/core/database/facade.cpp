// The Database methods that hand the facade's pool (and settings) to the free functions.
#include "core/database/database.hpp"

namespace larkspindle::db {

Result<void> Database::batch_insert_parsed_files(std::span<const BatchItem> items) const {
  // The `db::` is needed here and in the methods below: inside a member function the bare name
  // finds the member of the same name, which hides the free function and does not take a pool.
  return db::batch_insert_parsed_files(pool_, items);
}
Result<void> Database::batch_insert_file_rows(std::span<const FileRows> files) const {
  return db::batch_insert_file_rows(pool_, files);
}
Result<void> Database::batch_replace_file_rows(std::span<const FileRows> files) const {
  return db::batch_replace_file_rows(pool_, files);
}
Result<std::uint64_t> Database::reconcile_file_entities(std::span<const FileKeptIds> files) const {
  return db::reconcile_file_entities(pool_, files);
}
Result<DeletedRows> Database::delete_entities_by_file_paths(std::span<const std::string> paths) const {
  return db::delete_entities_by_file_paths(pool_, paths);
}
Result<RemovedFileRows> Database::delete_removed_files(std::span<const std::string> paths) const {
  return db::delete_removed_files(pool_, paths);
}
// Both stats calls also hand over the configured query timeout, in seconds; no other method here
// passes a setting.
Result<DatabaseStats> Database::get_stats() const { return db::get_stats(pool_, config_.query_timeout_secs); }
Result<DatabaseStats> Database::get_stats_for_path(std::string_view path) const {
  return db::get_stats_for_path(pool_, path, config_.query_timeout_secs);
}
// The free function records the calling process as the job's runner, so this must be called from
// the process that does the embedding; from another, the job would read as interrupted once that
// one exits.
Result<void> Database::create_embedding_job(std::string_view job_id, std::int64_t total) const {
  return db::create_embedding_job(pool_, job_id, total);
}
// `done` is the total so far: calls with 40 and then 60 leave 60, not 100.
Result<void> Database::update_embedding_job(std::string_view job_id, std::int64_t done) const {
  return db::update_embedding_job(pool_, job_id, done);
}
// Changes only the row with this id; an id that was never created still returns success, with
// nothing stored.
Result<void> Database::finish_embedding_job(std::string_view job_id, bool success,
                                            std::optional<std::string_view> error) const {
  return db::finish_embedding_job(pool_, job_id, success, error);
}
// Two layers to check: the Result fails when the read does, while a successful read of a table
// without jobs holds an empty optional.
Result<std::optional<EmbeddingJobStatus>> Database::latest_embedding_job() const {
  return db::latest_embedding_job(pool_);
}
Result<UnembeddedEntities> Database::get_unembedded_entity_ids(bool force) const {
  return db::get_unembedded_entity_ids(pool_, force);
}
// `ids` is a view that the caller owns; it must stay alive until the call returns.
Result<std::vector<std::pair<model::Uuid, std::string>>> Database::get_entity_texts_for_ids(
    std::span<const model::Uuid> ids) const {
  return db::get_entity_texts_for_ids(pool_, ids);
}
Result<std::map<model::Uuid, std::string>> Database::get_entity_bodies(std::span<const model::Uuid> ids) const {
  return db::get_entity_bodies(pool_, ids);
}
Result<std::vector<EntityName>> Database::get_entity_names_by_ids(std::span<const model::Uuid> ids) const {
  return db::get_entity_names_by_ids(pool_, ids);
}
Result<std::vector<model::Entity>> Database::get_entities_by_file(std::string_view file_path) const {
  return db::get_entities_by_file(pool_, file_path);
}
Result<std::vector<model::Class>> Database::get_all_classes() const { return db::get_all_classes(pool_); }
Result<std::vector<model::Function>> Database::get_all_functions() const { return db::get_all_functions(pool_); }

}  // namespace larkspindle::db
