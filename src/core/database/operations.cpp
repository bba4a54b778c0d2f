#include "core/database/operations.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "core/log.hpp"

namespace larkspindle::db {

namespace {

auto logger() { return log::get("larkspindle_core::database::operations"); }

constexpr int kWriteAttempts = 5;
constexpr std::chrono::milliseconds kWritePauseStep{50};

bool is_busy_or_locked(const Error& error) {
  const auto* sqlite = error.as_sqlite();
  if (sqlite == nullptr) return false;
  const int primary = sqlite->code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// A strict reader of RFC 3339 date-times that does not look at the date-time separator.
class TimestampReader {
 public:
  explicit TimestampReader(std::string_view text) : text_(text) {}

  // The instant, or the reason the text is not RFC 3339.
  std::expected<model::DateTime, std::string> read() {
    using namespace std::chrono;
    const auto year = digits(4);
    if (!year || !literal('-')) return fail();
    const auto month = digits(2);
    if (!month || !literal('-')) return fail();
    const auto day = digits(2);
    if (!day) return fail();
    if (pos_ >= text_.size()) return std::unexpected("premature end of input");
    ++pos_;  // the separator, whatever it is
    const auto hour = digits(2);
    if (!hour || !literal(':')) return fail();
    const auto minute = digits(2);
    if (!minute || !literal(':')) return fail();
    const auto second = digits(2);
    if (!second) return fail();
    std::uint32_t nanos = 0;
    if (literal('.')) {
      int count = 0;
      while (pos_ < text_.size() && is_digit(text_[pos_])) {
        if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
        ++count;
        ++pos_;
      }
      if (count == 0) return fail();
      for (int i = count; i < 9; ++i) nanos *= 10;
    }
    if (pos_ >= text_.size()) return std::unexpected("premature end of input");
    int offset_minutes = 0;
    const char zone = text_[pos_++];
    if (zone == '+' || zone == '-') {
      const auto oh = digits(2);
      if (!oh || !literal(':')) return fail();
      const auto om = digits(2);
      if (!om) return fail();
      if (*oh > 23 || *om > 59) return std::unexpected("input is out of range");
      offset_minutes = (zone == '-' ? -1 : 1) * (*oh * 60 + *om);
    } else if (zone != 'Z' && zone != 'z') {
      return std::unexpected("input contains invalid characters");
    }
    if (pos_ != text_.size()) return std::unexpected("trailing input");

    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::unexpected("input is out of range");
    // A leap second reads as the last second of its minute.
    const auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(std::min(*second, 59));
    return model::DateTime::from_seconds(local - minutes(offset_minutes), nanos);
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  std::optional<int> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::nullopt;
      value = value * 10 + (text_[pos_] - '0');
    }
    return value;
  }
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::unexpected<std::string> fail() const {
    return std::unexpected(
        std::string(pos_ >= text_.size() ? "premature end of input" : "input contains invalid characters"));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The binding's error for a row that cannot be decoded.
Error undecodable(std::string text) { return Error(binding_error::invalid_parameter_name(text)); }

Result<model::Uuid> read_uuid(const std::string& text, std::string_view what) {
  if (auto id = model::parse_uuid(text)) return *id;
  return std::unexpected(undecodable(fmt::format(" malformed {}: invalid UUID: {}", what, debug_quote(text))));
}

}  // namespace

Result<Transaction> begin_write_transaction(Connection& conn) {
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
  if (!entity) return std::unexpected(undecodable(entity.error().message()));
  return std::move(*entity);
}

Result<model::Relationship> row_to_relationship(const Row& row) {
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
    auto value = nlohmann::json::parse(*metadata, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) rel.metadata = std::move(value);
  }
  return rel;
}

}  // namespace larkspindle::db
