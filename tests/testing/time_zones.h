#ifndef QUORVANE_TESTS_TESTING_TIME_ZONES_H_
#define QUORVANE_TESTS_TESTING_TIME_ZONES_H_

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform.h"

namespace quorvane_testing {

// The zones the expiry tests run in: UTC, America/New_York, Asia/Tokyo,
// Central Europe, Asia/Kolkata and (not on Windows) Europe/Dublin. POSIX zones
// with explicit rules: both C runtimes read them alike (a Unix zone name reads
// as UTC on Windows, and as a zone file with its history here).
struct TimeZone {
  const char* tz;
  int64_t standard_west_of_utc;
};
inline constexpr TimeZone kTimeZones[] = {
    {"UTC0", 0},
    {"EST5EDT,M3.2.0,M11.1.0", int64_t{5} * 3600},
    {"JST-9", int64_t{-9} * 3600},
    {"CET-1CEST,M3.5.0,M10.5.0/3", int64_t{-1} * 3600},
    // Asia/Kolkata: an offset that is not whole hours.
    {"IST-5:30", int64_t{-1} * (5 * 3600 + 30 * 60)},
#if !defined(_WIN32)
    // Europe/Dublin as its zone file ends: IST (UTC+1) is the zone's
    // standard time and winter's GMT its daylight-saving time. Standard
    // time is still the smaller offset, GMT, as Windows' GMT Standard Time
    // has it. Windows' C runtime takes a TZ string's first zone as its
    // standard time whatever the rules say, so there the real zone is no
    // TZ string, and this row is Unix's.
    {"IST-1GMT0,M10.5.0,M3.5.0/1", 0},
#endif
};

// Sets TZ for this process, and so for the processes it starts, and makes
// the C runtime read it; puts the old value back at the end.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    old_ = had_ ? old : "";
    SetEnvironment("TZ", zone);
    ReloadTimeZone();
  }
  ~ScopedTimeZone() {
    if (had_) {
      SetEnvironment("TZ", old_);
    } else {
      UnsetEnvironment("TZ");
    }
    ReloadTimeZone();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace quorvane_testing

#endif  // QUORVANE_TESTS_TESTING_TIME_ZONES_H_
