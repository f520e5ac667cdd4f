#include "host/console.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "host/system.h"

namespace quentox::host {

namespace {
constexpr std::string_view kClearHome = "\x1b[2J\x1b[H";
constexpr std::string_view kEraseToEol = "\x1b[K";
}  // namespace

Console::Console(std::FILE* out, bool terminal, bool utf8) : out_(out), terminal_(terminal), utf8_(utf8) {}

bool TermTakesSequences(const std::optional<std::string>& term) {
  return term && !term->empty() && *term != "dumb";
}

bool LocaleIsUtf8(const std::optional<std::string>& lc_all, const std::optional<std::string>& lc_ctype,
                  const std::optional<std::string>& lang) {
  const std::optional<std::string>* chosen = nullptr;
  for (const std::optional<std::string>* v : {&lc_all, &lc_ctype, &lang}) {
    if (*v && !(*v)->empty()) {
      chosen = v;
      break;
    }
  }
  if (chosen == nullptr) return false;
  // language_TERRITORY.codeset@modifier
  std::string_view name = **chosen;
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string plain;
  for (char c : codeset)
    if (c != '-') plain += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return plain == "utf8";
}

namespace {

// The characters of code page 437 from 128 to 255.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
      continue;
    }
    // Every character of the upper half lies below U+10000: two or three bytes.
    char16_t u = kCp437High[b - 0x80];
    if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

// Windows: host/win_console.cc.
#ifndef _WIN32
Console Console::ForStdout() {
  const bool tty = StdoutIsTerminal();
  return Console(stdout, tty && TermTakesSequences(GetEnv("TERM")),
                 tty && LocaleIsUtf8(GetEnv("LC_ALL"), GetEnv("LC_CTYPE"), GetEnv("LANG")));
}
#endif

Console::~Console() {
  if (!terminal_ && line_begun_) WriteLn();
  std::fflush(out_);
}

void Console::Emit(std::string_view bytes) {
  if (bytes.empty()) return;  // an empty view may carry no buffer at all
  if (utf8_) {
    // The line image and the cursor moves count bytes of code page 437,
    // one column each; only what reaches the screen is converted.
    std::string converted = Cp437ToUtf8(bytes);
    std::fwrite(converted.data(), 1, converted.size(), out_);
    return;
  }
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

void Spool::Add(std::string_view line) {
  if (!file_ && held_.size() + line.size() + 1 > kInMemory) {
    // Unnamed and gone with the process; when none can be had the lines
    // stay in memory.
    file_.reset(std::tmpfile());
  }
  if (file_) {
    if (!held_.empty()) {
      std::fwrite(held_.data(), 1, held_.size(), file_.get());
      held_.clear();
    }
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fputc('\n', file_.get());
    return;
  }
  held_.append(line);
  held_ += '\n';
}

bool Spool::Next(std::string* line) {
  line->clear();
  if (file_) {
    if (!reading_file_) {
      std::fflush(file_.get());
      std::rewind(file_.get());
      reading_file_ = true;
    }
    int c;
    bool any = false;
    while ((c = std::fgetc(file_.get())) != EOF) {
      any = true;
      if (c == '\n') return true;
      *line += static_cast<char>(c);
    }
    return any;
  }
  if (read_ >= held_.size()) return false;
  size_t nl = held_.find('\n', read_);
  if (nl == std::string::npos) nl = held_.size();
  line->assign(held_, read_, nl - read_);
  read_ = nl + 1;
  return true;
}

void Spool::Clear() {
  held_.clear();
  read_ = 0;
  file_.reset();
  reading_file_ = false;
}

}  // namespace quentox::host

// Windows: host/win_console.cc.
#ifndef _WIN32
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
#endif
