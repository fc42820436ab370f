#pragma once
// Zip members carry their modification time as a DOS date and time: local time of the
// machine that made the archive, in two-second steps, from 1980. These turn it into
// seconds since 1970 the way mktime would, but fast enough for listings of many thousand
// members.
//
// A LocalTimes belongs to one thread at a time; dos_time_to_unix without one is
// thread-safe. No failure is reported: an invalid date or time gives 0.
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace dorvane::archive {

// Local broken-down times to seconds since 1970, as mktime gives them with the daylight
// saving flag -1. mktime looks at the zone anew on every call (without TZ set, a stat of
// /etc/localtime each time), which dominated listing large archives; this looks once when
// made and then answers from localtime_r, handing to mktime itself only the days near a
// change of UTC offset, where a local time may occur twice or not at all. Use one per
// batch of conversions, on one thread.
class LocalTimes {
 public:
  LocalTimes();
  std::int64_t to_unix(int year, int month, int day, int hour, int minute, int second);

 private:
  // The UTC offset in force through the whole day (days since 1970 of the local date) and
  // the day before and after it; none when it changes there.
  std::optional<long> steady_offset(std::int64_t day);
  long m_guess = 0;
  std::unordered_map<std::int64_t, std::optional<long>> m_days;
};

// The modification time of a DOS date and time in local time; 0 when they are invalid.
std::int64_t dos_time_to_unix(std::uint16_t date, std::uint16_t time, LocalTimes& local);
std::int64_t dos_time_to_unix(std::uint16_t date, std::uint16_t time);

}  // namespace dorvane::archive
