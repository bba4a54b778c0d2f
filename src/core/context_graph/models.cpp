/*
 * Converts context notes between their stored form and their form in memory. Enumerations map to
 * text by position in fixed name arrays. from_row reads a row with helpers of differing
 * strictness: unreadable tags or JSON and unknown type or status names fall back to defaults,
 * whereas a malformed time fails the whole note. A time is parsed by one scanner that the reading
 * functions advance in turn, date, clock, then offset, before assemble builds the instant.
 */
#include "core/context_graph/models.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

#include "core/database/digit_scan.hpp"
#include "core/database/time_text.hpp"
#include "core/log.hpp"

namespace larkspindle::context_graph {

namespace {

const log::Logger logger{"larkspindle_core::context_graph::models"};

// Text forms in the order of the enumerations.
constexpr std::array<std::string_view, 9> kNoteTypeNames = {
    "adr",        "standard", "optimization",     "failure",      "practice",
    "reflection", "general",  "file_description", "modification",
};
constexpr std::array<std::string_view, 3> kNoteStatusNames = {"active", "superseded", "archived"};
constexpr std::array<std::string_view, 3> kSearchTypeNames = {"Keyword", "Semantic", "Hybrid"};

// The index of the match is cast straight to the enumerator, so a name array and its enumeration
// must be changed together, or stored text would change its meaning. The comparison is exact:
// "ADR" does not match "adr".
template <class Enum, std::size_t N>
std::optional<Enum> find_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<Enum>(i);
  return std::nullopt;
}

using TimeResult = std::expected<NoteTime, std::string>;

// Where the scanner stopped decides the message: with nothing left the text was cut short,
// otherwise a character did not fit.
TimeResult malformed(const db::DigitScanner& scan) {
  return std::unexpected(std::string(scan.at_end() ? "premature end of input" : "input contains invalid characters"));
}

// Holds the numbers as read; their ranges are checked only in assemble, so an hour of 25 can get
// this far.
struct Clock {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanos = 0;
};

// "+HH:MM" or "-HH:MM" in seconds east of UTC.
std::expected<std::int32_t, std::string> read_offset(db::DigitScanner& scan) {
  const auto sign = scan.next();
  if (!sign || (*sign != '+' && *sign != '-'))
    return std::unexpected(std::string(sign ? "input contains invalid characters" : "premature end of input"));
  const auto hours = scan.digits(2);
  if (!hours || !scan.literal(':')) return std::unexpected(std::string("input contains invalid characters"));
  const auto minutes = scan.digits(2);
  if (!minutes) return std::unexpected(std::string("input contains invalid characters"));
  // The offset's range is checked here because assemble takes it as given.
  if (*hours > 23 || *minutes > 59) return std::unexpected(std::string("input is out of range"));
  // The sign applies to hours and minutes together: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
  return (*sign == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
}

TimeResult assemble(int year, int month, int day, const Clock& clock, std::int32_t offset_seconds) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses days the month does not have, such as 30 February. A second of 60 is refused as
  // well, so leap seconds are not accepted.
  if (!date.ok() || clock.hour > 23 || clock.minute > 59 || clock.second > 59)
    return std::unexpected(std::string("input is out of range"));
  const auto local = sys_days(date) + hours(clock.hour) + minutes(clock.minute) + seconds(clock.second);
  // Subtracting the offset turns local time into UTC: 10:20:30 at +02:00 is 7200 seconds earlier,
  // 08:20:30. The offset is kept beside the instant because display_note_time needs it.
  return NoteTime{model::DateTime::from_seconds(local - seconds(offset_seconds), clock.nanos), offset_seconds};
}

// "YYYY-MM-DD" and the separator that follows it; false when the text does not start so.
bool read_date(db::DigitScanner& scan, int& year, int& month, int& day, std::string_view separators) {
  const auto y = scan.digits(4);
  if (!y || !scan.literal('-')) return false;
  const auto m = scan.digits(2);
  if (!m || !scan.literal('-')) return false;
  const auto d = scan.digits(2);
  if (!d) return false;
  const auto separator = scan.next();
  if (!separator || separators.find(*separator) == std::string_view::npos) return false;
  // The results are written only after the whole date and its separator have matched, so a false
  // return leaves them unchanged.
  year = *y;
  month = *m;
  day = *d;
  return true;
}

// The time of day: "HH:MM" with optional ":SS" and, after the seconds, an optional ".fraction";
// in the older layout "HH:MM:SS:fraction", all of it required.
std::optional<Clock> read_clock(db::DigitScanner& scan, bool older_layout) {
  Clock clock;
  const auto hour = scan.digits(2);
  if (!hour || !scan.literal(':')) return std::nullopt;
  const auto minute = scan.digits(2);
  if (!minute) return std::nullopt;
  clock.hour = *hour;
  clock.minute = *minute;
  // Outside the older layout a missing colon simply ends the time at the minutes, with seconds at
  // zero; what follows, such as an offset, is left for the caller.
  if (!scan.literal(':')) return older_layout ? std::nullopt : std::optional(clock);
  const auto second = scan.digits(2);
  if (!second) return std::nullopt;
  clock.second = *second;
  // The character before the fraction is what differs between the layouts: "30.123" in one,
  // "30:123" in the older.
  if (!scan.literal(older_layout ? ':' : '.')) return older_layout ? std::nullopt : std::optional(clock);
  const auto nanos = scan.fraction_nanos();
  if (!nanos) return std::nullopt;
  clock.nanos = *nanos;
  return clock;
}

// A note's JSON text column: absent or not JSON gives none.
std::optional<nlohmann::json> parse_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A text column that may also hold NULL; any other storage class counts as unreadable text.
Result<std::optional<std::string>> lenient_text(const db::Row& row, std::string_view column) {
  const auto index = row.column_index(column);
  // A column missing from the row is an error, unlike a NULL or a number in it, which gives no
  // text.
  if (!index) return std::unexpected(Error(db::binding_error::invalid_column_name(column)));
  if (row.column_type(*index) != SQLITE_TEXT) return std::optional<std::string>{};
  return row.get<std::optional<std::string>>(*index);
}

std::vector<std::string> read_tags(const std::optional<std::string>& text) {
  if (const auto value = parse_json(text); value && value->is_array()) {
    std::vector<std::string> tags;
    bool all_strings = true;
    for (const auto& tag : *value) {
      // One element that is not a string discards the whole list: ["a", 1] gives no tags rather
      // than "a" alone.
      if (!tag.is_string()) {
        all_strings = false;
        break;
      }
      tags.push_back(tag.get<std::string>());
    }
    if (all_strings) return tags;
  }
  // A NULL column ends here too and is warned about, whereas a stored "[]" has already returned
  // its empty list.
  logger()->warn("Failed to deserialize tags JSON");
  return {};
}

Result<std::optional<NoteTime>> read_time(const db::Row& row, std::string_view column) {
  const auto text = LS_TRY(row.get<std::optional<std::string>>(column));
  // NULL means the time is not set, which is not an error.
  if (!text) return std::optional<NoteTime>{};
  auto time = parse_note_time(*text);
  // A time that cannot be parsed gets no default: the error names the column, the reason and the
  // quoted text.
  if (!time)
    return std::unexpected(Error(db::binding_error::invalid_parameter_name(
        fmt::format(" malformed {}: {}: {}", column, time.error(), debug_quote(*text)))));
  return std::optional<NoteTime>(*time);
}

}  // namespace

