// The built program purging a large shared Hudson base while BBS nodes
// append messages to it for the whole run, each under the base lock with the
// counters re-read and written back. Afterwards the files are read on their
// own, record by record: every appended message is there and live, exactly
// the originals the rules select are marked, the counters equal the live
// messages, the three parallel files agree, and no board was refused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "hudson_fixture.h"
#include "support/peer.h"
#include "support/report.h"
#include "support/run_program.h"
#include "writers/appenders.h"
#include "writers/ra_writer.h"

namespace quentox::testing {
namespace {

using writers::HudsonMsg;
using writers::PeerLock;

// Every board purges by age; the last few by count as well.
constexpr int kBoards = 12;
constexpr int kFirstCountBoard = 9;
constexpr uint8_t kDaysKill = 120;
constexpr uint8_t kRecvKill = 30;
constexpr uint16_t kCountKill = 800;
constexpr uint16_t kNoCountKill = 65535;  // more than a board can hold

bool IsCountBoard(int board) { return board >= kFirstCountBoard; }

std::string BoardName(int board) {
  char name[32];
  std::snprintf(name, sizeof name, "Board %02d", board);
  return name;
}

// The originals: boards drawn at random, ages in four bands that keep clear
// of the limits (so a run across midnight decides the same): old (deleted by
// age), received past RecvKill (deleted), between the limits and not
// received (kept), young (kept, received or not).
struct Original {
  uint8_t board;
  bool by_age;  // the age or received rule selects it
};

std::vector<Original> MakeOriginals(size_t count, std::vector<HudsonMsg>& msgs) {
  std::mt19937 rng(20240915);
  std::map<int, std::string> dates;  // by age; the clock is asked once per age
  std::vector<Original> plan;
  for (size_t i = 0; i < count; ++i) {
    HudsonMsg m;
    m.Num = static_cast<uint16_t>(i + 1);
    m.Board = static_cast<uint8_t>(1 + rng() % kBoards);
    int band = static_cast<int>(rng() % 20);
    int age;
    bool by_age;
    if (band < 5) {
      age = 200 + static_cast<int>(rng() % 200);
      by_age = true;
    } else if (band < 7) {
      age = 60 + static_cast<int>(rng() % 30);
      m.Attr |= kAttrReceived;
      by_age = true;
    } else if (band < 10) {
      age = 60 + static_cast<int>(rng() % 30);
      by_age = false;
    } else {
      age = 1 + static_cast<int>(rng() % 20);
      if (band % 3 == 0) m.Attr |= kAttrReceived;
      by_age = false;
    }
    auto [it, fresh] = dates.try_emplace(age);
    if (fresh) it->second = writers::DateDaysAgo(age);
    m.Date = it->second;
    m.From = "Original " + std::to_string(i + 1);
    m.Text = "Original message " + std::to_string(i + 1) + ".\r";
    msgs.push_back(m);
    plan.push_back({m.Board, by_age});
  }
  return plan;
}

// The nodes writing beside the run, one per kind of lock; their messages
// are told apart by the sender.
constexpr int kNodes = 2;
const writers::PeerLock kNodeLock[kNodes] = {PeerLock::kOpenFileDescription, PeerLock::kProcess};
// Each node's share of a count board's CountKill.
constexpr uint32_t kNodeCountCap = kCountKill / kNodes;

std::string NodeName(int node) { return "Node " + std::to_string(node + 2); }

using BoardTally = std::array<uint32_t, kBoards + 1>;

// The n-th message of a node (from 0), given how many it has already put on
// each board: round the boards, but never more on a board purged by count
// than its share of CountKill, so that the count rule cannot reach the
// nodes' messages however many of them the count pass meets. Every fifth
// message takes three text blocks.
HudsonMsg NodeMsg(int node, uint32_t n, BoardTally& per_board) {
  int board = 1 + static_cast<int>((n + static_cast<uint32_t>(node) * 5) % kBoards);
  while (IsCountBoard(board) && per_board[board] >= kNodeCountCap) board = 1 + board % kBoards;
  ++per_board[board];
  HudsonMsg m;
  m.Board = static_cast<uint8_t>(board);
  m.Date = writers::DateDaysAgo(0);
  m.From = NodeName(node);
  m.To = "All";
  m.Subj = "Beside the purge " + std::to_string(n);
  m.Text = NodeName(node) + " wrote this beside the purge, message " + std::to_string(n) + ".\r";
  if (n % 5 == 0) m.Text += std::string(600, 'x') + "\r";
  return m;
}

// The base as its files hold it, decoded record by record.
struct HudsonFiles {
  MsgInfoType info;
  std::vector<MsgIdxType> idx;
  std::vector<MsgToIdxType> toidx;
  std::vector<MsgHdrType> hdr;
  std::vector<uint8_t> txt;
  std::vector<std::string> damage;  // sizes that are no whole number of records
};

template <class Rec>
std::vector<Rec> Records(const std::string& path, std::vector<std::string>& damage) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  if (bytes.size() % Rec::kSize != 0) damage.push_back(path + " holds " + std::to_string(bytes.size()) + " bytes");
  std::vector<Rec> out;
  for (size_t at = 0; at + Rec::kSize <= bytes.size(); at += Rec::kSize)
    out.push_back(Rec::Decode(std::span<const uint8_t, Rec::kSize>(bytes.data() + at, Rec::kSize)));
  return out;
}

HudsonFiles ReadHudson(const std::string& dir) {
  HudsonFiles f;
  std::vector<MsgInfoType> info = Records<MsgInfoType>(dir + "/MSGINFO.BBS", f.damage);
  if (info.size() != 1) f.damage.push_back("MSGINFO.BBS holds " + std::to_string(info.size()) + " records");
  if (!info.empty()) f.info = info[0];
  f.idx = Records<MsgIdxType>(dir + "/MSGIDX.BBS", f.damage);
  f.toidx = Records<MsgToIdxType>(dir + "/MSGTOIDX.BBS", f.damage);
  f.hdr = Records<MsgHdrType>(dir + "/MSGHDR.BBS", f.damage);
  f.txt = ReadBytes(dir + "/MSGTXT.BBS");
  if (f.txt.size() % MsgTxtType::kSize != 0) f.damage.push_back("MSGTXT.BBS is cut inside a block");
  return f;
}

// The text of the message whose header is `h`, from its blocks.
std::string TextOf(const HudsonFiles& f, const MsgHdrType& h) {
  std::string text;
  for (size_t b = h.StartRec; b < size_t{h.StartRec} + h.NumRecs; ++b) {
    if ((b + 1) * MsgTxtType::kSize > f.txt.size()) return text + "<cut>";
    text += MsgTxtType::Decode(std::span<const uint8_t, MsgTxtType::kSize>(f.txt.data() + b * MsgTxtType::kSize,
                                                                           MsgTxtType::kSize))
                .Text;
  }
  return text;
}

class HudsonBesideTest : public ::testing::Test {
 protected:
  std::string base() const { return root_ / "RA/MSGBASE"; }

