// Where a run's output goes: the report's console on standard output, the
// lines for the sysop on standard error, plain text on either (--help, the
// run-time error's line), and the run's log once the run opens it. Every
// writer goes through one of these, held by the host, so that standard
// output is flushed before each line on standard error (a log of both keeps
// the order) and a test can give a host streams of its own.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/console.h"

namespace quentox::host {

class Sink {
 public:
  // The process's standard output and standard error; the report's console
  // is the one Console::ForStdout builds.
  Sink();
  // Streams of the caller's own (files, memory streams), not owned: the
  // report's console writes to `out`, in the screen form when `terminal`,
  // converting code page 437 to UTF-8 when `utf8`.
  Sink(std::FILE* out, std::FILE* err, bool terminal = false, bool utf8 = false);
  // Ends the report (EndReport).
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // The report's console, made at its first use after the last EndReport.
  Console& Report();
  // Writes out a report line begun and not ended and flushes the report;
  // the next Report() is a console afresh.
  void EndReport();

  // Text on standard output, as it stands.
  void Out(std::string_view text);
  // Text on standard error, as it stands, after what standard output holds.
  void Err(std::string_view text);
  // "quentox: " + text as a line on standard error, after what standard
  // output holds, with every control byte shown as "?".
  void Complain(std::string_view text);

  // Opens the log (a host path) that Log appends to, in place of any open
  // before. False when it cannot be opened, with *why set to the system's
  // words.
  bool OpenLog(const std::string& host_path, std::string* why);
  // Appends finished lines to the log; false when none is open or not all
  // of the text got there, with *why set to the system's words.
  bool Log(std::string_view lines, std::string* why);
  void CloseLog();

 private:
  std::FILE* out_;
  std::FILE* err_;
  // The streams are the process's: the console is ForStdout's.
  bool process_;
  bool terminal_ = false;
  bool utf8_ = false;
  std::unique_ptr<Console> report_;
  std::optional<AppendFile> log_;
};

}  // namespace quentox::host
