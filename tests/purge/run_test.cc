// The run's report, in-process: the run is handed in-memory bases through
// its opener seam and writes to a captured console.
#include "purge/run.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "purge/memory_base.h"
#include "support/env.h"
#include "support/memstream.h"
#include "support/report.h"

namespace quentox {
namespace {

using testing::DateText;
using testing::kHead;
using testing::MemMsg;
using testing::MemoryMsgBase;
using testing::CountOf;

// The passes read the clock: it tells the day the messages are dated from.
class RunReport : public testing::AtToday {};

// Captures what a console writes.
using Captured = testing::MemoryStream;

// Bases by identifier; an identifier without one cannot be opened.
struct Bases {
  // A base can be opened once: opening moves it out and leaves a null pointer under its
  // identifier.
  std::map<std::string, std::unique_ptr<MemoryMsgBase>> ready;
  // Identifiers in the order the run asked for them, noted before the lookup, so those that cannot
  // be opened are here too.
  std::vector<std::string> asked;
  // The opener keeps a pointer to this object, which must therefore outlive the run that uses it.
  BaseOpener Opener() {
    return [this](const BaseRef& base) -> AreaBase {
      const std::string id = base.Identifier();
      asked.push_back(id);
      auto it = ready.find(id);
      if (it == ready.end()) return AreaBase();
      return AreaBase(std::move(it->second));
    };
  }
  // Adding an identifier again replaces its base. The reference is for filling the base before the
  // run; once opened, the base belongs to the run's side and the reference may dangle.
  MemoryMsgBase& Add(const std::string& id) { return *(ready[id] = std::make_unique<MemoryMsgBase>()); }
};

// Runs the areas with default options and returns all the console received. It uses up the bases
// it opens, so a second report needs a fresh set.
std::string ReportOf(host::Host& host, MRAList& areas, Bases& bases, bool terminal,
                     ConsoleProgress::Clock clock = {}) {
  // Declared outside the block, so that the stream outlives the console and the run, and the text
  // is read after both have ended.
  Captured cap;
  {
    host::Console con(cap.file(), terminal);
    PurgeRun run(host, PurgeOptions{}, con, bases.Opener(), std::move(clock));
    run.Run(areas);
  }
  return cap.text();
}

TEST_F(RunReport, NoticeLineIsOurs) {
  std::string notice = kNoticeLine;
  // Nine spaces of indent, then the first letter of the text.
  EXPECT_EQ(notice.substr(0, 10), "         D");
  EXPECT_GE(notice.size(), 60u);
  // 79 characters at most, so that the line does not fill an 80-column row and wrap.
  EXPECT_LE(notice.size(), 79u);
}

TEST_F(RunReport, EmptyListGivesBannerAndZeroTotals) {
  MRAList areas;
  Bases bases;
  EXPECT_EQ(ReportOf(host, areas, bases, false), kHead + "\nTotal: Purged 0 of 0 messages.\n");
}

TEST_F(RunReport, AreasInOrderWithCountsAndTotals) {
  MRAList areas;
  // Only the message 20 days old is past the limit of 10 days; the count limit of 100 is far off.
  // Hence 1 of 3.
  areas.NewM(ParseAreaIdentifier("JA"), 1, DaysKillLimit(10), RecvKillLimit(10), CountKillLimit(100), "Alpha");
  areas.NewM(ParseAreaIdentifier(""), 2,
      DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "Unused record");  // no identifier: skipped
  areas.NewM(ParseAreaIdentifier("JB"), 3, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "Missing");
  // Nothing is too old here, but two messages stand against a count limit of 1, so one goes.
  areas.NewM(ParseAreaIdentifier("JC"), 4, DaysKillLimit(30), RecvKillLimit(30), CountKillLimit(1), "Gamma");
  Bases bases;
  MemoryMsgBase& a = bases.Add("JA");
  a.Add(1, MemMsg{DateText(-20)});
  a.Add(2, MemMsg{DateText(0)});
  a.Add(3, MemMsg{DateText(0)});
  MemoryMsgBase& c = bases.Add("JC");
  c.Add(1, MemMsg{DateText(0)});
  c.Add(2, MemMsg{DateText(0)});
  std::string want = kHead +
                     "Scanning Alpha...                                Purged 1 of 3\n"
                     "Cannot open Missing\n"
                     "Scanning Gamma...                                Purged 1 of 2\n"
                     "\nTotal: Purged 2 of 5 messages.\n";
  EXPECT_EQ(ReportOf(host, areas, bases, false), want);
  // The area without an identifier is never asked for; the missing one is asked for and adds
  // nothing to the totals.
  EXPECT_EQ(bases.asked, (std::vector<std::string>{"JA", "JB", "JC"}));
}

TEST_F(RunReport, LongNamesAreCutAtColumn49) {
  MRAList areas;
  std::string name37(37, 'n'), name38(38, 'm'), name64(64, 'x');
  areas.NewM(ParseAreaIdentifier("J1"), 1, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), name37);
  // 9 + 38 + 3 = 50 characters, one too many: the last dot is dropped.
  areas.NewM(ParseAreaIdentifier("J2"), 2, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), name38);
  // Only 40 characters of this name fit behind the 9 of "Scanning ", so all three dots are lost as
  // well.
  areas.NewM(ParseAreaIdentifier("J3"), 3, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), name64);
  Bases bases;
  bases.Add("J1");
  bases.Add("J2");
  bases.Add("J3");
  std::string want = kHead +
                     // 9 + 37 + 3 = 49 characters: the counts follow at once.
                     "Scanning " + name37 + "...Purged 0 of 0\n" +
                     // 38 characters and more lose their tail at column 50.
                     "Scanning " + name38 + "..Purged 0 of 0\n" +
                     "Scanning " + name64.substr(0, 40) + "Purged 0 of 0\n" +
                     "\nTotal: Purged 0 of 0 messages.\n";
  EXPECT_EQ(ReportOf(host, areas, bases, false), want);
}

