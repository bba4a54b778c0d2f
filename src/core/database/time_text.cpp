/*
 * Splits an instant into calendar fields in one helper and prints them in two layouts, which
 * differ in the padding of the hour and in how the offset is written. The display form shifts the
 * instant by the offset before splitting it; the relationship form splits it as it is.
 */
#include "core/database/time_text.hpp"

#include <fmt/format.h>

#include <chrono>

namespace larkspindle::db {

namespace {

namespace ch = std::chrono;

struct Parts {
  int year;
  unsigned month;
  unsigned day;
  long hour;
  long minute;
  long second;
  std::string fraction;  // ".25" for 250 ms, ".0" for a whole second
};

Parts parts(const model::DateTime& t) {
  const auto secs = t.seconds();
  // Floors instead of truncating, so that an instant before 1970 keeps a time of day that is not
  // negative: -1 s gives 1969-12-31 and 23:59:59.
  const ch::sys_days day = ch::floor<ch::days>(secs);
  const ch::year_month_day ymd{day};
  const ch::hh_mm_ss<ch::seconds> tod{secs - day};
  // The padding keeps leading zeros significant: 5 ms is "005000000", trimmed to "005".
  auto digits = fmt::format("{:09}", t.nanosecond());
  const auto last = digits.find_last_not_of('0');
  digits.resize(last == std::string::npos ? 1 : last + 1);
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<long>(tod.hours().count()),
          static_cast<long>(tod.minutes().count()),
          static_cast<long>(tod.seconds().count()),
          "." + digits};
}

}  // namespace

std::string display_time_text(const model::DateTime& t, std::int32_t offset_seconds) {
  const auto p = parts(model::DateTime::from_seconds(t.seconds() + ch::seconds(offset_seconds), t.nanosecond()));
  // Widened before the negation because the smallest int32 has no positive int32 counterpart.
  const auto offset =
      static_cast<long>(offset_seconds < 0 ? -static_cast<std::int64_t>(offset_seconds) : offset_seconds);
  // The sign is printed apart from the magnitude: -5400 gives "-01:30:00".
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}{} {}{:02}:{:02}:{:02}", p.year, p.month, p.day, p.hour, p.minute,
                     p.second, p.fraction, offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60,
                     offset % 60);
}

std::string relationship_time_text(const model::DateTime& t) {
  const auto p = parts(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{}+00:00", p.year, p.month, p.day, p.hour, p.minute, p.second,
                     p.fraction);
}

}  // namespace larkspindle::db
