// UTC date-times with nanoseconds over the years -9999 to 9999.
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>

namespace larkspindle::model {

// The calendar fields of a date-time, as the entity data JSON writes them (offset always 0).
struct DateTimeFields {
  std::int32_t year = 1970;
  std::uint16_t day_of_year = 1;  // 1 to 366
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;

  bool operator==(const DateTimeFields&) const = default;
};

// An instant in UTC. Seconds are held apart from nanoseconds so that the whole range of four-digit
// years fits, which a nanosecond count in 64 bits does not.
class DateTime {
 public:
  DateTime() = default;  // 1970-01-01T00:00:00Z

  static DateTime now();
  static DateTime from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t);
  // `nanosecond` must be below 1e9.
  static DateTime from_seconds(std::chrono::sys_seconds seconds, std::uint32_t nanosecond);

  std::chrono::sys_seconds seconds() const { return std::chrono::sys_seconds{std::chrono::seconds{seconds_}}; }
  std::uint32_t nanosecond() const { return nanos_; }
  // Exact within about 292 years of 1970.
  std::chrono::sys_time<std::chrono::nanoseconds> to_sys() const;

  DateTimeFields fields() const;
  // The nine integers the JSON forms write: year, day of the year, hour, minute, second,
  // nanosecond, then the offset's hours, minutes and seconds (always 0: the instant is UTC).
  std::array<std::int64_t, 9> json_fields() const;
  // Expects fields that form a valid date and time; nothing is normalised.
  static DateTime from_fields(const DateTimeFields& f);

  auto operator<=>(const DateTime&) const = default;

 private:
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

}  // namespace larkspindle::model
