// The console and the log file on Windows.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host/console.h"
#include "host/system.h"
#include "host/host.h"
#include "host/win_host.h"

namespace quentox::host {

// The Windows console takes the screen sequences in its virtual-terminal
// mode (Windows 10 on); an older console, a pipe or a file gets the plain
// lines. A TERM the sysop set (as a terminal emulator or a Unix shell
// sets it) is honoured as on POSIX; unset, the console's mode decides.
// The code page 437 text is converted only for a console that shows UTF-8;
// one in an OEM code page shows the bytes as they are.
Console Console::ForStdout() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return Console(stdout, false, false);
  const bool vt = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                  SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  const std::optional<std::string> term = GetEnv("TERM");
  const bool sequences = vt && (!term || TermTakesSequences(term));
  return Console(stdout, sequences, GetConsoleOutputCP() == CP_UTF8);
}

std::optional<AppendFile> AppendFile::Open(const std::string& host_path, std::string* why) {
  // Opened to append only, so that every write goes to the end, whoever
  // else appends; never through a link.
  HANDLE h = CreateFileW(win::WidePath(host_path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = win::Words(GetLastError());
    return std::nullopt;
  }
  std::string refusal;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    refusal = "it is a device or a pipe; the log must be a regular file";
  } else if (!GetFileInformationByHandle(h, &info)) {
    refusal = win::Words(GetLastError());
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    refusal = "it is a symbolic link; the log must be a regular file";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refusal = "it is a directory; the log must be a regular file";
  } else if (info.nNumberOfLinks > 1) {
    refusal = "it has " + std::to_string(info.nNumberOfLinks) + " names (hard links); the log must have one";
  }
  std::FILE* f = nullptr;
  if (refusal.empty()) {
    // Text mode: the log's lines end as Windows text files' lines do.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_TEXT);
    if (fd >= 0) {
      h = INVALID_HANDLE_VALUE;  // the descriptor owns it now
      f = _fdopen(fd, "a");
      if (f == nullptr) _close(fd);
    }
    if (f == nullptr) refusal = "cannot write to it";
  }
  if (f == nullptr) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    *why = refusal;
    return std::nullopt;
  }
  return AppendFile(f);
}

bool AppendFile::Append(std::string_view text, std::string* why) {
  // One write per text (the stream buffers it whole and the flush hands it
  // over in one call), so that appending programs do not mix their lines.
  bool ok = std::fwrite(text.data(), 1, text.size(), f_.get()) == text.size();
  ok = std::fflush(f_.get()) == 0 && ok;
  if (!ok) *why = "write failed";
  return ok;
}

}  // namespace quentox::host
