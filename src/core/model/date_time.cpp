/*
 * Holds an instant as whole UTC seconds plus nanoseconds and converts it to and from system time,
 * calendar fields and a JSON array of nine integers. The array runs year, day of year, hour,
 * minute, second, nanosecond, then the UTC offset in hours, minutes and seconds. from_fields() and
 * from_seconds() store what they are given unchecked, so read_date_time() validates the parsed
 * values before calling them.
 */
#include "core/model/date_time.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/model/json_text.hpp"

namespace larkspindle::model {

namespace ch = std::chrono;

DateTime DateTime::now() { return from_sys(ch::time_point_cast<ch::nanoseconds>(ch::system_clock::now())); }

DateTime DateTime::from_sys(ch::sys_time<ch::nanoseconds> t) {
  // Flooring, unlike truncation, keeps the nanoseconds non-negative before 1970: half a second
  // before the epoch becomes second -1 plus 500,000,000 ns.
  const auto secs = ch::floor<ch::seconds>(t);
  return from_seconds(secs, static_cast<std::uint32_t>((t - secs).count()));
}

DateTime DateTime::from_seconds(ch::sys_seconds secs, std::uint32_t nanosecond) {
  DateTime d;
  d.seconds_ = secs.time_since_epoch().count();
  d.nanos_ = nanosecond;
  return d;
}

ch::sys_time<ch::nanoseconds> DateTime::to_sys() const {
  return ch::sys_time<ch::nanoseconds>{ch::duration_cast<ch::nanoseconds>(ch::seconds{seconds_}) +
                                       ch::nanoseconds{nanos_}};
}

DateTimeFields DateTime::fields() const {
  const ch::sys_seconds secs = seconds();
  // Flooring also matters here: second -1 belongs to day -1, which leaves a time of day of
  // 23:59:59 rather than a negative one.
  const ch::sys_days day = ch::floor<ch::days>(secs);
  const ch::year_month_day ymd{day};
  const ch::hh_mm_ss<ch::seconds> tod{secs - day};
  DateTimeFields f;
  f.year = static_cast<int>(ymd.year());
  // Days count from 1, so 1 February, 31 days after 1 January, is day 32.
  f.day_of_year = static_cast<std::uint16_t>((day - ch::sys_days{ymd.year() / ch::January / 1}).count() + 1);
  f.hour = static_cast<std::uint8_t>(tod.hours().count());
  f.minute = static_cast<std::uint8_t>(tod.minutes().count());
  f.second = static_cast<std::uint8_t>(tod.seconds().count());
  f.nanosecond = nanos_;
  return f;
}

std::array<std::int64_t, 9> DateTime::json_fields() const {
  const DateTimeFields f = fields();
  // The offset is written as zeros because the fields are already in UTC.
  return {f.year, f.day_of_year, f.hour, f.minute, f.second, f.nanosecond, 0, 0, 0};
}

DateTime DateTime::from_fields(const DateTimeFields& f) {
  // Day 60 adds 59 days to 1 January: 29 February in a leap year, 1 March otherwise. A day past
  // the year's end would roll into the next year.
  const ch::sys_days day = ch::sys_days{ch::year{f.year} / ch::January / 1} + ch::days{f.day_of_year - 1};
  return from_seconds(day + ch::hours{f.hour} + ch::minutes{f.minute} + ch::seconds{f.second}, f.nanosecond);
}

Result<DateTime> json_text::read_date_time(json_text::Reader& in, int depth) {
  constexpr std::string_view expected = "a date-time array of 9 integers";
  if (in.peek() != '[' || in.at_end()) return std::unexpected(in.invalid_type(expected));
  if (depth >= json_text::Reader::max_depth) return std::unexpected(in.depth_exceeded());
  in.advance();
  struct Part {
    std::int64_t min;
    std::int64_t max;
    std::string_view type;
  };
  // These are the limits of each element's integer type, enforced while reading; the narrower
  // calendar limits are checked once all nine values are in.
  static constexpr std::array<Part, 9> parts{{{INT32_MIN, INT32_MAX, "i32"},
                                              {0, UINT16_MAX, "u16"},
                                              {0, UINT8_MAX, "u8"},
                                              {0, UINT8_MAX, "u8"},
                                              {0, UINT8_MAX, "u8"},
                                              {0, UINT32_MAX, "u32"},
                                              {INT8_MIN, INT8_MAX, "i8"},
                                              {INT8_MIN, INT8_MAX, "i8"},
                                              {INT8_MIN, INT8_MAX, "i8"}}};
  std::array<std::int64_t, 9> v{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // No separator precedes the first element, so it needs the empty-array test instead. An array
    // that ends early reports how many elements it had: after three, the error says "invalid
    // length 3".
    const bool more = i == 0 ? !in.empty_container(']') : LS_TRY(in.next_item(']'));
    if (!more) return std::unexpected(in.error(fmt::format("invalid length {}, expected {}", i, expected)));
    v[i] = LS_TRY(in.signed_integer(parts[i].min, parts[i].max, parts[i].type));
  }
  if (LS_TRY(in.next_item(']')))
    return std::unexpected(in.error(fmt::format("invalid length: more than 9 elements, expected {}", expected)));

  const auto invalid = [&](std::string_view what) {
    return std::unexpected(in.error(fmt::format("invalid value: {}, expected a valid date-time", what)));
  };
  const auto year = static_cast<std::int32_t>(v[0]);
  // This precedes the leap-year test because std::chrono::year holds only -32767 to 32767, less
  // than the i32 accepted above.
  if (year < -9999 || year > 9999) return invalid(fmt::format("year {} out of range", year));
  const bool leap = std::chrono::year{year}.is_leap();
  if (v[1] < 1 || v[1] > (leap ? 366 : 365)) return invalid(fmt::format("day {} of year {}", v[1], year));
  // Upper bounds suffice, as the table already excludes negatives. A leap second written as 60 is
  // refused.
  if (v[2] > 23 || v[3] > 59 || v[4] > 59) return invalid("time of day");
  if (v[5] > 999'999'999) return invalid("nanosecond");
  const std::int64_t oh = v[6], om = v[7], os = v[8];
  // Zero goes with either sign: -5, -30, 0 is accepted, while 5, -30, 0 is not.
  const bool same_sign = (oh >= 0 && om >= 0 && os >= 0) || (oh <= 0 && om <= 0 && os <= 0);
  if (oh < -25 || oh > 25 || om < -59 || om > 59 || os < -59 || os > 59 || !same_sign) return invalid("UTC offset");
  // The range checks above ensure these casts lose nothing. The offset is then subtracted: 01:00
  // local at +2 hours is 23:00 UTC on the previous day.
  const DateTime local = DateTime::from_fields({year, static_cast<std::uint16_t>(v[1]), static_cast<std::uint8_t>(v[2]),
                                                static_cast<std::uint8_t>(v[3]), static_cast<std::uint8_t>(v[4]),
                                                static_cast<std::uint32_t>(v[5])});
  // The fields are local to the offset; the instant is held in UTC.
  return DateTime::from_seconds(local.seconds() - std::chrono::seconds{oh * 3600 + om * 60 + os}, local.nanosecond());
}

}  // namespace larkspindle::model
