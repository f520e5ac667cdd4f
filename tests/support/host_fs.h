// The host's own file system of the platform the tests run on: POSIX on
// Linux, Windows on Windows (one per test program), and what the tests
// expect of that platform where the two differ.
#pragma once

#include <string>
#include <string_view>

#include "host/fs.h"

namespace quentox::testing {

#ifdef _WIN32
using NativeFileSystem = host::WindowsFileSystem;
// Windows finds a name in any case itself: the host lists no directory, and
// a name it did not make itself is spelled as it was asked for.
inline constexpr bool kListsDirectories = false;
#else
using NativeFileSystem = host::PosixFileSystem;
inline constexpr bool kListsDirectories = true;
#endif

inline NativeFileSystem& HostFs() {
  static NativeFileSystem fs;
  return fs;
}

// The spelling the host gives a name that another program put on the disk
// as `on_disk`, asked for as `asked` (the names a host makes it keeps as
// made, on every platform).
inline std::string FoundAs(const std::string& on_disk, const std::string& asked) {
  return kListsDirectories ? on_disk : asked;
}

// Lines as a text stream of the platform writes them (the console, the
// standard streams, the log): ending in CR LF on Windows.
inline std::string AsWritten(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
#ifdef _WIN32
    if (c == '\n') out += '\r';
#endif
    out += c;
  }
  return out;
}

}  // namespace quentox::testing
