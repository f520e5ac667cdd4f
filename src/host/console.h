// The report's console. On a terminal the screen is driven with ANSI
// sequences: clear and home, a move to a column of the current line, and an
// erase to the end of the line. Anywhere else (a pipe, a file, a nightly job,
// or a terminal whose TERM is "dumb" or unset) no escape sequence is written:
// each line is kept as the screen would show it and written out, ending with
// a line feed, when it is ended; so a log holds exactly what a terminal
// shows.
//
// Also here: the file a run's log lines are appended to.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quentox::host {

class Console {
 public:
  // Writes to `out`; `terminal` selects the screen form; `utf8`: every byte
  // of code page 437 above 127 is written as its UTF-8 character, one
  // screen column each as the byte was, so every column stays where it is.
  Console(std::FILE* out, bool terminal, bool utf8 = false);
  // Standard output, in the screen form when it is a terminal that
  // understands the sequences: TERM set, and not "dumb". The text is
  // converted to UTF-8 when standard output is a terminal and the locale
  // names UTF-8; a pipe or a file gets the bytes as they are.
  static Console ForStdout();
  // Writes out a line that was begun but not ended.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool IsTerminal() const { return terminal_; }

  // Clears the screen and homes the cursor; nothing when not a terminal.
  void ClrScr();
  // Writes text at the cursor, over what stands there.
  void Write(std::string_view text);
  // Ends the line.
  void WriteLn(std::string_view text = {});
  // Moves the cursor to column `col` (1-based) of the current line; a line
  // shorter than that is filled with blanks up to it.
  void GotoColumn(unsigned col);
  // Drops whatever stands from the cursor to the end of the line.
  void ClrEol();

 private:
  void Emit(std::string_view bytes);

  std::FILE* out_;
  bool terminal_;
  bool utf8_;
  // Not a terminal: the current line as the screen would show it, and the
  // cursor's 0-based place in it.
  std::string line_;
  size_t cursor_ = 0;
  bool line_begun_ = false;
};

// Whether a terminal named by this TERM value (none: unset) takes the
// screen sequences.
bool TermTakesSequences(const std::optional<std::string>& term);

// Whether the locale the environment names uses UTF-8: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty, by its codeset ("UTF-8" or
// "utf8", in any case). None of them: the C locale, which does not.
bool LocaleIsUtf8(const std::optional<std::string>& lc_all, const std::optional<std::string>& lc_ctype,
                  const std::optional<std::string>& lang);

// Text of code page 437 (the DOS text of area names and message headers)
// in UTF-8: bytes below 128 as they are, every other byte as its character.
std::string Cp437ToUtf8(std::string_view text);

// Lines kept for later: in memory while they are few, in an unnamed
// temporary file once they are many, so that a list of any length holds
// only a bounded part in memory.
class Spool {
 public:
  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  // Keeps a line (without its line feed).
  void Add(std::string_view line);
  // Hands every line kept, in order, to `take`, and forgets them.
  template <class Take>
  void Drain(Take take) {
    std::string line;
    while (Next(&line)) take(line);
    Clear();
  }
  void Clear();

 private:
  bool Next(std::string* line);
  static constexpr size_t kInMemory = 1 << 20;
  std::string held_;
  size_t read_ = 0;
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  bool reading_file_ = false;
};

// A text file on a host path that lines are appended to, as logs are: every
// write goes to the end, even while another program appends to the same
// file, and reaches the file before Append returns.
class AppendFile {
 public:
  // Opens the file for appending, making it when missing. None when it
  // cannot be opened, with *why set to the system's words.
  static std::optional<AppendFile> Open(const std::string& host_path, std::string* why);

  // Writes the text at the end of the file. False when not all of it got
  // there, with *why set to the system's words.
  bool Append(std::string_view text, std::string* why);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  explicit AppendFile(std::FILE* f) : f_(f) {}
  std::unique_ptr<std::FILE, Closer> f_;
};

}  // namespace quentox::host
