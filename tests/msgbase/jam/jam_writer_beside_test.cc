// The built program purging a large JAM base while two tossers append
// messages to it for the whole run, each under the base lock with the base
// header re-read and written back, one with each kind of lock. Afterwards
// the four files are read on their own: every appended message is there,
// live and whole; exactly the originals the rules select are deleted and
// nothing else of them changed; every index record points at a signed
// header; ActiveMsgs and ModCounter equal the truth; the area is not
// refused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "jam_support.h"
#include "host/fs.h"
#include "support/peer.h"
#include "support/report.h"
#include "support/run_program.h"
#include "util/dates.h"
#include "writers/appenders.h"
#include "writers/ra_writer.h"
#include "support/host_fs.h"

namespace quentox::testing {
namespace {

using writers::JamMsg;
using writers::PeerLock;

constexpr uint8_t kDaysKill = 120;
constexpr uint8_t kRecvKill = 30;
constexpr uint16_t kCountKill = 15000;
constexpr uint32_t kModCounter = 7000;  // the base's count of changes before the run
const std::string kArea = "Echo mail";

constexpr int kTossers = 2;
const PeerLock kTosserLock[kTossers] = {PeerLock::kOpenFileDescription, PeerLock::kProcess};
// Each tosser's share of CountKill: the count rule can then not reach the
// tossers' messages however many of them the count pass meets.
constexpr uint32_t kTosserCap = kCountKill / kTossers;

uint32_t Now() {
  host::Host host(quentox::testing::HostFs());
  return ToUnixDate(GetDosDate(host));
}

// The n-th message of a tosser (from 0), dated when it is written.
JamMsg TosserMsg(int tosser, uint32_t n, uint32_t date) {
  const std::string who = "Tosser " + std::to_string(tosser + 1);
  JamMsg m;
  m.DateWritten = date;
  m.Attr1 = Jam_Local;
  m.Subfields = {writers::JamFrom(who), writers::JamTo("All"),
                 writers::JamSubject("Beside the purge " + std::to_string(n)),
                 writers::JamMsgId("2:280/" + std::to_string(tosser + 1) + " " + std::to_string(n))};
  m.Text = who + " tossed this beside the purge, message " + std::to_string(n) + ".\r";
  if (n % 5 == 0) m.Text += std::string(700, 'y') + "\r";
  m.MsgToCrc = 0x5A000000u | n;
  return m;
}

// Where the fixed header keeps the date fields, which the replay of a
// tosser's message cannot know to the second.
bool SameButDates(JamMsgHdrType a, JamMsgHdrType b) {
  JamMsgHdrBytes x, y;
  a.DateWritten = a.DateRcvd = a.DateArrived = 0;
  b.DateWritten = b.DateRcvd = b.DateArrived = 0;
  EncodeJamMsgHdr(a, x);
  EncodeJamMsgHdr(b, y);
  return x == y;
}

class JamBesideTest : public ::testing::Test {
 protected:
  std::string base() const { return root_ / "RA/JAM/ECHO"; }

  // The originals: ages in four bands clear of the limits, as the Hudson
  // test has them: old (deleted by age), received past RecvKill (deleted),
  // between the limits (kept), young (kept, received or not).
  void WriteSystem(size_t originals) {
    writers::RaArea a;
    a.Name = kArea;
    a.Jam = true;
    a.JAMbase = "C:\\RA\\JAM\\ECHO";
    a.DaysKill = kDaysKill;
    a.RecvKill = kRecvKill;
    a.CountKill = kCountKill;
    writers::RaConfig config;
    config.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(root_ / "RA", config, {a}));
    std::filesystem::create_directories(root_ / "RA/JAM");

