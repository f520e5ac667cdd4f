/*
 * Sends a host's text to two stdio streams, a console built on demand and an optional log file.
 * The console and the log live in resettable holders, so ending either destroys it.
 */
#include "host/sink.h"

#include "host/ascii.h"

namespace quentox::host {

Sink::Sink() : out_(stdout), err_(stderr), process_(true) {}

Sink::Sink(std::FILE* out, std::FILE* err, bool terminal, bool utf8)
    : out_(out), err_(err), process_(false), terminal_(terminal), utf8_(utf8) {}

Sink::~Sink() { EndReport(); }

Console& Sink::Report() {
  if (!report_) {
    // Built in place: a console is neither copied nor moved.
    report_.reset(process_ ? new Console(Console::ForStdout()) : new Console(out_, terminal_, utf8_));
  }
  return *report_;
}

void Sink::EndReport() { report_.reset(); }

void Sink::Out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out_); }

void Sink::Err(std::string_view text) {
  std::fflush(out_);
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
}

void Sink::Complain(std::string_view text) {
  std::string line = "quentox: " + std::string(text);
  for (char& c : line) {
    if (IsControlByte(c)) c = '?';
  }
  // Added after the loop, which would turn it into "?" too: "a\nb" goes out as one line, "quentox:
  // a?b".
  line += '\n';
  Err(line);
}

bool Sink::OpenLog(const std::string& host_path, std::string* why) {
  // The old log closes before the new one is tried, so a failed open leaves none.
  log_.reset();
  log_ = AppendFile::Open(host_path, why);
  return log_.has_value();
}

bool Sink::Log(std::string_view lines, std::string* why) {
  if (!log_) {
    *why = "no log is open";
    return false;
  }
  return log_->Append(lines, why);
}

void Sink::CloseLog() { log_.reset(); }

}  // namespace quentox::host
