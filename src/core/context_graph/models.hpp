// The records the context-note service passes around: the note with its kind and life-cycle
// state, the link requests of a new note, search hits and filters, and the pruning counts.
//
// Notes live in context_notes (core/database/context_tables.hpp). When adding a column there, also
// update kNoteColumnList in search.cpp and the column reads of ContextNote::from_row.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/sqlite.hpp"
#include "core/error.hpp"
#include "core/model/date_time.hpp"

namespace larkspindle::context_graph {

// The kind of a note; the ordinal is the position, the text form is what the database stores.
enum class NoteType : std::uint8_t {
  adr,
  standard,
  optimization,
  failure,
  practice,
  reflection,
  general,
  file_description,
  modification,
};

// The life-cycle state of a note: active, then archived by pruning; superseded stays put.
enum class NoteStatus : std::uint8_t { active, superseded, archived };

// The kind of a note search, also marking each hit.
enum class SearchType : std::uint8_t { Keyword, Semantic, Hybrid };

std::string_view as_str(NoteType type);               // "adr", ..., "file_description", "modification"
std::span<const std::string_view> note_type_names();  // the text forms of every NoteType, in order
std::string_view as_str(NoteStatus status);           // "active", "superseded", "archived"
std::span<const std::string_view> note_status_names();  // the text forms of every NoteStatus, in order
std::string_view debug_name(SearchType type);         // "Keyword", "Semantic", "Hybrid"

// The value whose text form is `text` exactly; else Error::analysis("Invalid note type: {text}").
Result<NoteType> note_type_from_str(std::string_view text);
// The same for statuses; else Error::analysis("Invalid note status: {text}").
Result<NoteStatus> note_status_from_str(std::string_view text);

// A date-time with the UTC offset it was written with. `instant` is the moment in UTC; the local
// clock reading is instant + offset.
struct NoteTime {
  model::DateTime instant;
  std::int32_t offset_seconds = 0;  // east of UTC, e.g. 7200 for "+02:00"

  bool operator==(const NoteTime&) const = default;
};

// Reads the date-time forms a note column may hold:
//   "2024-05-01 10:20:30" (CURRENT_TIMESTAMP), "2024-05-01T10:20", "2024-05-01 10:20:30.125Z",
//   "2024-05-01T10:20:30.5+02:00": a space or "T" between date and time, optional seconds and
//   fraction, then "Z", nothing, or an offset (required when "+" or "-" appears after the date's
//   hyphens; none means UTC);
//   "2024-05-01 10:20:30:123 +02:00": an older layout, recognised by a space as 24th character.
// Returns the reason when the text is none of these.
std::expected<NoteTime, std::string> parse_note_time(std::string_view text);

// The date-time as `show` prints it, in the note's own offset: "2024-05-01 10:20:30.0 +00:00:00".
std::string display_note_time(const NoteTime& time);

struct ContextNote {
  std::optional<std::int64_t> id;  // row id in context_notes; absent until stored
  NoteType note_type = NoteType::general;
  std::string title;
  std::string content;
  std::optional<std::string> summary;  // stored as "" when absent, so it reads back as ""
  std::string author = "agent";
  std::int32_t priority = 5;  // lists put higher values first
  NoteStatus status = NoteStatus::active;
  std::optional<NoteTime> created_at;  // filled by the column default when stored
  std::optional<NoteTime> updated_at;  // likewise; archiving resets it
  std::optional<NoteTime> effective_from;
  std::optional<NoteTime> effective_until;
  std::vector<std::string> tags;  // stored as a JSON array of strings
  nlohmann::json structured_data = nlohmann::json::object();
  nlohmann::json metadata = nlohmann::json::object();

  // A note that is not stored yet: author "agent", priority 5, active, no tags, empty objects.
  static ContextNote new_note(NoteType note_type, std::string title, std::string content);

  // Reads one row carrying the fifteen columns under their own names (a table prefix in the query
  // is fine; other columns are ignored), in this order: note_type, tags, structured_data, metadata,
  // id, title, content, summary, author, priority, status, created_at, updated_at, effective_from,
  // effective_until. The first column that cannot be read fails the row. Lenient: an unknown type
  // reads as general, an unknown status as active, tags that are not an array of strings as none
  // (warning "Failed to deserialize tags JSON"), JSON fields that are not JSON as {}.
  static Result<ContextNote> from_row(const db::Row& row);

  bool operator==(const ContextNote&) const = default;
};

// A request to link a new note to a code entity; absent texts are stored as "".
struct EntityLinkSpec {
  std::string entity_type;                 // e.g. "function"
  std::optional<std::string> entity_id{};  // a hyphenated UUID in the index
  std::optional<std::string> entity_name{};
  std::optional<std::string> file_path{};
  std::string link_type = "references";
};

// A request to link a new note to a named concept; absent texts are stored as "".
struct ConceptLinkSpec {
  std::string concept_type;
  std::string concept_name;  // concept searches match on it exactly
  std::optional<std::string> concept_path{};
  std::string link_type = "references";
};

// One hit of a note search.
struct ContextSearchResult {
  ContextNote note;
  nlohmann::json match_details = nlohmann::json::object();  // {} or {"link_type": "..."}
  double score = 0.0;                                       // higher is better; scale per search
  SearchType search_type = SearchType::Keyword;
};

// What narrows a note search; absent fields do not.
struct NoteSearchFilters {
  std::optional<NoteType> note_type{};
  std::optional<NoteStatus> status{};
  std::optional<std::int32_t> min_priority{};
};

// The counts pruning decisions rest on, for a maximum age of `max_age_days`.
struct PruneStatistics {
  std::uint64_t total_notes = 0;
  std::uint64_t active_notes = 0;
  std::uint64_t archived_notes = 0;
  std::uint64_t superseded_notes = 0;
  std::uint64_t old_active_notes = 0;    // active, updated before the stale cut-off
  std::uint64_t old_archived_notes = 0;  // archived, updated before the deletion cut-off
  std::uint32_t max_age_days = 0;

  bool operator==(const PruneStatistics&) const = default;
};

}  // namespace larkspindle::context_graph