    std::mt19937 rng(20240916);
    const uint32_t now = Now();
    writers::JamLayout layout;
    layout.ModCounter = kModCounter;
    layout.Created = now - 900 * 86400u;
    for (size_t i = 0; i < originals; ++i) {
      int band = static_cast<int>(rng() % 20);
      uint32_t age;
      uint32_t attr = 0;
      bool by_age;
      if (band < 4) {
        age = 200 + rng() % 200;
        by_age = true;
      } else if (band < 6) {
        age = 60 + rng() % 30;
        attr = Jam_Rcvd;
        by_age = true;
      } else if (band < 10) {
        age = 60 + rng() % 30;
        by_age = false;
      } else {
        age = 1 + rng() % 20;
        if (band % 3 == 0) attr = Jam_Rcvd;
        by_age = false;
      }
      JamMsg m = LiveMsg(now - age * 86400u, attr,
                         {writers::JamFrom("Original " + std::to_string(i)), writers::JamTo("All"),
                          writers::JamSubject("Original " + std::to_string(i))});
      m.Text = "Original message " + std::to_string(i) + ".\r";
      m.MsgToCrc = static_cast<uint32_t>(i);
      layout.Msgs.push_back(m);
      by_age_.push_back(by_age);
    }
    written_ = writers::WriteJamBase(base(), layout);
    jhr0_ = ReadBytes(written_.Jhr);
    jdt0_ = ReadBytes(written_.Jdt);
    jdx0_ = ReadBytes(written_.Jdx);
  }

  std::unique_ptr<PeerProcess> StartTosser(int tosser, std::chrono::microseconds pace) {
    std::string path = base();
    PeerLock lock = kTosserLock[tosser];
    auto appender = std::make_shared<std::unique_ptr<writers::JamAppender>>();
    return std::make_unique<PeerProcess>(
        [=](uint32_t n, PeerControl&) -> std::string {
          if (n >= kTosserCap) return "the tosser would pass its share of CountKill";
          if (!*appender) *appender = std::make_unique<writers::JamAppender>(path, lock);
          writers::JamAppender& a = **appender;
          return a.Append(TosserMsg(tosser, n, Now())) >= 0 ? "" : a.error();
        },
        pace);
  }

  ProgramResult Run() {
    return RunProgram(QUENTOX_BIN, {}, {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root_.path()});
  }

  // Checks the base and the report after a run beside tossers that wrote
  // written[t] messages each, dated from `from` to `to`.
  void CheckAfter(const ProgramResult& r, const std::vector<uint32_t>& written, uint32_t from, uint32_t to) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const size_t n0 = by_age_.size();
    size_t appended = 0;
    for (uint32_t w : written) appended += w;
    const std::vector<uint8_t> jhr = ReadBytes(written_.Jhr), jdt = ReadBytes(written_.Jdt),
                               jdx = ReadBytes(written_.Jdx);
    ASSERT_EQ(jdx.size() % JamIdxSize, 0u);
    ASSERT_EQ(jdx.size() / JamIdxSize, n0 + appended) << "index records";
    ASSERT_GE(jhr.size(), jhr0_.size());
    ASSERT_GE(jdt.size(), jdt0_.size());
    auto idx_at = [&](size_t k) {
      JamIdxType rec;
      DecodeJamIdx(std::span<const uint8_t, JamIdxSize>(jdx.data() + k * JamIdxSize, JamIdxSize), rec);
      return rec;
    };
    // The fixed header at `loc`, when one fits there and is signed.
    auto header_at = [&](int64_t loc, JamMsgHdrType& h) {
      if (loc < static_cast<int64_t>(JamHdrSize) || loc + JamMsgHdrSize > jhr.size()) return false;
      DecodeJamMsgHdr(std::span<const uint8_t, JamMsgHdrSize>(jhr.data() + loc, JamMsgHdrSize), h);
      return h.Signature == JamSignature;
    };