// The enumerator is used as an index without a check, so it must be one of the declared values;
// the same holds for the two lookups below.
std::string_view as_str(NoteType type) { return kNoteTypeNames[static_cast<std::size_t>(type)]; }
std::span<const std::string_view> note_type_names() { return kNoteTypeNames; }
std::string_view as_str(NoteStatus status) { return kNoteStatusNames[static_cast<std::size_t>(status)]; }
std::span<const std::string_view> note_status_names() { return kNoteStatusNames; }
std::string_view debug_name(SearchType type) { return kSearchTypeNames[static_cast<std::size_t>(type)]; }

Result<NoteType> note_type_from_str(std::string_view text) {
  if (auto type = find_name<NoteType>(kNoteTypeNames, text)) return *type;
  return std::unexpected(Error::analysis(fmt::format("Invalid note type: {}", text)));
}

Result<NoteStatus> note_status_from_str(std::string_view text) {
  if (auto status = find_name<NoteStatus>(kNoteStatusNames, text)) return *status;
  return std::unexpected(Error::analysis(fmt::format("Invalid note status: {}", text)));
}

std::expected<NoteTime, std::string> parse_note_time(std::string_view text) {
  // The older layout, "2024-05-01 10:20:30:123 +02:00", is told apart by its 24th character.
  const bool older_layout = text.size() >= 24 && text[23] == ' ';
  db::DigitScanner scan(text);
  int year = 0, month = 0, day = 0;
  if (!read_date(scan, year, month, day, older_layout ? " " : " T")) return malformed(scan);
  const auto clock = read_clock(scan, older_layout);
  if (!clock) return malformed(scan);
  std::int32_t offset = 0;
  // The search starts at index 8 to skip the dashes of the date at indexes 4 and 7; a sign found
  // after them begins an offset.
  if (older_layout || text.find_first_of("+-", 8) != std::string_view::npos) {
    if (older_layout && !scan.literal(' ')) return malformed(scan);
    const auto read = read_offset(scan);
    if (!read) return std::unexpected(read.error());
    offset = *read;
  } else {
    // The "Z" is optional and its absence is not checked: the offset stays 0 either way, so a text
    // that names no zone is read as UTC.
    scan.literal('Z');
  }
  // Without this check a text such as "2024-05-01 10:20:30Zx" would be accepted and its tail
  // ignored.
  if (!scan.at_end()) return std::unexpected(std::string("trailing input"));
  return assemble(year, month, day, *clock, offset);
}

