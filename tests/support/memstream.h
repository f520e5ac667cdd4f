// Test support: a stdio stream whose bytes the test reads back, as
// open_memstream gives one; Windows has no open_memstream, so there it is a
// file in a temporary directory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/tempdir.h"

namespace quentox::testing {

class MemoryStream {
 public:
#ifdef _WIN32
  MemoryStream() : f_(std::fopen((dir_ / "stream").c_str(), "w+b")) {}
#else
  MemoryStream() : f_(open_memstream(&buf_, &len_)) {}
#endif
  ~MemoryStream() {
    if (f_) std::fclose(f_);
    std::free(buf_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() { return f_; }
  // Everything written so far.
  std::string text() {
    std::fflush(f_);
#ifdef _WIN32
    const std::vector<uint8_t> bytes = ReadBytes(dir_ / "stream");
    return std::string(bytes.begin(), bytes.end());
#else
    return std::string(buf_, len_);
#endif
  }

 private:
#ifdef _WIN32
  TempDir dir_;
#endif
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* f_;
};

}  // namespace quentox::testing
