#include "local_time.h"

namespace quorvane {
namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant's
// days_from_civil), with the month normalised first.
int64_t DaysFromCivil(int64_t year, int64_t month0, int64_t day) {
  year += month0 >= 0 ? month0 / 12 : (month0 - 11) / 12;
  month0 = ((month0 % 12) + 12) % 12;
  const int64_t month = month0 + 1;
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The fields as if they were UTC.
int64_t CivilSeconds(const std::tm& fields) {
  const int64_t days = DaysFromCivil(int64_t{fields.tm_year} + 1900,
                                     fields.tm_mon, fields.tm_mday);
  return days * 86400 + int64_t{fields.tm_hour} * 3600 +
         int64_t{fields.tm_min} * 60 + fields.tm_sec;
}

#if !defined(_WIN32)

// The zone's offset east of UTC at noon UTC on the first of the month.
int64_t OffsetEastOn(int year, int month0) {
  std::tm first{};
  first.tm_year = year - 1900;
  first.tm_mon = month0;
  first.tm_mday = 1;
  first.tm_hour = 12;
  const auto instant = static_cast<std::time_t>(CivilSeconds(first));
  std::tm local{};
  if (localtime_r(&instant, &local) == nullptr) {
    return 0;
  }
  return local.tm_gmtoff;
}

#endif

}  // namespace

#if defined(_WIN32)

int64_t StandardWestOfUtc() {
  // _tzset first: in a fresh process nothing has read TZ yet, and the
  // runtime still holds its built-in Pacific offset.
  _tzset();
#if defined(_MSC_VER) || defined(_UCRT)
  // MSVC deprecates the _timezone global (C4996, an error under /WX).
  // Fails only for a null pointer.
  long seconds = 0;
  _get_timezone(&seconds);
  return seconds;
#else
  // mingw-w64's import library for msvcrt.dll has no _get_timezone (its
  // <time.h> declares one all the same: it would not link); the global is
  // the same value.
  return _timezone;
#endif
}

int64_t LocalTimeToEpochSeconds(std::tm* fields) {
  fields->tm_isdst = 0;
  const __time64_t seconds = _mktime64(fields);
  if (seconds != -1) {
    return seconds;
  }
  // _mktime64 refuses dates before 1970 and after 3000 (RFC 5280's "no
  // expiry" is 9999-12-31). There, apply the zone's standard offset to the
  // civil date, as _mktime64 does within its range.
  return CivilSeconds(*fields) + StandardWestOfUtc();
}

#else

int64_t StandardWestOfUtc() {
  // localtime_r need not read TZ again; a host may have changed it.
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  if (localtime_r(&now, &today) == nullptr) {
    return 0;
  }
  const int year = today.tm_year + 1900;
  const int64_t january = OffsetEastOn(year, 0);
  const int64_t july = OffsetEastOn(year, 6);
  return -(january < july ? january : july);
}

// Not mktime with tm_isdst 0: that takes the zone data's standard time,
// which is not the rule above where the data marks winter as
// daylight-saving time (Europe/Dublin).
int64_t LocalTimeToEpochSeconds(std::tm* fields) {
  return CivilSeconds(*fields) + StandardWestOfUtc();
}

#endif

}  // namespace quorvane
