// What every file system shares: a copy through a buffer for those that
// have no better one.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/fs.h"

namespace quentox::host {

Status FileSystem::Copy(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) {
  *copied = 0;
  constexpr size_t kChunk = 64 * 1024;
  std::vector<uint8_t> buf(std::min(n, kChunk));
  while (*copied < n) {
    const size_t want = std::min(n - *copied, kChunk);
    const int64_t at = static_cast<int64_t>(*copied);
    size_t got = 0, put = 0;
    if (Status read = ReadAt(from, buf.data(), want, from_pos + at, &got); !read.ok()) return read;
    Status written = WriteAt(to, buf.data(), got, to_pos + at, &put);
    if (!written.ok()) return written;
    *copied += put;
    // A write cut short carries why (a full disk).
    if (put < got) return written;
    if (got < want) break;
  }
  return 0;
}

}  // namespace quentox::host
