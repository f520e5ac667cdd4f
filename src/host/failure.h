// Why the last file operation failed, in the sysop's terms.
//
// The codes that travel up through the file layer say only that something
// failed (2, 3, 5...). A failing host call also notes here what it was
// doing, on which DOS path, which host path that became and the operating
// system's own words, so that a line that says "Cannot open" can be
// followed by one that says why. The first failure noted since the last
// ClearFailure is kept: the later ones are usually its consequences (a
// create that fails because the directory could not be made).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quentox::host {

struct Failure {
  std::string what;       // "open", "create", "make directory", "size check", ...
  std::string dos_path;   // the path as the caller named it
  std::string host_path;  // what it became on this host; empty when it did not map
  uint16_t code = 0;      // the DOS (or back-end) code it gave
  std::string words;      // the operating system's words for the error
  std::string hint;       // what the sysop can do about it, or empty
};

// The note of one host: the first failure since it was last cleared.
class FailureNote {
 public:
  // Keeps `f` unless a failure was noted since the last Clear.
  void Note(Failure f) {
    if (!noted_) noted_ = std::move(f);
  }
  void Clear() { noted_.reset(); }
  const std::optional<Failure>& First() const { return noted_; }

 private:
  std::optional<Failure> noted_;
};

// What the sysop can do about an errno value, or "" where nothing helps.
const char* HintForErrno(int err);

// "open C:\RA\JAM\GENERAL.JHR (/srv/bbs/RA/JAM/GENERAL.JHR): Permission
// denied; check the permissions" -- one line, no line feed.
std::string FailureText(const Failure& f);

}  // namespace quentox::host
