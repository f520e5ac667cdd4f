// Streaming through files of any size in memory of a fixed size: positioned
// reads of a byte range, and a writer that fills a file front to back
// through one buffer, so that a copy of a base costs one system call per
// buffer rather than one per record, and never holds more than the buffer.
//
// The files are FileObj opened with records of 1 byte; positions and counts
// here are bytes. Codes are those of the shared file layer (0 success, 100
// a read that found fewer bytes than it needed, 101 a short write, or the
// DOS code of the failing step).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/shfile.h"

namespace quentox {

// Reads up to n bytes at byte position `pos`; *got is how many there were
// (fewer at the end of the file). Success or the failing step's result.
host::Status ReadBytesAt(FileObj& f, int64_t pos, void* buf, size_t n, size_t* got);
// Reads exactly n bytes at `pos`: 100 when the file ends first.
host::Status ReadExactlyAt(FileObj& f, int64_t pos, void* buf, size_t n);
// Writes n bytes at `pos`: 101 when not all of them were written.
host::Status WriteBytesAt(FileObj& f, int64_t pos, const void* buf, size_t n);

// Opens an existing file with records of 1 byte under the DOS open mode
// `mode` (the object's Mode); 0 or the code.
host::Status OpenBytes(host::Host& host, FileObj& f, std::string_view name, uint8_t mode);
// Opens a file of this program's own for reading (ResetOwnFile), records of
// 1 byte.
host::Status OpenOwnBytes(host::Host& host, FileObj& f, std::string_view name);
// Creates the file (or truncates an existing one), records of 1 byte.
host::Status CreateBytes(host::Host& host, FileObj& f, std::string_view name);
// Makes a file of this program's own (RewriteOwnFile), records of 1 byte.
host::Status CreateOwnBytes(host::Host& host, FileObj& f, std::string_view name, std::string_view like = {});

// Reads a file through one window that moves as the reads go: a walk over
// its records, front to back, costs one system call per window.
class WindowReader {
 public:
  static constexpr size_t kWindowSize = 64 * 1024;

  // Not owned; it must stay open.
  explicit WindowReader(FileObj& f) : f_(f) {}

  // The n bytes at `pos`, valid until the next call; null when the file
  // ends before them, or the read failed (then code() says why).
  const uint8_t* At(int64_t pos, size_t n) {
    // Inline: a walk asks for a few bytes many times per window.
    if (pos >= start_ && pos + static_cast<int64_t>(n) <= start_ + static_cast<int64_t>(len_))
      return buf_.data() + (pos - start_);
    return Load(pos, n);
  }
  uint16_t code() const { return status_.code(); }
  // The failed read with the host's account of it.
  const host::Status& status() const { return status_; }

 private:
  const uint8_t* Load(int64_t pos, size_t n);

  FileObj& f_;
  std::vector<uint8_t> buf_;
  int64_t start_ = 0;
  size_t len_ = 0;
  host::Status status_;
};

class SequentialWriter {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  // Writes `f` from byte `start` on. Not owned; it must stay open.
  explicit SequentialWriter(FileObj& f, int64_t start = 0);

  // Each returns false once a step has failed (code() says which); from
  // then on nothing more is written.
  bool Write(std::span<const uint8_t> bytes);
  // Copies `len` bytes of `from` at `pos` behind what was written so far,
  // through a buffer of its own; 100 when `from` ends before them.
  bool CopyFrom(FileObj& from, int64_t pos, int64_t len);
  // Writes what the buffer holds.
  bool Flush();

  // Where the next byte goes: the bytes written so far, buffered or not.
  int64_t position() const { return flushed_ + static_cast<int64_t>(buffer_.size()); }
  // The first bytes written (up to kHeadKept of them), kept for whoever
  // vouches for the file's content without reading it back.
  static constexpr size_t kHeadKept = 1024;
  const std::vector<uint8_t>& head() const { return head_; }
  uint16_t code() const { return status_.code(); }
  // The failed step with the host's account of it.
  const host::Status& status() const { return status_; }

 private:
  FileObj& f_;
  int64_t flushed_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> copy_;
  std::vector<uint8_t> head_;
  host::Status status_;
};

}  // namespace quentox
