// The run's log (--log FILE): dated lines appended to a file, in the form
// the logs of FidoNet-style mail programs share, so that the tools a sysop
// already reads those logs with read this one too:
//
//   ----------  Sun 22 Dec 2024, QUENTOX 1.0
//   + 22 Dec 06:12:03 QTOX  Begin, QUENTOX 1.0; RA C:\RA; purge
//   + 22 Dec 06:12:03 QTOX  General: Purged 5 of 10 (3 by age, 1 received, 1 by count)
//   ! 22 Dec 06:12:03 QTOX  Cannot open Netmail: open C:\RA\JAM\NETMAIL.JHR (...): ...
//
// A run begins with a line of ten dashes, two blanks, the weekday, the date
// with its year and the program's name. Every other line is one event: a
// status character, a blank, the day, the month's three-letter name and the
// time (24 hours), a blank, the program's four-letter tag, two blanks, then
// the text. Status characters: "+" what the run did, "*" a base it created,
// "!" a failure. A line about an area or a base is its name, a colon and
// what the report's line for it says (a purge adds its split by rule); a
// total is the report's total line, with more detail where the log has it;
// no line ends in a full stop but the runtime error's classic one. A
// control byte of the text is written as "?", so that no
// name from a damaged record can break a line.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"

namespace quentox {

inline constexpr char kLogTag[] = "QTOX";
inline constexpr char kLogDone = '+';
inline constexpr char kLogCreated = '*';
inline constexpr char kLogFailed = '!';

// "----------  Sun 22 Dec 2024, QUENTOX 1.0" and a line feed.
std::string LogSessionLine(const host::ClockReading& t);
// "+ 22 Dec 06:12:03 QTOX  text" and a line feed.
std::string LogLine(char status, const host::ClockReading& t, std::string_view text);

class RunLog {
 public:
  // Writes to the log the host's sink has open (host::Sink::OpenLog) and
  // closes it when it goes; `path` only names the file in the complaint
  // when a write fails. Dated by the clock of `host`, which must outlive it.
  RunLog(host::Host& host, std::string path);
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // The session line and the first event, dated now.
  void Begin(std::string_view text);
  // One event, dated now (host::Host::Now).
  void Write(char status, std::string_view text);

 private:
  void Append(const std::string& line);

  host::Host& host_;
  std::string path_;
  // A log that cannot be written to is said once on standard error; the
  // run goes on, as its report does not depend on it.
  bool failed_ = false;
};

}  // namespace quentox
