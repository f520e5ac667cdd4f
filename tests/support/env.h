// Test support: environment variables set for one test and restored after
// it, and standard error or output captured while a block of code runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/tempdir.h"

namespace quentox::testing {

// Sets (or, with nullopt, unsets) a variable; the destructor puts back what
// was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // "" unsets, which for Windows is what an empty value is.
    _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

// Sends a file descriptor (with the C stream over it) to a temporary file
// until Take() (or destruction).
class FdCapture {
 public:
  FdCapture(int fd, std::FILE* stream) : fd_(fd), stream_(stream), file_(dir_ / "captured") {
    std::fflush(stream_);
    saved_ = dup(fd_);
    int to = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(to, fd_);
    close(to);
  }
  ~FdCapture() { Restore(); }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Ends the capture and returns what was written.
  std::string Take() {
    Restore();
    std::vector<uint8_t> bytes = ReadBytes(file_);
    std::string text(bytes.begin(), bytes.end());
#ifdef _WIN32
    // Standard error is a text stream on Windows: its lines end in CR LF.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
#endif
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  std::FILE* stream_;
  TempDir dir_;
  std::string file_;
  int saved_ = -1;
};

// Standard error, and standard output, captured.
class StderrCapture : public FdCapture {
 public:
  StderrCapture() : FdCapture(2, stderr) {}
};
class StdoutCapture : public FdCapture {
 public:
  StdoutCapture() : FdCapture(1, stdout) {}
};

// Number of times `needle` occurs in `text`.
inline int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace quentox::testing