TEST_F(RunReport, TerminalGetsClearColumnAndEraseSequences) {
  MRAList areas;
  areas.NewM(ParseAreaIdentifier("JA"), 1, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "Alpha");
  areas.NewM(ParseAreaIdentifier("JB"), 2, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "Beta");
  Bases bases;
  bases.Add("JA").Add(1, MemMsg{DateText(-1)});
  // The screen is cleared and the cursor sent home before the banner. The counts are placed by a
  // jump to column 50 instead of by padding, and the rest of the line is erased behind them. The
  // line for an area that cannot be opened has no sequences.
  std::string want = "\x1b[2J\x1b[H" + kHead +
                     "Scanning Alpha...\x1b[50GPurged 1 of 1\x1b[K\n"
                     "Cannot open Beta\n"
                     "\nTotal: Purged 1 of 1 messages.\n";
  EXPECT_EQ(ReportOf(host, areas, bases, true), want);
}

// A clock that moves on by 300 ms at every reading: each message then comes
// after the progress interval.
struct SteppingClock {
  std::chrono::steady_clock::time_point now{};
  int readings = 0;
  ConsoleProgress::Clock Get() {
    return [this] {
      ++readings;
      // Moves before it answers, so the first reading is already 300. The step must stay longer
      // than the progress interval of 250 ms, or figures would be left out.
      now += std::chrono::milliseconds(300);
      return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    };
  }
};

// The same area on a terminal and on a pipe, with a clock that would allow a
// figure at every message.
TEST_F(RunReport, ProgressOnATerminalOnly) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    MRAList areas;
    // No message is near 255 days old, so the age pass deletes nothing and walks all four; the
    // count pass then deletes two to reach its limit of 2.
    areas.NewM(ParseAreaIdentifier("JA"), 1, DaysKillLimit(255), RecvKillLimit(255), CountKillLimit(2), "Alpha");
    Bases bases;
    MemoryMsgBase& a = bases.Add("JA");
    for (int i = 1; i <= 4; ++i) a.Add(i, MemMsg{DateText(0)});
    SteppingClock clock;
    std::string report = ReportOf(host, areas, bases, terminal, clock.Get());
    if (terminal) {
      // The age pass walks 1 to 4 (the first half), the count pass 4 to 1;
      // the counts then write over the last figure.
      std::string figures;
      // Each pass spreads four messages over 50 points, 12.5 apiece, rounded down: 0, 12, 25, 37,
      // then 50, 62, 75, 87. "0% " is padded to the width of the others.
      for (const char* f : {"0% ", "12%", "25%", "37%", "50%", "62%", "75%", "87%"})
        figures += std::string(f) + "\x1b[50G";
      EXPECT_EQ(report, "\x1b[2J\x1b[H" + kHead + "Scanning Alpha...\x1b[50G" + figures +
                            "Purged 2 of 4\x1b[K\n"
                            "\nTotal: Purged 2 of 4 messages.\n");
    } else {
      EXPECT_EQ(report, kHead + "Scanning Alpha...                                Purged 2 of 4\n"
                                "\nTotal: Purged 2 of 4 messages.\n");
      EXPECT_EQ(clock.readings, 0) << "the clock is not even read";
    }
  }
}