  void WriteSystem(size_t originals) {
    std::vector<writers::RaArea> areas;
    for (int b = 1; b <= kBoards; ++b) {
      writers::RaArea a;
      a.AreaNum = static_cast<uint16_t>(b);
      a.Name = BoardName(b);
      a.DaysKill = kDaysKill;
      a.RecvKill = kRecvKill;
      a.CountKill = IsCountBoard(b) ? kCountKill : kNoCountKill;
      areas.push_back(a);
    }
    writers::RaConfig config;
    config.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(root_ / "RA", config, areas));
    plan_ = MakeOriginals(originals, msgs_);
    ASSERT_TRUE(writers::WriteHudsonBase(base(), msgs_));
  }

  // Starts node `node` appending NodeMsg 0, 1, 2... with its kind of lock,
  // `pace` apart. With `dwell`, the first message stops for that long (or
  // until the node is stopped) between its header and its index record,
  // and the node counts as under way from that moment.
  std::unique_ptr<PeerProcess> StartNode(int node, PeerLock lock, std::chrono::microseconds pace,
                                         std::chrono::microseconds dwell = {}) {
    std::string dir = base();
    auto appender = std::make_shared<std::unique_ptr<writers::HudsonAppender>>();
    auto tally = std::make_shared<BoardTally>();
    return std::make_unique<PeerProcess>(
        [=](uint32_t n, PeerControl& control) -> std::string {
          if (!*appender) *appender = std::make_unique<writers::HudsonAppender>(dir, lock);
          writers::HudsonAppender& a = **appender;
          if (n == 0 && dwell.count() > 0) {
            a.between_appends = [&control, dwell] {
              control.Ready();
              control.Pause(dwell);
            };
          } else {
            a.between_appends = nullptr;
          }
          return a.Append(NodeMsg(node, n, *tally)) != 0 ? "" : a.error();
        },
        pace);
  }