std::string display_note_time(const NoteTime& time) { return db::display_time_text(time.instant, time.offset_seconds); }

ContextNote ContextNote::new_note(NoteType note_type, std::string title, std::string content) {
  ContextNote note;
  note.note_type = note_type;
  note.title = std::move(title);
  note.content = std::move(content);
  return note;
}

Result<ContextNote> ContextNote::from_row(const db::Row& row) {
  ContextNote note;
  // An unknown type name becomes general, so the note stays readable; only a failed read of the
  // column itself fails the note.
  note.note_type = note_type_from_str(LS_TRY(row.get<std::string>("note_type"))).value_or(NoteType::general);
  note.tags = read_tags(LS_TRY(lenient_text(row, "tags")));
  // NULL or unparsable text becomes an empty object. Valid JSON of another kind, such as an array,
  // is kept as it is, so callers cannot count on an object.
  note.structured_data = parse_json(LS_TRY(lenient_text(row, "structured_data"))).value_or(nlohmann::json::object());
  note.metadata = parse_json(LS_TRY(lenient_text(row, "metadata"))).value_or(nlohmann::json::object());
  note.id = LS_TRY(row.get<std::optional<std::int64_t>>("id"));
  note.title = LS_TRY(row.get<std::string>("title"));
  note.content = LS_TRY(row.get<std::string>("content"));
  note.summary = LS_TRY(row.get<std::optional<std::string>>("summary"));
  if (note.summary && note.summary->empty()) note.summary.reset();  // how files written before kept "none"
  note.author = LS_TRY(row.get<std::string>("author"));
  note.priority = LS_TRY(row.get<std::int32_t>("priority"));
  // An unknown status counts as active, by the same rule as the type.
  note.status = note_status_from_str(LS_TRY(row.get<std::string>("status"))).value_or(NoteStatus::active);
  note.created_at = LS_TRY(read_time(row, "created_at"));
  note.updated_at = LS_TRY(read_time(row, "updated_at"));
  note.effective_from = LS_TRY(read_time(row, "effective_from"));
  note.effective_until = LS_TRY(read_time(row, "effective_until"));
  return note;
}

}  // namespace larkspindle::context_graph
