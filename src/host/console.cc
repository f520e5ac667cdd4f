#include "host/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host.h"

namespace quentox::host {

namespace {
constexpr std::string_view kClearHome = "\x1b[2J\x1b[H";
constexpr std::string_view kEraseToEol = "\x1b[K";
}  // namespace

Console::Console(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

bool TermTakesSequences(const std::optional<std::string>& term) {
  return term && !term->empty() && *term != "dumb";
}

Console Console::ForStdout() {
  return Console(stdout, StdoutIsTerminal() && TermTakesSequences(GetEnv("TERM")));
}

Console::~Console() {
  if (!terminal_ && line_begun_) WriteLn();
  std::fflush(out_);
}

void Console::Emit(std::string_view bytes) {
  if (bytes.empty()) return;  // an empty view may carry no buffer at all
  std::fwrite(bytes.data(), 1, bytes.size(), out_);
}

void Console::ClrScr() {
  if (!terminal_) return;
  Emit(kClearHome);
  std::fflush(out_);
}

void Console::Write(std::string_view text) {
  if (terminal_) {
    // Flushed at once: an area's name must be on screen while it is scanned.
    Emit(text);
    std::fflush(out_);
    return;
  }
  line_begun_ = true;
  if (line_.size() < cursor_ + text.size()) line_.resize(cursor_ + text.size(), ' ');
  line_.replace(cursor_, text.size(), text);
  cursor_ += text.size();
}

void Console::WriteLn(std::string_view text) {
  Write(text);
  if (terminal_) {
    Emit("\n");
    return;
  }
  line_ += '\n';
  Emit(line_);
  line_.clear();
  cursor_ = 0;
  line_begun_ = false;
}

void Console::GotoColumn(unsigned col) {
  size_t at = col > 0 ? col - 1 : 0;
  if (terminal_) {
    Emit("\x1b[" + std::to_string(at + 1) + "G");
    std::fflush(out_);
    return;
  }
  line_begun_ = true;
  if (line_.size() < at) line_.resize(at, ' ');
  cursor_ = at;
}

void Console::ClrEol() {
  if (terminal_) {
    Emit(kEraseToEol);
    return;
  }
  line_.resize(cursor_);
}

}  // namespace quentox::host

namespace quentox::host {

std::optional<AppendFile> AppendFile::Open(const std::string& host_path, std::string* why) {
  // Never through a link, and without waiting: a FIFO with no reader would
  // hold the run at its first line, one with a reader take the lines away.
  int fd;
  do {
    fd = open(host_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) {
      *why = "it is a symbolic link; the log must be a regular file";
    } else if (err == ENXIO) {
      *why = "it is a FIFO or a socket; the log must be a regular file";
    } else {
      *why = std::strerror(err);
    }
    return std::nullopt;
  }
  struct stat st;
  std::string refusal;
  if (fstat(fd, &st) != 0) {
    refusal = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "it is not a regular file; the log must be one";
  } else if (st.st_nlink > 1) {
    refusal = "it has " + std::to_string(st.st_nlink) + " names (hard links); the log must have one";
  }
  std::FILE* f = nullptr;
  if (refusal.empty()) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // A log opened while standard error was closed would take its slot.
    if (fd <= 2) {
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      close(fd);
      fd = moved;
    }
    if (fd >= 0) f = fdopen(fd, "a");
    if (f == nullptr) refusal = std::strerror(errno);
  }
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    *why = refusal;
    return std::nullopt;
  }
  return AppendFile(f);
}

bool AppendFile::Append(std::string_view text, std::string* why) {
  errno = 0;
  // One write per text (the stream buffers it whole and the flush hands it
  // over in one call), so that appending programs do not mix their lines.
  bool ok = std::fwrite(text.data(), 1, text.size(), f_.get()) == text.size();
  ok = std::fflush(f_.get()) == 0 && ok;
  if (!ok) *why = errno != 0 ? std::strerror(errno) : "write failed";
  return ok;
}

}  // namespace quentox::host
