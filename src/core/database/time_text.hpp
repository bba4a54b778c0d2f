// The two text forms in which the database layer writes date-times. Both are read back by
// parse_db_timestamp (any separator between date and time), and SQLite's date functions accept
// the relationship form.
#pragma once

#include <cstdint>
#include <string>

#include "core/model/date_time.hpp"

namespace larkspindle::db {

// Files, entities, embedding jobs and the scan manifest: hour without a leading zero, fraction
// trimmed of trailing zeros (one digit at least), offset with seconds:
// "2025-03-07 9:05:03.25 +00:00:00". Such texts do not sort in time order; order by rowid instead.
// With an offset (seconds east of UTC) the fields are the local ones: "2025-03-07 11:05:03.25 +02:00:00".
std::string display_time_text(const model::DateTime& t, std::int32_t offset_seconds = 0);

// relationships.created_at: "2025-03-07 09:05:03.25+00:00".
std::string relationship_time_text(const model::DateTime& t);

}  // namespace larkspindle::db
