#include "host/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/lockholder.h"
#include "support/tempdir.h"

namespace quentox::host {
namespace {

// What a console writes to a memory stream.
template <typename Fn>
std::string Written(bool terminal, Fn fn) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  {
    Console con(f, terminal);
    fn(con);
  }
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(Console, LogFormIsTheScreenImage) {
  std::string s = Written(false, [](Console& c) {
    c.ClrScr();
    c.WriteLn("first");
    c.Write("abcdefgh");
    c.GotoColumn(4);
    c.Write("XY");  // writes over what stands there
    c.WriteLn();
    c.Write("ab");
    c.GotoColumn(6);  // a short line is filled with blanks
    c.Write("Z");
    c.WriteLn();
    c.Write("0123456789");
    c.GotoColumn(3);
    c.Write("--");
    c.ClrEol();  // drops the rest of the line
    c.WriteLn();
  });
  EXPECT_EQ(s, "first\nabcXYfgh\nab   Z\n01--\n");
}

TEST(Console, LogFormEndsALineLeftOpen) {
  EXPECT_EQ(Written(false, [](Console& c) { c.Write("Scanning X..."); }), "Scanning X...\n");
  EXPECT_EQ(Written(false, [](Console&) {}), "");
}

TEST(Console, TerminalFormUsesAnsiSequences) {
  std::string s = Written(true, [](Console& c) {
    c.ClrScr();
    c.Write("Scanning X...");
    c.GotoColumn(50);
    c.Write("Purged 1 of 2");
    c.ClrEol();
    c.WriteLn();
  });
  EXPECT_EQ(s, "\x1b[2J\x1b[HScanning X...\x1b[50GPurged 1 of 2\x1b[K\n");
}

}  // namespace
}  // namespace quentox::host

namespace quentox::host {
namespace {

// The log is a regular file of its own: anything else under its name is
// refused with a reason, at once and unchanged. Each open runs in a child
// that an alarm ends, so that an open that waits fails the test.
TEST(AppendFile, OnlyARegularFileWithOneNameIsALog) {
  testing::TempDir dir;
  testing::WriteBytes(dir / "target", {'o', 'l', 'd'});
  std::filesystem::create_symlink(dir / "target", dir / "link");
  ASSERT_EQ(link((dir / "target").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "dir");
  struct Case {
    const char* name;
    const char* why;  // "" it opens
  };
  const Case cases[] = {
      {"new.log", ""},
      {"link", "it is a symbolic link; the log must be a regular file"},
      {"hard", "it has 2 names (hard links); the log must have one"},
      {"fifo", "it is a FIFO or a socket; the log must be a regular file"},
      {"dir", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = testing::InChild([&] {
      alarm(10);
      std::string why;
      std::optional<AppendFile> f = AppendFile::Open(dir / c.name, &why);
      if (*c.why == '\0') return f && f->Append("line\n", &why) ? 0 : 1;
      return !f && why == c.why ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << "1: did not open, 2: not refused with its reason, -1: it waited";
  }
  std::vector<uint8_t> old = testing::ReadBytes(dir / "target");
  EXPECT_EQ(std::string(old.begin(), old.end()), "old");
  std::vector<uint8_t> made = testing::ReadBytes(dir / "new.log");
  EXPECT_EQ(std::string(made.begin(), made.end()), "line\n");
}

}  // namespace
}  // namespace quentox::host
