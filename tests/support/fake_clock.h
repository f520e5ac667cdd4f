// Test support: a clock that tells the time it is set to, and waits that
// take no time, put under the whole program through the file-system seam.
// Tests count the waits instead of sitting through them, and name "today"
// instead of racing midnight.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "host/fs.h"
#include "support/host_fs.h"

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
#ifdef _WIN32
  return static_cast<int64_t>(_mkgmtime(&tm));
#else
  return static_cast<int64_t>(timegm(&tm));
#endif
}

inline host::ClockReading FromCalendarSeconds(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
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

// "QUENTOX_TEST_NOW=YYYY-MM-DD HH:MM:SS": the test build's clock set to a
// reading, for the environment of a program test.
inline std::string TestNowVariable(const host::ClockReading& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "QUENTOX_TEST_NOW=%04d-%02d-%02d %02d:%02d:%02d", r.year, r.month, r.day, r.hour,
                r.minute, r.second);
  return buf;
}

// Counts what the lock retry loops do through it: every lock attempt that
// reaches the file system below (and those refused because another process
// holds the range) and every wait. At a chosen wait it can run an action
// (another process lets go there), so that a test decides exactly after how
// many attempts a lock comes free. Waits are passed on.
class RetryCountingFs : public host::FileSystemWrapper {
 public:
  explicit RetryCountingFs(host::FileSystem& target = quentox::testing::HostFs()) : FileSystemWrapper(target) {}

  host::Status Lock(host::Handle h, int64_t start, int64_t len) override {
    ++lock_attempts_;
    host::Status code = target().Lock(h, start, len);
    if (code.code() == 33) ++locks_refused_;
    return code;
  }
  void Sleep(unsigned ms) override {
    Waited(ms);
    target().Sleep(ms);
  }

  // Runs `action` during the n-th wait from now on (counted from 1).
  void AtSleep(int n, std::function<void()> action) {
    at_sleep_ = sleeps_ + n;
    action_ = std::move(action);
  }
  int lock_attempts() const { return lock_attempts_; }
  int locks_refused() const { return locks_refused_; }
  int sleeps() const { return sleeps_; }
  int64_t slept_ms() const { return slept_ms_; }

 protected:
  void Waited(unsigned ms) {
    ++sleeps_;
    slept_ms_ += ms;
    if (sleeps_ == at_sleep_ && action_) {
      std::function<void()> action = std::move(action_);
      action_ = nullptr;
      action();
    }
  }

 private:
  int lock_attempts_ = 0;
  int locks_refused_ = 0;
  int sleeps_ = 0;
  int64_t slept_ms_ = 0;
  int at_sleep_ = 0;
  std::function<void()> action_;
};

// Tells `now`; a wait moves it on by the time waited and returns at once.
class FakeClockFs : public RetryCountingFs {
 public:
  explicit FakeClockFs(host::ClockReading now, host::FileSystem& target = quentox::testing::HostFs())
      : RetryCountingFs(target), now_(CalendarSeconds(now)) {}

  host::ClockReading Now() override { return FromCalendarSeconds(now_ + (slept_ms() - slept_at_set_) / 1000); }
  void Sleep(unsigned ms) override {
    Waited(ms);
    if (real_waits_) target().Sleep(ms);
  }

  // Waits take their real time (the date stays the one set): for tests of
  // two programs that take turns at a lock, where an instant retry period
  // would give up before the other lets go.
  void WaitForReal(bool on) { real_waits_ = on; }

  void Set(host::ClockReading now) {
    now_ = CalendarSeconds(now);
    slept_at_set_ = slept_ms();
  }

  // A directory last changed no later than `ns` (the real clock, since
  // 1970) reads as a run long after that change reads it, its clock tick
  // past: a test of such a run need not sit through the tick.
  void SettledUpTo(int64_t ns) { settled_up_to_ns_ = ns; }
  std::optional<host::DirStamp> Stamp(const std::string& host_dir) override {
    std::optional<host::DirStamp> s = target().Stamp(host_dir);
    const int64_t changed = s ? std::max(s->mtime_ns, s->ctime_ns) : 0;
    if (s && changed <= settled_up_to_ns_) s->read_at_ns = std::max(s->read_at_ns, changed + s->TickNs());
    return s;
  }

 private:
  int64_t now_;
  int64_t slept_at_set_ = 0;
  bool real_waits_ = false;
  int64_t settled_up_to_ns_ = std::numeric_limits<int64_t>::min();
};

// A fake clock and a host over it for the scope.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(host::ClockReading now) : clock_(now), host_(clock_) {}
  FakeClockFs& clock() { return clock_; }
  host::Host& host() { return host_; }

 private:
  FakeClockFs clock_;
  host::Host host_;
};

}  // namespace quentox::testing
