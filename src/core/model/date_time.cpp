#include "core/model/date_time.hpp"

namespace larkspindle::model {

namespace ch = std::chrono;

DateTime DateTime::now() { return from_sys(ch::time_point_cast<ch::nanoseconds>(ch::system_clock::now())); }

DateTime DateTime::from_sys(ch::sys_time<ch::nanoseconds> t) {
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
  const ch::sys_days day = ch::floor<ch::days>(secs);
  const ch::year_month_day ymd{day};
  const ch::hh_mm_ss<ch::seconds> tod{secs - day};
  DateTimeFields f;
  f.year = static_cast<int>(ymd.year());
  f.day_of_year = static_cast<std::uint16_t>((day - ch::sys_days{ymd.year() / ch::January / 1}).count() + 1);
  f.hour = static_cast<std::uint8_t>(tod.hours().count());
  f.minute = static_cast<std::uint8_t>(tod.minutes().count());
  f.second = static_cast<std::uint8_t>(tod.seconds().count());
  f.nanosecond = nanos_;
  return f;
}

std::array<std::int64_t, 9> DateTime::json_fields() const {
  const DateTimeFields f = fields();
  return {f.year, f.day_of_year, f.hour, f.minute, f.second, f.nanosecond, 0, 0, 0};
}

DateTime DateTime::from_fields(const DateTimeFields& f) {
  const ch::sys_days day = ch::sys_days{ch::year{f.year} / ch::January / 1} + ch::days{f.day_of_year - 1};
  return from_seconds(day + ch::hours{f.hour} + ch::minutes{f.minute} + ch::seconds{f.second}, f.nanosecond);
}

}  // namespace larkspindle::model
