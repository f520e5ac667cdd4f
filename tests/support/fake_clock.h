// Test support: a clock that tells the time it is set to, and waits that
// take no time, put under the whole program through the file-system seam.
// Tests count the waits instead of sitting through them, and name "today"
// instead of racing midnight.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "host/fs.h"

namespace quentox::testing {

// A local date and time as the clock reads it.
inline host::ClockReading Reading(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  return host::ClockReading{static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                            static_cast<uint16_t>(hour), static_cast<uint16_t>(minute),
                            static_cast<uint16_t>(second)};
}

// Seconds of a reading counted on the calendar alone (no time zone): the
// arithmetic the clock below moves by.
inline int64_t CalendarSeconds(const host::ClockReading& r) {
  std::tm tm{};
  tm.tm_year = r.year - 1900;
  tm.tm_mon = r.month - 1;
  tm.tm_mday = r.day;
  tm.tm_hour = r.hour;
  tm.tm_min = r.minute;
  tm.tm_sec = r.second;
  return static_cast<int64_t>(timegm(&tm));
}

inline host::ClockReading FromCalendarSeconds(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return Reading(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// "MM-DD-YY" of the day `offset` days from `today`.
inline std::string DateTextFrom(const host::ClockReading& today, int offset) {
  host::ClockReading d = FromCalendarSeconds(CalendarSeconds(today) + int64_t{offset} * 86400);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", d.month, d.day, d.year % 100);
  return buf;
}

// The same day as seconds since 1970 of the local clock, as a JAM header
// stores DateWritten (noon, away from any edge of the day).
inline uint32_t UnixDayFrom(const host::ClockReading& today, int offset) {
  host::ClockReading noon = today;
  noon.hour = 12;
  noon.minute = 0;
  noon.second = 0;
  return static_cast<uint32_t>(CalendarSeconds(noon) + int64_t{offset} * 86400);
}

// Tells `now`; a wait moves it on by the time waited and returns at once.
class FakeClockFs : public host::FileSystemWrapper {
 public:
  explicit FakeClockFs(host::ClockReading now, host::FileSystem& target = host::PosixFs())
      : FileSystemWrapper(target), now_(CalendarSeconds(now)) {}

  host::ClockReading Now() override { return FromCalendarSeconds(now_ + slept_ms_ / 1000); }
  void Sleep(unsigned ms) override {
    ++sleeps_;
    slept_ms_ += ms;
  }

  void Set(host::ClockReading now) {
    now_ = CalendarSeconds(now);
    slept_ms_ = 0;
  }
  int sleeps() const { return sleeps_; }
  int64_t slept_ms() const { return slept_ms_; }

 private:
  int64_t now_;
  int sleeps_ = 0;
  int64_t slept_ms_ = 0;
};

// Puts a fake clock under everything for the scope.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(host::ClockReading now) : clock_(now), use_(clock_) {}
  FakeClockFs& clock() { return clock_; }

 private:
  FakeClockFs clock_;
  host::ScopedFileSystem use_;
};

}  // namespace quentox::testing
