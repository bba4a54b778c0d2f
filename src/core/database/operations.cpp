/*
 * Starts write transactions and turns database rows into model objects. A write start first
 * refuses a damaged or replaced file, then retries only while the lock is held elsewhere. The
 * decoders are strict about columns, ids and entity data, whose errors go back to the caller, and
 * lenient about timestamps, relationship types and metadata, which fall back to a default so that
 * one odd value does not lose the row.
 */
#include "core/database/operations.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "core/database/digit_scan.hpp"
#include "core/log.hpp"

namespace larkspindle::db {

namespace {

const log::Logger logger{"larkspindle_core::database::operations"};

constexpr int kWriteAttempts = 5;
// Multiplied by the attempt number: the four pauses between five attempts are 50, 100, 150 and 200
// ms, 500 ms in all.
constexpr std::chrono::milliseconds kWritePauseStep{50};

// SQLite keeps the primary code in the low byte of an extended one, hence the mask:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY. An error that did not come from
// SQLite is never retried.
bool is_busy_or_locked(const Error& error) {
  const auto* sqlite = error.as_sqlite();
  if (sqlite == nullptr) return false;
  const int primary = sqlite->code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// A strict reader of RFC 3339 date-times that does not look at the date-time separator.
class TimestampReader {
 public:
  explicit TimestampReader(std::string_view text) : scan_(text) {}

  // The instant, or the reason the text is not RFC 3339.
  std::expected<model::DateTime, std::string> read() {
    using namespace std::chrono;
    // The whole text is read for its form first and the date and time ranges are tested at the
    // end, so a text wrong in both ways reports the fault in its form.
    const auto year = scan_.digits(4);
    if (!year || !scan_.literal('-')) return fail();
    const auto month = scan_.digits(2);
    if (!month || !scan_.literal('-')) return fail();
    const auto day = scan_.digits(2);
    if (!day) return fail();
    if (!scan_.next()) return std::unexpected("premature end of input");  // the separator, whatever it is
    const auto hour = scan_.digits(2);
    if (!hour || !scan_.literal(':')) return fail();
    const auto minute = scan_.digits(2);
    if (!minute || !scan_.literal(':')) return fail();
    const auto second = scan_.digits(2);
    if (!second) return fail();
    std::uint32_t nanos = 0;
    if (scan_.literal('.')) {
      const auto fraction = scan_.fraction_nanos();
      if (!fraction) return fail();
      nanos = *fraction;
    }
    // The zone is required: "2024-05-01 10:00:00" ends here with "premature end of input", while
    // the same text with a final Z is accepted.
    const auto zone = scan_.next();
    if (!zone) return std::unexpected("premature end of input");
    int offset_minutes = 0;
    if (*zone == '+' || *zone == '-') {
      const auto oh = scan_.digits(2);
      if (!oh || !scan_.literal(':')) return fail();
      const auto om = scan_.digits(2);
      if (!om) return fail();
      if (*oh > 23 || *om > 59) return std::unexpected("input is out of range");
      // The sign covers hours and minutes together: "+02:30" gives 150 and "-02:30" gives -150.
      // The offset is subtracted on return, so 12:00+02:30 becomes 09:30 UTC.
      offset_minutes = (*zone == '-' ? -1 : 1) * (*oh * 60 + *om);
    } else if (*zone != 'Z' && *zone != 'z') {
      return std::unexpected("input contains invalid characters");
    }
    if (!scan_.at_end()) return std::unexpected("trailing input");

    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // date.ok() knows the length of each month, so February 30 is refused here. Second 60 passes
    // for any minute, not just those that had a leap second.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::unexpected("input is out of range");
    // A leap second reads as the last second of its minute.
    const auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(std::min(*second, 59));
    return model::DateTime::from_seconds(local - minutes(offset_minutes), nanos);
  }

 private:
  // Words the reason by where the scan stopped: at the end the text was too short, anywhere else a
  // character did not fit.
  std::unexpected<std::string> fail() const {
    return std::unexpected(std::string(scan_.at_end() ? "premature end of input" : "input contains invalid characters"));
  }

  DigitScanner scan_;
};

// The binding's error for a row that cannot be decoded.
Error undecodable(std::string text) { return Error(binding_error::invalid_parameter_name(text)); }

// `what` names the column in the message, so a bad row tells which of its three ids is malformed.
Result<model::Uuid> read_uuid(const std::string& text, std::string_view what) {
  if (auto id = model::parse_uuid(text)) return *id;
  return std::unexpected(undecodable(fmt::format(" malformed {}: invalid UUID: {}", what, debug_quote(text))));
}

}  // namespace

Result<bool> table_exists(Connection& conn, std::string_view name) {
  const auto count = LS_TRY(
      conn.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", name));
  return count > 0;
}

Result<Transaction> begin_write_transaction(Connection& conn) {
  // Writing on would spread the damage, and the way out starts from a fresh file anyway.
  if (auto damage = conn.damage_seen()) return std::unexpected(Error(SqliteError{SQLITE_CORRUPT, std::move(*damage)}));
  // What is written to a file no path names any more is lost, though it commits.
  if (!conn.file_at_path()) {
    return std::unexpected(Error(SqliteError{
        SQLITE_READONLY_DBMOVED,
        fmt::format("the database {} was removed or replaced by another process: nothing more is written to the "
                    "file opened before",
                    sqlite3_db_filename(conn.handle(), "main"))}));
  }
  // The loop has no condition because attempt 5 returns whatever it got, success or error; no
  // pause follows it.
  for (int attempt = 1;; ++attempt) {
    auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (tx || attempt == kWriteAttempts || !is_busy_or_locked(tx.error())) return tx;
    logger()->debug("write lock busy (attempt {}/{}); retrying", attempt, kWriteAttempts);
    std::this_thread::sleep_for(kWritePauseStep * attempt);
  }
}

model::DateTime parse_db_timestamp(std::string_view text) {
  auto parsed = TimestampReader(text).read();
  if (parsed) return *parsed;
  logger()->warn("non-RFC3339 timestamp {} ({}); using epoch (re-scan to fix)", debug_quote(text), parsed.error());
  return model::DateTime{};
}

model::RelationshipType parse_relationship_type(std::string_view text) {
  return model::parse_relationship_type(text).value_or(model::RelationshipType::RelatedTo);
}

Result<model::Entity> row_to_entity(const Row& row) {
  const auto type = LS_TRY(row.get<std::string>("type"));
  const auto data = LS_TRY(row.get<std::string>("data"));
  auto entity = model::data_to_entity(type, data);
  // The model's error is rewrapped as a binding error, so callers see one kind of error for a row
  // that cannot be decoded.
  if (!entity) return std::unexpected(undecodable(entity.error().message()));
  return std::move(*entity);
}

Result<model::Relationship> row_to_relationship(const Row& row) {
  // All six columns are fetched before any is converted, so a column error is reported ahead of a
  // malformed id.
  const auto id = LS_TRY(row.get<std::string>("id"));
  const auto source_id = LS_TRY(row.get<std::string>("source_id"));
  const auto target_id = LS_TRY(row.get<std::string>("target_id"));
  const auto type = LS_TRY(row.get<std::string>("relationship_type"));
  const auto metadata = LS_TRY(row.get<std::optional<std::string>>("metadata"));
  const auto created_at = LS_TRY(row.get<std::string>("created_at"));

  model::Relationship rel;
  rel.relationship_type = parse_relationship_type(type);
  rel.created_at = parse_db_timestamp(created_at);
  rel.id = LS_TRY(read_uuid(id, "relationship id"));
  rel.source_id = LS_TRY(read_uuid(source_id, "source_id"));
  rel.target_id = LS_TRY(read_uuid(target_id, "target_id"));
  if (metadata) {
    // With exceptions off, bad JSON comes back as a discarded value, and the relationship keeps
    // its default metadata.
    auto value = nlohmann::json::parse(*metadata, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) rel.metadata = std::move(value);
  }
  return rel;
}

}  // namespace larkspindle::db