TEST_F(RunReport, HudsonAreaPastBoard255IsReportedWithoutOpening) {
  MRAList areas;
  areas.NewM(ParseAreaIdentifier(""), 256, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "Far board");
  // Without this flag an area with no identifier is skipped in silence, like "Unused record" in
  // the test above; with it, the report names the area.
  areas.Last().NoBase = true;
  Bases bases;
  EXPECT_EQ(ReportOf(host, areas, bases, false),
            kHead + "Cannot open Far board\n\nTotal: Purged 0 of 0 messages.\n");
  EXPECT_TRUE(bases.asked.empty());
}

TEST_F(RunReport, TotalsBeyond65535) {
  MRAList areas;
  // A limit of 0 days still deletes what is older than today, so every message dated two days ago
  // goes.
  areas.NewM(ParseAreaIdentifier("JA"), 1, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "Big");
  Bases bases;
  MemoryMsgBase& big = bases.Add("JA");
  std::string old = DateText(-2);
  // 66000 is past what 16 bits hold: a counter of that width would wrap and print 464.
  for (int i = 1; i <= 66000; ++i) big.Add(i, MemMsg{old});
  std::string report = ReportOf(host, areas, bases, false);
  EXPECT_NE(report.find("Purged 66000 of 66000\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Total: Purged 66000 of 66000 messages.\n"), std::string::npos);
}

// A run with everything that can fail: an area that opens, one that does
// not, one where every deletion is refused; on a pipe and on a terminal.
struct FailingRun {
  FailingRun() {
    areas.NewM(ParseAreaIdentifier("JA"), 1, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "Alpha");
    // The name carries an escape sequence that would clear the screen; both outputs must show a
    // question mark in place of the escape character.
    areas.NewM(ParseAreaIdentifier("JB"), 2, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "Beta \x1b[2J");
    // The older message is chosen twice, by age and by the count limit of 1, because the refused
    // deletion leaves it in place for the second pass. Today's message stays within both limits.
    areas.NewM(ParseAreaIdentifier("JC"), 3, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(1), "Gamma");
    bases.Add("JA").Add(1, MemMsg{DateText(-1)});
    MemoryMsgBase& c = bases.Add("JC");
    c.Add(1, MemMsg{DateText(-1)});
    c.Add(2, MemMsg{DateText(0)});
    c.refuse_deletes = true;
  }
  // The report, with standard error in *err.
  std::string Run(host::Host& host, bool quiet, bool terminal, std::string* err, RunOutcome* outcome = nullptr,
                  AreaSelection selection = AreaSelection()) {
    // Good for one call per object, since the run takes the bases out of `bases`; the tests below
    // make a new FailingRun for each report.
    Captured cap;
    testing::StderrCapture captured;
    {
      host::Console con(cap.file(), terminal);
      PurgeRun run(host, PurgeOptions{}, con, bases.Opener());
      run.SetQuiet(quiet);
      run.SetSelection(std::move(selection));
      run.Run(areas);
      // Copied while the run still exists; it ends with this block.
      if (outcome) *outcome = run.outcome();
    }
    *err = captured.Take();
    return cap.text();
  }
  MRAList areas;
  Bases bases;
};

