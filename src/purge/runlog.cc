/*
 * Builds dated log lines and hands them to the host's output sink. Begin and Write take the time
 * from the host clock, and both end in Append, which alone writes and handles a failed write. The
 * line builders keep no state.
 */
#include "purge/runlog.h"

#include "host/sink.h"
#include "purge/options.h"
#include "purge/text.h"

namespace quentox {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string TwoDigits(unsigned v) {
  std::string s = std::to_string(v % 100);
  return s.size() < 2 ? "0" + s : s;
}

const char* MonthName(unsigned month) { return month >= 1 && month <= 12 ? kMonths[month - 1] : "???"; }

// 0 for Sunday, in the Gregorian calendar.
unsigned Weekday(unsigned y, unsigned m, unsigned d) {
  static constexpr unsigned kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 1 || m > 12) return 0;
  // January and February count with the previous year, so a leap day shifts only the dates after
  // it.
  if (m < 3) y -= 1;
  // For 22 Dec 2024: 2024 + 506 - 20 + 5 + 4 + 22 = 2541 = 7 * 363, remainder 0, Sunday.
  return (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
}

}  // namespace

std::string LogSessionLine(const host::ClockReading& t) {
  return std::string("----------  ") + kWeekdays[Weekday(t.year, t.month, t.day)] + " " + TwoDigits(t.day) +
         " " + MonthName(t.month) + " " + std::to_string(t.year) + ", QUENTOX " + kProgramVersion + "\n";
}

std::string LogLine(char status, const host::ClockReading& t, std::string_view text) {
  return std::string(1, status) + " " + TwoDigits(t.day) + " " + MonthName(t.month) + " " + TwoDigits(t.hour) +
         ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second) + " " + kLogTag + "  " + Printable(text) + "\n";
}

RunLog::RunLog(host::Host& host, std::string path) : host_(host), path_(std::move(path)) {}

RunLog::~RunLog() { host_.Output().CloseLog(); }

void RunLog::Begin(std::string_view text) {
  // One reading dates both lines, so they cannot disagree across midnight.
  host::ClockReading now = host_.Now();
  Append(LogSessionLine(now) + LogLine(kLogDone, now, text));
}

void RunLog::Write(char status, std::string_view text) { Append(LogLine(status, host_.Now(), text)); }

void RunLog::Append(const std::string& line) {
  std::string why;
  // Log runs before failed_ is tested, so later lines are still tried after a failure; the flag
  // only silences repeated complaints.
  if (host_.Output().Log(line, &why) || failed_) return;
  failed_ = true;
  host_.Output().Err("quentox: cannot write to the log " + Printable(path_) + ": " + why + "\n");
}

}  // namespace quentox