  ProgramResult Run() {
    return RunProgram(QUENTOX_BIN, {}, {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root_.path()});
  }

  // Checks the base and the report after a run beside nodes 0, 1... that
  // wrote written[node] messages each.
  void CheckAfter(const ProgramResult& r, const std::vector<uint32_t>& written) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A board refused is one failure here; its purge is then not judged.
    ReportCounts rc = ParseReport(r.out);
    std::vector<std::string> refused, other;
    for (const std::string& line : rc.other) (line.rfind("Cannot open ", 0) == 0 ? refused : other).push_back(line);
    EXPECT_TRUE(refused.empty()) << refused.size() << " of " << kBoards << " boards refused while a node wrote, first \""
                                 << refused.front() << "\"";
    EXPECT_TRUE(other.empty()) << "unexpected report line: " << other.front();
    auto is_refused = [&](int b) {
      return std::find(refused.begin(), refused.end(), "Cannot open " + BoardName(b)) != refused.end();
    };
    const size_t n0 = msgs_.size();
    size_t appended = 0;
    for (uint32_t w : written) appended += w;
    HudsonFiles f = ReadHudson(base());
    EXPECT_TRUE(f.damage.empty()) << f.damage.front();
    // The three parallel files hold one record per message, no more.
    ASSERT_EQ(f.hdr.size(), n0 + appended);
    ASSERT_EQ(f.idx.size(), f.hdr.size());
    ASSERT_EQ(f.toidx.size(), f.hdr.size());

    // Every record's three parts agree: a live message is live in all three,
    // a deleted one is marked in all three.
    size_t torn = 0;
    std::string first_torn;
    std::array<int, kHudsonBoards + 1> live{};
    for (size_t k = 0; k < f.hdr.size(); ++k) {
      const MsgHdrType& h = f.hdr[k];
      const bool gone = (h.MsgAttr & kAttrDeleted) != 0;
      const bool idx_ok = f.idx[k].Area == h.Area && f.idx[k].MsgNum == (gone ? kDeletedMsgNum : h.MsgNum);
      const bool to_ok = !gone || f.toidx[k].Name == kDeletedMarker;
      if (h.MsgNum != k + 1 || !idx_ok || !to_ok) {
        if (torn++ == 0) first_torn = "record " + std::to_string(k) + " (number " + std::to_string(h.MsgNum) + ")";
      }
      if (!gone) ++live[h.Area];
    }
    EXPECT_EQ(torn, 0u) << "records whose header, index and recipient disagree, first " << first_torn;