TEST_F(RunReport, EveryFailureSaysWhyOnStandardError) {
  FailingRun f;
  std::string err;
  RunOutcome o;
  std::string report = f.Run(host, false, false, &err, &o);
  // Gamma's two messages count as examined though neither could be deleted, which gives 1 of 3 in
  // the total.
  EXPECT_EQ(report, kHead +
                        "Scanning Alpha...                                Purged 1 of 1\n"
                        "Cannot open Beta ?[2J\n"
                        "Scanning Gamma...                                Purged 0 of 2\n"
                        "\nTotal: Purged 1 of 3 messages.\n");
  EXPECT_EQ(err,
            "quentox: Beta ?[2J: the JAM base B cannot be opened\n"
            "quentox: Gamma: 1 message chosen for deletion could not be deleted and stay for the next run\n");
  // Counts the area that could not be opened as well.
  EXPECT_EQ(o.Areas, 3u);
  EXPECT_EQ(o.NotOpened, 1u);
  EXPECT_EQ(o.Refused, 1u) << "one message, though both passes chose it";
  // Alpha's message alone: the one refused in Gamma is not counted as deleted by age.
  EXPECT_EQ(o.ByAge, 1u);
  EXPECT_TRUE(o.Failed());
}

TEST_F(RunReport, QuietShowsOnlyWhatFailedAndTheTotals) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    FailingRun f;
    std::string err;
    std::string report = f.Run(host, true, terminal, &err);
    std::string gamma = terminal ? "Scanning Gamma...\x1b[50GPurged 0 of 2\x1b[K\n"
                                 : "Scanning Gamma...                                Purged 0 of 2\n";
    // Gone are the banner, the clearing of the screen, Alpha's line and the empty line before the
    // total. Gamma is shown because a deletion failed there.
    EXPECT_EQ(report, "Cannot open Beta ?[2J\n" + gamma + "Total: Purged 1 of 3 messages.\n");
    EXPECT_EQ(CountOf(err, "\n"), 2) << "standard error as without --quiet";
  }
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "all well, terminal" : "all well, pipe");
    FailingRun f;
    std::string err;
    // The pattern matches "Alpha" whatever the case of its letters. With no failure in the chosen
    // area, even the total is left out.
    EXPECT_EQ(f.Run(host, true, terminal, &err, nullptr, AreaSelection({"alpha"})), "");
    EXPECT_EQ(err, "");
  }
}

TEST_F(RunReport, OnlyTheChosenAreasAreOpenedAndCounted) {
  FailingRun f;
  std::string err;
  RunOutcome o;
  // "g*" picks Gamma by name and "1" picks Alpha by area number. The report keeps the order of the
  // area list, not that of the patterns.
  std::string report = f.Run(host, false, false, &err, &o, AreaSelection({"g*", "1"}));
  EXPECT_EQ(report, kHead +
                        "Scanning Alpha...                                Purged 1 of 1\n"
                        "Scanning Gamma...                                Purged 0 of 2\n"
                        "\nTotal: Purged 1 of 3 messages.\n");
  EXPECT_EQ(f.bases.asked, (std::vector<std::string>{"JA", "JC"}));
  EXPECT_EQ(o.Areas, 2u);
  // Beta would fail to open, but an area that was not chosen is not tried and so is no failure.
  EXPECT_EQ(o.NotOpened, 0u);
}

TEST(BaseDirectory, FromIdentifier) {
  // For a Hudson base the directory is all that follows the letter and the three digits, kept as
  // written, with or without a closing backslash.
  EXPECT_EQ(BaseDirectory(*ParseAreaIdentifier("H007C:\\RA\\MSGBASE\\")), "C:\\RA\\MSGBASE\\");
  EXPECT_EQ(BaseDirectory(*ParseAreaIdentifier("h007C:\\RA\\MSGBASE")), "C:\\RA\\MSGBASE");
  // For a JAM base the last part is the file name; it goes together with the separator before it,
  // be that a backslash or a slash.
  EXPECT_EQ(BaseDirectory(*ParseAreaIdentifier("JC:\\RA\\JAM\\GENERAL")), "C:\\RA\\JAM");
  EXPECT_EQ(BaseDirectory(*ParseAreaIdentifier("j/bbs/jam/general")), "/bbs/jam");
  // With no separator there is no directory to name, and the result is empty, as it is for a bare
  // "J".
  EXPECT_EQ(BaseDirectory(*ParseAreaIdentifier("JGENERAL")), "");
  EXPECT_EQ(BaseDirectory(*ParseAreaIdentifier("J")), "");
}

}  // namespace
}  // namespace quentox
