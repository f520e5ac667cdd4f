// The sink on streams of the test's own: what reaches standard output and
// standard error, in which order, and the log. The streams are text streams,
// as the process's own are: on Windows their lines end in CR LF, and so do
// the log's.
#include "host/sink.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/host_fs.h"
#include "support/tempdir.h"

namespace quentox::host {
namespace {

using testing::AsWritten;
using testing::ReadBytes;
using testing::TempDir;

std::string Contents(const std::string& path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Two streams appending to one file, as "quentox >log 2>&1" gives them:
// standard output fully buffered, standard error not at all.
struct SharedLog {
  explicit SharedLog(const std::string& p) : path(p), out(std::fopen(p.c_str(), "a")), err(std::fopen(p.c_str(), "a")) {
    std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
    std::setvbuf(err, nullptr, _IONBF, 0);
  }
  ~SharedLog() {
    std::fclose(out);
    std::fclose(err);
  }
  std::string Text() {
    std::fflush(out);
    std::fflush(err);
    return Contents(path);
  }
  std::string path;
  std::FILE* out;
  std::FILE* err;
};

// Every line on standard error comes after what standard output was given
// before it; a report line begun and not ended is written out when the
// report ends, and the next report is a console afresh.
TEST(Sink, StandardOutputComesFirstAndEveryLineKeepsItsPlace) {
  TempDir dir;
  SharedLog both(dir / "both");
  {
    Sink sink(both.out, both.err);
    sink.Report().WriteLn("Scanning A");
    sink.Complain("A: \x1b[31mred\nnext\x7f");
    sink.Out("plain text\n");
    sink.Err("Runtime error 3 at here.\n");
    sink.Report().Write("Scanning B...");
    sink.Report().GotoColumn(20);
    sink.EndReport();
    sink.Report().Write("Scanning C...");
    sink.Complain("C: lines held by the console wait for their end");
  }
  EXPECT_EQ(both.Text(), AsWritten(
            "Scanning A\n"
            "quentox: A: ?[31mred?next?\n"
            "plain text\n"
            "Runtime error 3 at here.\n"
            "Scanning B...      \n"
            "quentox: C: lines held by the console wait for their end\n"
            "Scanning C...\n"));
}

TEST(Sink, TerminalReportGetsTheScreenSequences) {
  TempDir dir;
  SharedLog both(dir / "both");
  {
    Sink sink(both.out, both.err, /*terminal=*/true, /*utf8=*/true);
    sink.Report().ClrScr();
    sink.Report().Write("Caf\x82");
    sink.Report().ClrEol();
    sink.Report().WriteLn();
  }
  EXPECT_EQ(both.Text(), AsWritten("\x1b[2J\x1b[H" "Caf\xc3\xa9\x1b[K\n"));
}

// Two sinks side by side, written to in turns, each with a log of its own.
TEST(Sink, TwoSinksKeepTheirOwnStreamsAndLogs) {
  TempDir dir;
  SharedLog a(dir / "a"), b(dir / "b");
  Sink sa(a.out, a.err), sb(b.out, b.err);
  std::string why;
  ASSERT_TRUE(sa.OpenLog(dir / "a.log", &why)) << why;
  ASSERT_TRUE(sb.OpenLog(dir / "b.log", &why)) << why;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    sa.Report().WriteLn("a report " + n);
    sb.Complain("b complaint " + n);
    EXPECT_TRUE(sb.Log("b log " + n + "\n", &why)) << why;
    sa.Err("a error " + n + "\n");
    EXPECT_TRUE(sa.Log("a log " + n + "\n", &why)) << why;
    sb.Report().WriteLn("b report " + n);
  }
  sa.CloseLog();
  EXPECT_FALSE(sa.Log("after the end\n", &why));
  EXPECT_FALSE(why.empty());
  sa.EndReport();
  sb.EndReport();
  EXPECT_EQ(a.Text(), AsWritten("a report 0\na error 0\na report 1\na error 1\na report 2\na error 2\n"));
  EXPECT_EQ(b.Text(),
            AsWritten("quentox: b complaint 0\nb report 0\nquentox: b complaint 1\nb report 1\nquentox: b complaint 2\n"
                      "b report 2\n"));
  EXPECT_EQ(Contents(dir / "a.log"), AsWritten("a log 0\na log 1\na log 2\n"));
  sb.CloseLog();
  EXPECT_EQ(Contents(dir / "b.log"), AsWritten("b log 0\nb log 1\nb log 2\n"));
}

TEST(Sink, ALogThatCannotBeOpenedSaysWhy) {
  TempDir dir;
  SharedLog a(dir / "a");
  Sink sink(a.out, a.err);
  std::string why;
  EXPECT_FALSE(sink.OpenLog(dir / "missing/run.log", &why));
  EXPECT_FALSE(why.empty());
  why.clear();
  EXPECT_FALSE(sink.Log("line\n", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(a.Text(), "");
}

}  // namespace
}  // namespace quentox::host
