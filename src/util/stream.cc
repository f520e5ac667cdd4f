/*
 * Moves bytes between files and memory on top of the shared file layer, with each step's pending
 * result taken at once and returned as a status. The open and create helpers fix the record size
 * at 1, which the positioned reads and writes rely on, since it makes record numbers byte offsets.
 * The window reader and the buffered writer go through those positioned calls, and the writer
 * keeps its first failure for good.
 */
#include "util/stream.h"

#include <algorithm>

namespace quentox {

namespace {

// One plain step of the file layer, and the result it left; a result that
// an earlier step left untaken is dropped first, so the result is this step's.
template <class Op>
host::Status Step(host::Host& host, Op op) {
  IOResult(host);
  op();
  return TakeIOStatus(host);
}

// An object never bound has no host: 102, as its operations say.
template <class Op>
host::Status Step(FileObj& f, Op op) {
  return f.Host != nullptr ? Step(*f.Host, op) : kErrNoName;
}

}  // namespace

host::Status ReadBytesAt(FileObj& f, int64_t pos, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (host::Status sought = Step(f, [&] { SeekFile(f, pos); }); !sought.ok()) return sought;
  uint32_t read = 0;
  // Counts beyond 32 bits are never asked for: callers read in buffers.
  host::Status result = Step(f, [&] { BlockRead(f, buf, static_cast<uint32_t>(n), &read); });
  *got = read;
  return result;
}

host::Status ReadExactlyAt(FileObj& f, int64_t pos, void* buf, size_t n) {
  size_t got = 0;
  // A short read comes back as success with a smaller count, so the count has to be compared
  // separately.
  if (host::Status result = ReadBytesAt(f, pos, buf, n, &got); !result.ok()) return result;
  return got == n ? 0 : kErrShortRead;
}

host::Status WriteBytesAt(FileObj& f, int64_t pos, const void* buf, size_t n) {
  if (host::Status sought = Step(f, [&] { SeekFile(f, pos); }); !sought.ok()) return sought;
  return Step(f, [&] { BlockWrite(f, buf, static_cast<uint32_t>(n)); });
}

host::Status OpenBytes(host::Host& host, FileObj& f, std::string_view name, uint8_t mode) {
  return Step(host, [&] {
    AssignFile(host, f, name);
    f.Mode = mode;
    ResetFile(f, 1);
  });
}

host::Status OpenOwnBytes(host::Host& host, FileObj& f, std::string_view name) {
  return Step(host, [&] {
    AssignFile(host, f, name);
    ResetOwnFile(f, 1);
  });
}

host::Status CreateBytes(host::Host& host, FileObj& f, std::string_view name) {
  return Step(host, [&] {
    AssignFile(host, f, name);
    RewriteFile(f, 1);
  });
}

host::Status CreateOwnBytes(host::Host& host, FileObj& f, std::string_view name, std::string_view like) {
  return Step(host, [&] {
    AssignFile(host, f, name);
    RewriteOwnFile(f, 1, like);
  });
}

// Refills the window so that it begins at the requested position. With bytes 0 to 65535 held, a
// request for 10 bytes at 65530 misses and reloads from 65530. Resizing may move the buffer, which
// ends the life of pointers handed out earlier.
const uint8_t* WindowReader::Load(int64_t pos, size_t n) {
  if (pos < 0) return nullptr;
  buf_.resize(std::max(kWindowSize, n));
  size_t got = 0;
  status_ = ReadBytesAt(f_, pos, buf_.data(), buf_.size(), &got);
  start_ = pos;
  // A failed read leaves an empty window, so the next request tries the file again.
  len_ = status_.ok() ? got : 0;
  return len_ >= n ? buf_.data() : nullptr;
}

SequentialWriter::SequentialWriter(FileObj& f, int64_t start) : f_(f), flushed_(start) { buffer_.reserve(kBufferSize); }

bool SequentialWriter::Write(std::span<const uint8_t> bytes) {
  if (head_.size() < kHeadKept && status_.ok()) {
    const size_t keep = std::min(kHeadKept - head_.size(), bytes.size());
    head_.insert(head_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  while (status_.ok() && !bytes.empty()) {
    size_t room = kBufferSize - buffer_.size();
    size_t take = std::min(room, bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    // Only a full buffer is written here: 70000 bytes into an empty buffer write 65536 and leave
    // 4464, which reach the file only by a later flush.
    if (buffer_.size() == kBufferSize) Flush();
  }
  return status_.ok();
}

bool SequentialWriter::CopyFrom(FileObj& from, int64_t pos, int64_t len) {
  // Separate from the write buffer, because Write appends to that one while reading from this.
  copy_.resize(kBufferSize);
  while (status_.ok() && len > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(kBufferSize)));
    status_ = ReadExactlyAt(from, pos, copy_.data(), want);
    if (!status_.ok()) break;
    Write(std::span<const uint8_t>(copy_.data(), want));
    pos += static_cast<int64_t>(want);
    len -= static_cast<int64_t>(want);
  }
  return status_.ok();
}

bool SequentialWriter::Flush() {
  if (!status_.ok() || buffer_.empty()) return status_.ok();
  status_ = WriteBytesAt(f_, flushed_, buffer_.data(), buffer_.size());
  if (status_.ok()) flushed_ += static_cast<int64_t>(buffer_.size());
  // Emptied on failure too, so position() then falls back to the end of the last successful flush.
  buffer_.clear();
  return status_.ok();
}

}  // namespace quentox
