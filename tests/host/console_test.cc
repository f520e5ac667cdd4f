#include "host/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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
