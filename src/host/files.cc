// What every file system shares: where it notes its failures, and a copy
// through a buffer for those that have no better one.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/fs.h"

namespace quentox::host {

// A call made on a file system directly, by no host, has no one to tell.
void FileSystem::NoteFailure(Failure f) {
  if (note_ != nullptr) note_->Note(std::move(f));
}

uint16_t FileSystem::Copy(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) {
  *copied = 0;
  constexpr size_t kChunk = 64 * 1024;
  std::vector<uint8_t> buf(std::min(n, kChunk));
  while (*copied < n) {
    const size_t want = std::min(n - *copied, kChunk);
    const int64_t at = static_cast<int64_t>(*copied);
    size_t got = 0, put = 0;
    if (uint16_t code = ReadAt(from, buf.data(), want, from_pos + at, &got)) return code;
    if (uint16_t code = WriteAt(to, buf.data(), got, to_pos + at, &put)) return code;
    *copied += put;
    if (got < want || put < got) break;
  }
  return 0;
}

}  // namespace quentox::host