    // The nodes' messages, behind the originals in the order the nodes took
    // the lock: all there, live, with their own words.
    std::vector<BoardTally> tally(written.size());
    std::vector<uint32_t> next(written.size(), 0);
    size_t node_bad = 0;
    std::string first_node_bad;
    const std::string yesterday = writers::DateDaysAgo(1);  // for a run across midnight
    for (size_t k = n0; k < f.hdr.size(); ++k) {
      const MsgHdrType& h = f.hdr[k];
      size_t node = 0;
      while (node < written.size() && h.MsgFrom != NodeName(static_cast<int>(node))) ++node;
      bool ok = node < written.size() && next[node] < written[node];
      if (ok) {
        HudsonMsg want = NodeMsg(static_cast<int>(node), next[node]++, tally[node]);
        ok = h.Area == want.Board && h.MsgAttr == 0 && h.Subj == want.Subj &&
             (h.Date == want.Date || h.Date == yesterday) && f.idx[k].MsgNum == k + 1 &&
             f.toidx[k].Name == want.To && TextOf(f, h) == want.Text;
      }
      if (!ok && node_bad++ == 0) first_node_bad = "record " + std::to_string(k) + " from \"" + h.MsgFrom + "\"";
    }
    EXPECT_EQ(node_bad, 0u) << "messages of the nodes lost, changed or marked, first " << first_node_bad;
    EXPECT_EQ(next, written) << "messages of each node found";
    BoardTally nodes_on{};
    for (const BoardTally& t : tally)
      for (int b = 1; b <= kBoards; ++b) nodes_on[b] += t[b];

    // The originals: exactly those the rules select are marked. By age,
    // that is fixed; by count, it depends on how many of the nodes'
    // messages the count pass met (none to all on the board): the marked
    // survivors of the age pass must be the oldest ones, as many as
    // CountKill leaves no room for with some such number.
    std::array<int, kBoards + 1> marked_on{};
    size_t wrong = 0;
    std::string first_wrong;
    auto note_wrong = [&](size_t k, const char* why) {
      if (wrong++ == 0) first_wrong = "message " + std::to_string(k + 1) + " " + why;
    };
    for (int b = 1; b <= kBoards; ++b) {
      if (is_refused(b)) continue;
      std::vector<size_t> survivors;
      for (size_t k = 0; k < n0; ++k) {
        if (plan_[k].board != b) continue;
        const bool marked = (f.hdr[k].MsgAttr & kAttrDeleted) != 0;
        marked_on[b] += marked;
        if (plan_[k].by_age) {
          if (!marked) note_wrong(k, "is old enough but kept");
        } else {
          survivors.push_back(k);
        }
      }
      size_t cut = 0;  // survivors marked by count, from the oldest
      while (cut < survivors.size() && (f.hdr[survivors[cut]].MsgAttr & kAttrDeleted)) ++cut;
      for (size_t i = cut; i < survivors.size(); ++i)
        if (f.hdr[survivors[i]].MsgAttr & kAttrDeleted) note_wrong(survivors[i], "is marked behind a kept newer one");
      const size_t over = survivors.size() > kCountKill ? survivors.size() - kCountKill : 0;
      const size_t least = IsCountBoard(b) ? over : 0;
      const size_t most = IsCountBoard(b) ? std::min(survivors.size(), over + nodes_on[b]) : 0;
      EXPECT_TRUE(cut >= least && cut <= most)
          << BoardName(b) << ": " << cut << " survivors of the age pass marked by count, " << least << " to " << most
          << " expected (" << survivors.size() << " survivors, " << nodes_on[b] << " of the nodes' messages)";
    }
    EXPECT_EQ(wrong, 0u) << "originals marked against the rules, first " << first_wrong;

    // Counters equal the truth.
    int live_total = 0;
    for (int b = 1; b <= kHudsonBoards; ++b) {
      EXPECT_EQ(f.info.AreaActive[b - 1], live[b]) << "AreaActive of board " << b;
      live_total += live[b];
    }
    EXPECT_EQ(f.info.Active, live_total);
    EXPECT_EQ(f.info.HighMsg, n0 + appended);
    EXPECT_EQ(f.info.LowMsg, 1);

