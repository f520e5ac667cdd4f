// The second process of the tests on Windows (see support/win_child.h):
//   lock PATH START LEN          locks the range exclusively and holds it
//   open PATH [SHARE [ACCESS]]   has the file open (SHARE: none, read, write,
//                                all, the others allowed; ACCESS: r, w, rw)
//   map PATH                     has the file mapped, its handle closed
//   trylock PATH START LEN       exit code 0 when the range could be locked
//                                (and is let go), 1 when refused, 2 when the
//                                file could not be opened
//   tryopen PATH SHARE ACCESS    exit code 0 when the file opens so, 1 when
//                                a share mode refuses it, 2 otherwise
// Holding, it writes "H" (or "E" when it could not) and waits for its
// standard input to end.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring Wide(const char* s) {
  int n = MultiByteToWideChar(CP_OEMCP, 0, s, -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, s, -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

DWORD Share(const char* s) {
  if (std::strcmp(s, "none") == 0) return 0;
  if (std::strcmp(s, "read") == 0) return FILE_SHARE_READ;
  if (std::strcmp(s, "write") == 0) return FILE_SHARE_WRITE;
  return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

DWORD Access(const char* s) {
  if (std::strcmp(s, "r") == 0) return GENERIC_READ;
  if (std::strcmp(s, "w") == 0) return GENERIC_WRITE;
  return GENERIC_READ | GENERIC_WRITE;
}

HANDLE OpenFor(const char* path, DWORD access, DWORD share) {
  return CreateFileW(Wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Lock(HANDLE h, const char* start, const char* len) {
  OVERLAPPED ov = {};
  unsigned long long s = std::strtoull(start, nullptr, 10), n = std::strtoull(len, nullptr, 10);
  ov.Offset = static_cast<DWORD>(s);
  ov.OffsetHigh = static_cast<DWORD>(s >> 32);
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(n),
                    static_cast<DWORD>(n >> 32), &ov) != 0;
}

int Hold(bool held) {
  std::fputs(held ? "H" : "E", stdout);
  std::fflush(stdout);
  char c;
  DWORD n = 0;
  ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string cmd = argv[1];
  const char* path = argv[2];
  if (cmd == "lock" && argc == 5) {
    HANDLE h = OpenFor(path, GENERIC_READ | GENERIC_WRITE, Share("all"));
    return Hold(h != INVALID_HANDLE_VALUE && Lock(h, argv[3], argv[4]));
  }
  if (cmd == "open") {
    HANDLE h = OpenFor(path, Access(argc > 4 ? argv[4] : "r"), Share(argc > 3 ? argv[3] : "all"));
    return Hold(h != INVALID_HANDLE_VALUE);
  }
  if (cmd == "map") {
    HANDLE h = OpenFor(path, GENERIC_READ, Share("all"));
    HANDLE m = h == INVALID_HANDLE_VALUE ? nullptr : CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* view = m == nullptr ? nullptr : MapViewOfFile(m, FILE_MAP_READ, 0, 0, 1);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (m != nullptr) CloseHandle(m);
    return Hold(view != nullptr);
  }
  if (cmd == "trylock" && argc == 5) {
    HANDLE h = OpenFor(path, GENERIC_READ | GENERIC_WRITE, Share("all"));
    if (h == INVALID_HANDLE_VALUE) return 2;
    return Lock(h, argv[3], argv[4]) ? 0 : 1;
  }
  if (cmd == "tryopen" && argc == 5) {
    HANDLE h = OpenFor(path, Access(argv[4]), Share(argv[3]));
    if (h != INVALID_HANDLE_VALUE) return 0;
    return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 2;
  }
  return 64;
}
