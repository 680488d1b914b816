#ifndef QUORVANE_WINDOWS_LOCAL_TIME_H_
#define QUORVANE_WINDOWS_LOCAL_TIME_H_

#include <cstdint>
#include <ctime>

namespace quorvane {

// The platform seam for one conversion: broken-down local standard time to
// seconds since the epoch, in 64 bits (tm_isdst is not read: the fields
// are always standard time). Fields out of range are normalised as mktime
// does. Every date from year 0 to 9999 converts, before 1970 to a negative
// count: the same number on every platform.
int64_t LocalTimeToEpochSeconds(std::tm* fields);

// Seconds west of UTC of this process's zone's standard time, the offset
// that LocalTimeToEpochSeconds applies. One rule on every platform, the
// one applications undo: standard time is the smaller of the zone's
// offsets east of UTC on 1 January and 1 July of the current year, in
// either hemisphere. Windows' zones hold that offset as their bias; Unix
// zone data may not: Europe/Dublin marks its winter (GMT) as the
// daylight-saving part of the year and its summer (IST, one hour east) as
// standard, so mktime's "standard time" there is an hour east of Windows'.
int64_t StandardWestOfUtc();

}  // namespace quorvane

#endif  // QUORVANE_WINDOWS_LOCAL_TIME_H_