    // The originals: the rules' choice is deleted, header bit and index
    // record; every other byte of theirs is as it was.
    size_t changed = 0, wrong = 0;
    std::string first_changed, first_wrong;
    std::vector<size_t> survivors;  // kept by the age rule, oldest first
    size_t deleted = 0;
    std::vector<bool> gone(n0);
    for (size_t k = 0; k < n0; ++k) {
      JamMsgHdrType h;
      const int32_t loc = written_.HdrLoc[k];
      JamIdxType rec = idx_at(k);
      if (!header_at(loc, h)) {
        if (changed++ == 0) first_changed = "header " + std::to_string(k) + " lost its signature";
        continue;
      }
      gone[k] = (h.Attr1 & Jam_Deleted) != 0;
      deleted += gone[k];
      const size_t end = k + 1 < n0 ? static_cast<size_t>(written_.HdrLoc[k + 1]) : jhr0_.size();
      std::vector<uint8_t> want(jhr0_.begin() + loc, jhr0_.begin() + static_cast<std::ptrdiff_t>(end));
      if (gone[k]) Put32(want, jammsghdr::Attr1, Get32(want, jammsghdr::Attr1) | Jam_Deleted);
      const bool same_hdr = std::equal(want.begin(), want.end(), jhr.begin() + loc);
      const bool same_idx = gone[k] ? (rec.MsgToCrc == 0xFFFFFFFFu && rec.HdrLoc == -1)
                                    : (rec.MsgToCrc == k && rec.HdrLoc == loc);
      if ((!same_hdr || !same_idx) && changed++ == 0)
        first_changed = "message " + std::to_string(k) + (same_hdr ? " (index record)" : " (header)");
      if (by_age_[k]) {
        if (!gone[k] && wrong++ == 0) first_wrong = "message " + std::to_string(k) + " is old enough but kept";
      } else {
        survivors.push_back(k);
      }
    }
    EXPECT_EQ(changed, 0u) << "originals changed beyond their deletion, first " << first_changed;
    EXPECT_TRUE(std::equal(jdt0_.begin(), jdt0_.end(), jdt.begin())) << "the originals' texts changed";
    size_t cut = 0;  // survivors of the age pass deleted by count, from the oldest
    while (cut < survivors.size() && gone[survivors[cut]]) ++cut;
    for (size_t i = cut; i < survivors.size(); ++i)
      if (gone[survivors[i]] && wrong++ == 0)
        first_wrong = "message " + std::to_string(survivors[i]) + " is deleted behind a kept newer one";
    EXPECT_EQ(wrong, 0u) << "originals deleted against the rules, first " << first_wrong;
    const size_t over = survivors.size() > kCountKill ? survivors.size() - kCountKill : 0;
    EXPECT_GE(cut, over) << survivors.size() << " survivors of the age pass";
    EXPECT_LE(cut, std::min(survivors.size(), over + appended))
        << survivors.size() << " survivors of the age pass, " << appended << " messages of the tossers";

    // The tossers' messages, behind the originals in the order the tossers
    // took the lock: live, signed, numbered by their place, with their own
    // subfields and text; nothing else was appended to any file.
    std::vector<uint32_t> next(written.size(), 0);
    size_t bad = 0;
    std::string first_bad;
    size_t jhr_end = jhr0_.size(), jdt_end = jdt0_.size();
    for (size_t k = n0; k < n0 + appended; ++k) {
      JamIdxType rec = idx_at(k);
      JamMsgHdrType h;
      bool ok = !IsEmptyIdx(rec) && static_cast<size_t>(rec.HdrLoc) == jhr_end && header_at(rec.HdrLoc, h) &&
                h.DateWritten >= from && h.DateWritten <= to;
      size_t t = 0;
      for (; ok && t < written.size(); ++t) {
        if (next[t] >= written[t]) continue;
        JamMsg want = TosserMsg(static_cast<int>(t), next[t], h.DateWritten);
        std::vector<uint8_t> subs = writers::JamSubfieldBytes(want);
        const size_t sub_at = static_cast<size_t>(rec.HdrLoc) + JamMsgHdrSize;
        if (sub_at + subs.size() > jhr.size() || !std::equal(subs.begin(), subs.end(), jhr.begin() + sub_at))
          continue;
        JamMsgHdrType expect = writers::JamFixedHeader(want, static_cast<uint32_t>(k), static_cast<int32_t>(k + 1),
                                                        static_cast<int32_t>(jdt_end),
                                                        static_cast<int32_t>(subs.size()));
        ok = SameButDates(h, expect) && rec.MsgToCrc == want.MsgToCrc && jdt_end + want.Text.size() <= jdt.size() &&
             std::equal(want.Text.begin(), want.Text.end(), jdt.begin() + static_cast<std::ptrdiff_t>(jdt_end));
        ++next[t];
        jhr_end = sub_at + subs.size();
        jdt_end += want.Text.size();
        break;
      }
      if ((!ok || t == written.size()) && bad++ == 0) first_bad = "index record " + std::to_string(k);
      if (bad > 0) break;  // the replay cannot go on past a message it does not know
    }
    EXPECT_EQ(bad, 0u) << "messages of the tossers lost, changed or deleted, first " << first_bad;
    EXPECT_EQ(next, written) << "messages of each tosser found";
    EXPECT_EQ(jhr.size(), jhr_end) << "bytes in the .JHR behind the last message";
    EXPECT_EQ(jdt.size(), jdt_end) << "bytes in the .JDT behind the last text";

