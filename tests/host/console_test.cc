#include "host/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/lockholder.h"
#include "support/memstream.h"
#include "support/tempdir.h"

namespace quentox::host {
namespace {

// What a console writes to a memory stream.
template <typename Fn>
std::string Written(bool terminal, Fn fn, bool utf8 = false) {
  quentox::testing::MemoryStream stream;
  {
    Console con(stream.file(), terminal, utf8);
    fn(con);
  }
  return stream.text();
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

// Code page 437 in UTF-8: ASCII as it is, a letter, a box corner, the
// last byte; and on a console each byte stays one column, in the screen
// form and in the image form alike, with the bytes converted on the way out.
TEST(Console, CodePage437IsShownInUtf8ColumnForColumn) {
  EXPECT_EQ(Cp437ToUtf8("Caf\x82 \xc9\xcd\xbb \x9b\xe1\xff!"), "Caf\u00e9 \u2554\u2550\u2557 \u00a2\u00df\u00a0!");
  EXPECT_EQ(Cp437ToUtf8("plain"), "plain");
  auto lines = [](Console& c) {
    c.Write("Caf\x82...");
    c.GotoColumn(10);
    c.Write("OK");
    c.WriteLn();
  };
  EXPECT_EQ(Written(false, lines, true), "Caf\u00e9...  OK\n");
  EXPECT_EQ(Written(false, lines, false), "Caf\x82...  OK\n");
  EXPECT_EQ(Written(true, lines, true), "Caf\u00e9...\x1b[10GOK\n");
}

TEST(Console, LocaleNamesUtf8ByTheFirstVariableSet) {
  struct Case {
    std::optional<std::string> all, ctype, lang;
    bool utf8;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "en_US.UTF-8", true},
      {std::nullopt, std::nullopt, "de_DE.utf8@euro", true},
      {std::nullopt, "C.UTF-8", "C", true},
      {"C", std::nullopt, "en_US.UTF-8", false},  // LC_ALL wins
      {"", "POSIX", "en_US.UTF-8", false},        // an empty one does not count
      {std::nullopt, std::nullopt, "en_US.ISO-8859-1", false},
      {std::nullopt, std::nullopt, "en_US", false},
      {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.all.value_or("-") + " " + c.ctype.value_or("-") + " " + c.lang.value_or("-"));
    EXPECT_EQ(LocaleIsUtf8(c.all, c.ctype, c.lang), c.utf8);
  }
}

// A spool of more lines than it keeps in memory gives them all back, in
// order, and is empty after.
TEST(Spool, GivesBackEveryLineInOrderPastItsMemory) {
  for (size_t n : {size_t{3}, size_t{40000}}) {
    SCOPED_TRACE(n);
    Spool spool;
    const std::string pad(40, 'x');
    for (size_t i = 0; i < n; ++i) spool.Add(std::to_string(i) + pad);
    spool.Add("");
    size_t got = 0;
    bool in_order = true;
    spool.Drain([&](const std::string& line) {
      in_order &= line == (got < n ? std::to_string(got) + pad : std::string());
      ++got;
    });
    EXPECT_EQ(got, n + 1);
    EXPECT_TRUE(in_order);
    got = 0;
    spool.Drain([&](const std::string&) { ++got; });
    EXPECT_EQ(got, 0u);
  }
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
