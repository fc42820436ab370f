#include "archive/dos_time.h"

#include <algorithm>
#include <ctime>

namespace dorvane::archive {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The step between samples of the UTC offset around a day: three hours.
constexpr std::int64_t kOffsetSampleStep = 10800;
constexpr int kDosFirstYear = 1980;

bool valid_dos_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  int max = kDays[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) max = 29;
  return day <= max;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Broken-down fields read as if they were UTC.
std::int64_t fields_as_seconds(const std::tm& tm) {
  return days_from_civil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday) * kSecondsPerDay + tm.tm_hour * 3600 +
         tm.tm_min * 60 + tm.tm_sec;
}

// How far local time is ahead of UTC at t, taken from the fields so that zones counting
// leap seconds are measured as they show.
std::optional<long> utc_offset_at(std::time_t t) {
  std::tm lt{};
  if (::localtime_r(&t, &lt) == nullptr) return std::nullopt;
  return static_cast<long>(fields_as_seconds(lt) - t);
}

}  // namespace

LocalTimes::LocalTimes() {
  // One look at the zone for the whole batch; localtime_r keeps to what this found.
  ::tzset();
  const std::time_t now = std::time(nullptr);
  if (auto off = utc_offset_at(now)) m_guess = *off;
}

std::optional<long> LocalTimes::steady_offset(std::int64_t day) {
  if (auto it = m_days.find(day); it != m_days.end()) return it->second;
  // Samples every three hours from a day before to a day after: no zone moves its clocks
  // twice within three hours, so equal samples mean one offset over the whole stretch.
  const std::int64_t start = day * kSecondsPerDay - m_guess;
  std::optional<long> steady = utc_offset_at(start - kSecondsPerDay);
  for (std::int64_t at = start - kSecondsPerDay + kOffsetSampleStep; steady && at <= start + 2 * kSecondsPerDay;
       at += kOffsetSampleStep)
    if (utc_offset_at(at) != steady) steady.reset();
  if (steady) m_guess = *steady;
  m_days.emplace(day, steady);
  return steady;
}

std::int64_t LocalTimes::to_unix(int year, int month, int day, int hour, int minute, int second) {
  const std::int64_t days = days_from_civil(year, month, day);
  const std::int64_t wanted = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  if (auto off = steady_offset(days)) {
    const std::time_t t = wanted - *off;
    std::tm lt{};
    if (::localtime_r(&t, &lt) != nullptr && fields_as_seconds(lt) == wanted) return t;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t dos_time_to_unix(std::uint16_t date, std::uint16_t time, LocalTimes& local) {
  int year = kDosFirstYear + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  int hour = time >> 11, minute = (time >> 5) & 63, twosec = time & 31;
  if (!valid_dos_date(year, month, day) || hour >= 24 || minute >= 60 || twosec > 30) return 0;
  return local.to_unix(year, month, day, hour, minute, std::min(2 * twosec, 58));
}

std::int64_t dos_time_to_unix(std::uint16_t date, std::uint16_t time) {
  LocalTimes local;
  return dos_time_to_unix(date, time, local);
}

}  // namespace dorvane::archive