    // The base header: the counters equal the truth (each deletion and each
    // append one change), every other field as it was.
    JamHdrType bh, bh0;
    DecodeJamHdr(std::span<const uint8_t, JamHdrSize>(jhr.data(), JamHdrSize), bh);
    DecodeJamHdr(std::span<const uint8_t, JamHdrSize>(jhr0_.data(), JamHdrSize), bh0);
    EXPECT_EQ(bh.ActiveMsgs, n0 - deleted + appended);
    EXPECT_EQ(bh.ModCounter, kModCounter + deleted + appended);
    EXPECT_TRUE(bh.Signature == bh0.Signature && bh.Created == bh0.Created && bh.PwdCRC == bh0.PwdCRC &&
                bh.BaseMsgNum == bh0.BaseMsgNum && bh.Extra == bh0.Extra)
        << "the base header changed beyond its counters";

    // The report: the area purged, not refused; its deletions as the files
    // show them, its examined count the originals plus at most the tossers'.
    ReportCounts rc = ParseReport(r.out);
    EXPECT_TRUE(rc.other.empty()) << "unexpected report line: " << rc.other.front();
    ASSERT_EQ(rc.areas.count(kArea), 1u) << r.out;
    const auto [purged, examined] = rc.areas[kArea];
    EXPECT_EQ(purged, static_cast<int>(deleted));
    EXPECT_GE(examined, static_cast<int>(n0));
    EXPECT_LE(examined, static_cast<int>(n0 + appended));
    EXPECT_EQ(rc.total_purged, purged);
    EXPECT_EQ(rc.total_examined, examined);
    purged_ = purged;
    met_by_age_ = examined - static_cast<int>(n0);
  }

  TempDir root_;
  writers::JamWritten written_;
  std::vector<uint8_t> jhr0_, jdt0_, jdx0_;
  std::vector<bool> by_age_;  // per original: the age or received rule selects it
  int purged_ = 0;
  int met_by_age_ = 0;
};

TEST_F(JamBesideTest, TwoTossersWriteForTheWholeRun) {
  constexpr size_t kOriginals = 25000;
  WriteSystem(kOriginals);
  const uint32_t from = Now();
  std::vector<std::unique_ptr<PeerProcess>> tossers;
  for (int t = 0; t < kTossers; ++t) {
    tossers.push_back(StartTosser(t, kPeerPace));
    ASSERT_TRUE(tossers.back()->started()) << tossers.back()->Stop().error;
  }
  ProgramResult r;
  BesideRun b = RunBeside(tossers, [&] { r = Run(); });
  ASSERT_EQ(b.failure, "") << "the run took " << b.seconds << " s and wrote\n" << r.out << r.err;
  CheckAfter(r, b.steps, from, Now());
  std::printf("[ figures  ] %zu originals, %d purged; the tossers appended %u (%s) and %u (%s) beside a run of "
              "%.2f s, the age pass met %d of them\n",
              kOriginals, purged_, b.steps[0], writers::PeerLockName(kTosserLock[0]), b.steps[1],
              writers::PeerLockName(kTosserLock[1]), b.seconds, met_by_age_);
}

}  // namespace
}  // namespace quentox::testing
