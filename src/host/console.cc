#include "host/console.h"

#include "host/host.h"

namespace quentox::host {

namespace {
constexpr std::string_view kClearHome = "\x1b[2J\x1b[H";
constexpr std::string_view kEraseToEol = "\x1b[K";
}  // namespace

Console::Console(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

Console Console::ForStdout() { return Console(stdout, StdoutIsTerminal()); }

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