    // The report: each board's deletions as the files show them, its
    // examined count its originals plus at most the nodes' ones.
    int sum_purged = 0, sum_examined = 0;
    for (int b = 1; b <= kBoards; ++b) {
      if (is_refused(b)) continue;
      auto it = rc.areas.find(BoardName(b));
      if (it == rc.areas.end()) {
        ADD_FAILURE() << "no \"Purged\" line for " << BoardName(b);
        continue;
      }
      const int originals = static_cast<int>(std::count_if(plan_.begin(), plan_.end(),
                                                           [b](const Original& o) { return o.board == b; }));
      EXPECT_EQ(it->second.first, marked_on[b]) << BoardName(b);
      EXPECT_GE(it->second.second, originals) << BoardName(b);
      EXPECT_LE(it->second.second, originals + static_cast<int>(nodes_on[b])) << BoardName(b);
      sum_purged += it->second.first;
      sum_examined += it->second.second;
    }
    EXPECT_EQ(rc.total_purged, sum_purged);
    EXPECT_EQ(rc.total_examined, sum_examined);
    met_by_age_ = sum_examined - static_cast<int>(n0);
    purged_ = sum_purged;
  }

  TempDir root_;
  std::vector<HudsonMsg> msgs_;
  std::vector<Original> plan_;
  int met_by_age_ = 0;  // the nodes' messages the age pass examined
  int purged_ = 0;
};

// Two nodes, one with each kind of lock, write from before the run starts
// until the program has ended.
TEST_F(HudsonBesideTest, TwoNodesWriteForTheWholeRun) {
  constexpr size_t kOriginals = 25000;
  WriteSystem(kOriginals);
  std::vector<std::unique_ptr<PeerProcess>> nodes;
  for (int node = 0; node < kNodes; ++node) {
    nodes.push_back(StartNode(node, kNodeLock[node], kPeerPace));
    ASSERT_TRUE(nodes.back()->started()) << nodes.back()->Stop().error;
  }
  ProgramResult r;
  BesideRun b = RunBeside(nodes, [&] { r = Run(); });
  ASSERT_EQ(b.failure, "") << "the run took " << b.seconds << " s and wrote\n" << r.out << r.err;
  CheckAfter(r, b.steps);
  std::printf("[ figures  ] %zu originals, %d purged; the nodes appended %u (%s) and %u (%s) beside a run of "
              "%.2f s, the age pass met %d of them\n",
              kOriginals, purged_, b.steps[0], writers::PeerLockName(kNodeLock[0]), b.steps[1],
              writers::PeerLockName(kNodeLock[1]), b.seconds, met_by_age_);
}

// A node caught between its appends when the run opens the boards: the
// header is in, the index and recipient records are not, and the node holds
// the base lock. That is a writer at work, not a damaged base: once the node
// lets go the files agree again, so no board may be refused for it.
class HudsonNodeBetweenAppends : public HudsonBesideTest, public ::testing::WithParamInterface<PeerLock> {};

TEST_P(HudsonNodeBetweenAppends, HidesNoBoard) {
  WriteSystem(600);
  std::vector<std::unique_ptr<PeerProcess>> nodes;
  nodes.push_back(StartNode(0, GetParam(), kPeerPace, std::chrono::milliseconds(500)));
  ASSERT_TRUE(nodes[0]->started()) << nodes[0]->Stop().error;
  ProgramResult r;
  BesideRun b = RunBeside(nodes, [&] { r = Run(); });
  ASSERT_EQ(b.failure, "") << r.out << r.err;
  CheckAfter(r, b.steps);
}

INSTANTIATE_TEST_SUITE_P(LockKinds, HudsonNodeBetweenAppends,
                         ::testing::Values(PeerLock::kOpenFileDescription, PeerLock::kProcess),
                         [](const auto& info) { return std::string(writers::PeerLockName(info.param)); });

}  // namespace
}  // namespace quentox::testing
