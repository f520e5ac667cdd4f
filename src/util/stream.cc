#include "util/stream.h"

#include <algorithm>

namespace quentox {

namespace {

// One plain step of the file layer, and the code it left; a code that an
// earlier step left untaken is dropped first, so the code is this step's.
template <class Op>
uint16_t Step(host::Host& host, Op op) {
  IOResult(host);
  op();
  return IOResult(host);
}

// An object never bound has no host: 102, as its operations say.
template <class Op>
uint16_t Step(FileObj& f, Op op) {
  return f.Host != nullptr ? Step(*f.Host, op) : kErrNoName;
}

}  // namespace

uint16_t ReadBytesAt(FileObj& f, int64_t pos, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (uint16_t code = Step(f, [&] { SeekFile(f, pos); })) return code;
  uint32_t read = 0;
  // Counts beyond 32 bits are never asked for: callers read in buffers.
  uint16_t code = Step(f, [&] { BlockRead(f, buf, static_cast<uint32_t>(n), &read); });
  *got = read;
  return code;
}

uint16_t ReadExactlyAt(FileObj& f, int64_t pos, void* buf, size_t n) {
  size_t got = 0;
  if (uint16_t code = ReadBytesAt(f, pos, buf, n, &got)) return code;
  return got == n ? 0 : kErrShortRead;
}

uint16_t WriteBytesAt(FileObj& f, int64_t pos, const void* buf, size_t n) {
  if (uint16_t code = Step(f, [&] { SeekFile(f, pos); })) return code;
  return Step(f, [&] { BlockWrite(f, buf, static_cast<uint32_t>(n)); });
}

uint16_t OpenBytes(host::Host& host, FileObj& f, std::string_view name, uint8_t mode) {
  return Step(host, [&] {
    AssignFile(host, f, name);
    f.Mode = mode;
    ResetFile(f, 1);
  });
}

uint16_t OpenOwnBytes(host::Host& host, FileObj& f, std::string_view name) {
  return Step(host, [&] {
    AssignFile(host, f, name);
    ResetOwnFile(f, 1);
  });
}

uint16_t CreateBytes(host::Host& host, FileObj& f, std::string_view name) {
  return Step(host, [&] {
    AssignFile(host, f, name);
    RewriteFile(f, 1);
  });
}

uint16_t CreateOwnBytes(host::Host& host, FileObj& f, std::string_view name, std::string_view like) {
  return Step(host, [&] {
    AssignFile(host, f, name);
    RewriteOwnFile(f, 1, like);
  });
}

const uint8_t* WindowReader::Load(int64_t pos, size_t n) {
  if (pos < 0) return nullptr;
  buf_.resize(std::max(kWindowSize, n));
  size_t got = 0;
  code_ = ReadBytesAt(f_, pos, buf_.data(), buf_.size(), &got);
  start_ = pos;
  len_ = code_ == 0 ? got : 0;
  return len_ >= n ? buf_.data() : nullptr;
}

SequentialWriter::SequentialWriter(FileObj& f, int64_t start) : f_(f), flushed_(start) { buffer_.reserve(kBufferSize); }

bool SequentialWriter::Write(std::span<const uint8_t> bytes) {
  if (head_.size() < kHeadKept && code_ == 0) {
    const size_t keep = std::min(kHeadKept - head_.size(), bytes.size());
    head_.insert(head_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  while (code_ == 0 && !bytes.empty()) {
    size_t room = kBufferSize - buffer_.size();
    size_t take = std::min(room, bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (buffer_.size() == kBufferSize) Flush();
  }
  return code_ == 0;
}

bool SequentialWriter::CopyFrom(FileObj& from, int64_t pos, int64_t len) {
  copy_.resize(kBufferSize);
  while (code_ == 0 && len > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(kBufferSize)));
    code_ = ReadExactlyAt(from, pos, copy_.data(), want);
    if (code_ != 0) break;
    Write(std::span<const uint8_t>(copy_.data(), want));
    pos += static_cast<int64_t>(want);
    len -= static_cast<int64_t>(want);
  }
  return code_ == 0;
}

bool SequentialWriter::Flush() {
  if (code_ != 0 || buffer_.empty()) return code_ == 0;
  code_ = WriteBytesAt(f_, flushed_, buffer_.data(), buffer_.size());
  if (code_ == 0) flushed_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  return code_ == 0;
}

}  // namespace quentox
