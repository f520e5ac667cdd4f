// Why a file operation failed, in the sysop's terms.
//
// A code says only that something failed (2, 3, 5...). The account of a
// failing host call says what it was doing, on which DOS path, which host
// path that became and the operating system's own words, so that a line
// that says "Cannot open" can be followed by one that says why; it travels
// with the code in a Status (host/status.h).
#pragma once

#include <cstdint>
#include <string>

namespace quentox::host {

struct Failure {
  std::string what;       // "open", "create", "make directory", "size check", ...
  std::string dos_path;   // the path as the caller named it
  std::string host_path;  // what it became on this host; empty when it did not map
  uint16_t code = 0;      // the DOS (or back-end) code it gave
  std::string words;      // the operating system's words for the error
  std::string hint;       // what the sysop can do about it, or empty
};

// What the sysop can do about an errno value, or "" where nothing helps.
const char* HintForErrno(int err);

// "open C:\RA\JAM\GENERAL.JHR (/srv/bbs/RA/JAM/GENERAL.JHR): Permission
// denied; check the permissions" -- one line, no line feed.
std::string FailureText(const Failure& f);

}  // namespace quentox::host
