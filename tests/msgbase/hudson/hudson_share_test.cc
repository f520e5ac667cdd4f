// Deleting beside another program of the BBS that takes the same base lock
// (a child process holding byte 406 of MSGINFO.BBS). The retries' waits
// take no time here: they are counted, and the other program lets go at a
// chosen one.
#include "hudson_fixture.h"
#include "support/fake_clock.h"

namespace quentox::testing {
namespace {

using writers::HudsonMsg;
using writers::WriteHudsonBase;

// Shortly before midnight: a wait through the whole retry period runs into
// the next day, as it may in a nightly run.
const host::ClockReading kNow = Reading(2029, 2, 28, 23, 59, 50);

}  // namespace

void PrintTo(LockHolder::Kind kind, std::ostream* os) {
  *os << (kind == LockHolder::Kind::kProcess ? "classic lock" : "OFD lock");
}

namespace {

// Messages 1..6 on boards 7 and 2 in turn (7 holds 1, 3, 5).
class HudsonShare : public ::testing::TestWithParam<LockHolder::Kind> {
 protected:
  void SetUp() override { ASSERT_TRUE(WriteHudsonBase(dir(), writers::InterleavedMsgs(1, 6, {7, 2}))); }
  const std::string& dir() const { return tmp_.path(); }

  std::unique_ptr<HudsonMsgObj> Open() {
    auto h = BindHudson(host, dir(), 7);
    EXPECT_EQ(h->OpenMsgBase(), 0);
    return h;
  }
  static void DeleteAt(HudsonMsgObj& h, int32_t num) {
    h.SeekFirst(num);
    ASSERT_TRUE(h.SeekFound());
    ASSERT_EQ(h.GetMsgNum(), num);
    h.MsgStartUp();
    h.DeleteMsg();
  }
  bool IndexLive(size_t pos) const {
    return RecordAt(ReadBytes(dir() + "/MSGIDX.BBS"), 3, pos) != std::vector<uint8_t>{0xFF, 0xFF, 7};
  }
  FakeClockFs& clock() { return fake_.clock(); }

  ScopedFakeClock fake_{kNow};
  host::Host& host = fake_.host();
  TempDir tmp_;
};

// The other program's post of a message on board 2: counters read, raised
// and written back.
void PostOnBoard2(int fd) {
  MsgInfoType::Bytes bytes;
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) _exit(4);
  MsgInfoType info = MsgInfoType::Decode(bytes);
  ++info.HighMsg;
  ++info.Active;
  ++info.AreaActive[1];
  info.Encode(bytes);
  if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) _exit(5);
}

// Another process takes the base lock, posts through the descriptor that
// holds it (closing any other descriptor would drop a classic lock) and
// lets go. 0 when it did all of it.
int PostUnderLockElsewhere(const std::string& dir, LockHolder::Kind kind) {
  return InChild([&] {
    int fd = open((dir + "/MSGINFO.BBS").c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kBaseLockStart;
    fl.l_len = kBaseLockLen;
    int cmd = kind == LockHolder::Kind::kProcess ? F_SETLK : F_OFD_SETLK;
    if (fd < 0 || fcntl(fd, cmd, &fl) != 0) return 1;
    PostOnBoard2(fd);
    fl.l_type = F_UNLCK;
    return fcntl(fd, cmd, &fl) == 0 ? 0 : 2;
  });
}

TEST_P(HudsonShare, ADeletionWaitsForALockHeldBriefly) {
  auto h = Open();
  HeldBaseLock other(dir(), GetParam());
  ASSERT_TRUE(other.ok());
  // It lets go during the fifth wait: the sixth attempt takes the lock.
  clock().AtSleep(5, [&] { other.Release(); });
  DeleteAt(*h, 3);
  EXPECT_EQ(clock().lock_attempts(), 6);
  EXPECT_EQ(clock().sleeps(), 5);
  EXPECT_FALSE(IndexLive(2));
  MsgInfoType info = ReadInfo(dir());
  EXPECT_EQ(info.Active, 5);
  EXPECT_EQ(info.AreaActive[6], 2);
  EXPECT_TRUE(BaseLockFree(dir()));
  h->CloseMsgBase();
}

TEST_P(HudsonShare, CountersChangedUnderTheLockSurvive) {
  auto h = Open();
  DeleteAt(*h, 1);

  // Between two deletions, another program posts under the lock.
  EXPECT_EQ(PostUnderLockElsewhere(dir(), GetParam()), 0);
  DeleteAt(*h, 3);

  // And once more while our deletion waits for the lock: the holder's post
  // (written here on its behalf while it holds the byte) must be read only
  // after it let go.
  {
    HeldBaseLock other(dir(), GetParam());
    ASSERT_TRUE(other.ok());
    MsgInfoType posted = ReadInfo(dir());
    ++posted.HighMsg;
    ++posted.Active;
    ++posted.AreaActive[1];
    auto bytes = EncodeRecord(posted);
    WriteBytes(dir() + "/MSGINFO.BBS", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    clock().AtSleep(3, [&] { other.Release(); });
    DeleteAt(*h, 5);
    EXPECT_EQ(clock().sleeps(), 3);
  }

  MsgInfoType info = ReadInfo(dir());
  EXPECT_EQ(info.HighMsg, 8);
  EXPECT_EQ(info.Active, 6 - 3 + 2);
  EXPECT_EQ(info.AreaActive[6], 0);
  EXPECT_EQ(info.AreaActive[1], 3 + 2);
  h->CloseMsgBase();
}

// Another program appends a message as three records, one file after the
// other, under the base lock; caught in between, the files disagree. Asked
// again under the lock, the base is whole and opens: a busy base is no
// damaged one.
TEST_P(HudsonShare, ABaseCaughtInTheMiddleOfAnAppendOpensOnceTheWriterIsDone) {
  HeldBaseLock other(dir(), GetParam());
  ASSERT_TRUE(other.ok());
  auto append = [&](const char* name, size_t size) {
    std::vector<uint8_t> bytes = ReadBytes(dir() + "/" + name);
    bytes.resize(bytes.size() + size, 0x20);
    WriteBytes(dir() + "/" + name, bytes);
  };
  append("MSGHDR.BBS", 187);  // the header is there, the index records not yet
  // The writer finishes its message and lets go during our third wait.
  clock().AtSleep(3, [&] {
    append("MSGIDX.BBS", 3);
    append("MSGTOIDX.BBS", 36);
    other.Release();
  });
  auto h = BindHudson(host, dir(), 7);
  EXPECT_EQ(h->OpenMsgBase(), 0);
  EXPECT_EQ(clock().sleeps(), 3);
  EXPECT_TRUE(BaseLockFree(dir()));
  h->CloseMsgBase();

  // Damaged for good, it is refused after the lock came free at once, and
  // left as it was.
  append("MSGHDR.BBS", 187);
  DirSnapshot before = Snapshot(dir());
  auto g = BindHudson(host, dir(), 7);
  EXPECT_EQ(g->OpenMsgBase(), kHudsonBroken);
  EXPECT_EQ(Snapshot(dir()), before);
  EXPECT_TRUE(BaseLockFree(dir()));
}

INSTANTIATE_TEST_SUITE_P(OfdAndClassicLocks, HudsonShare,
                         ::testing::Values(LockHolder::Kind::kOpenFileDescription, LockHolder::Kind::kProcess),
                         [](const ::testing::TestParamInfo<LockHolder::Kind>& p) {
                           return p.param == LockHolder::Kind::kProcess ? "Classic" : "Ofd";
                         });

TEST(HudsonShareLong, ALockHeldPastTheRetriesLeavesThatMessageAlone) {
  ScopedFakeClock fake(kNow);
  FakeClockFs& clock = fake.clock();
  host::Host& host = fake.host();
  TempDir tmp;
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), writers::InterleavedMsgs(1, 4, {7})));
  DirSnapshot before = Snapshot(tmp.path());
  auto h = BindHudson(host, tmp.path(), 7);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  h->SeekFirst(1);
  h->MsgStartUp();
  {
    HeldBaseLock other(tmp.path());
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(h->DeleteMsg());
    // 150 attempts 100 ms apart.
    EXPECT_EQ(clock.lock_attempts(), 150);
    EXPECT_EQ(clock.sleeps(), 150);
    EXPECT_EQ(clock.slept_ms(), 15000);
    EXPECT_EQ(Snapshot(tmp.path()), before);
    // While the same holder keeps it, the next deletion in this base does
    // not wait a whole retry period again: one attempt, and it is left.
    h->SeekNext();
    ASSERT_TRUE(h->SeekFound());
    h->MsgStartUp();
    EXPECT_FALSE(h->DeleteMsg());
    EXPECT_EQ(clock.lock_attempts(), 151);
    // Nor does the next area on the same shared base: every board opens
    // the same MSGINFO.BBS anew.
    auto next_area = BindHudson(host, tmp.path(), 7);
    ASSERT_EQ(next_area->OpenMsgBase(), 0);
    next_area->SeekFirst(3);
    ASSERT_TRUE(next_area->SeekFound());
    next_area->MsgStartUp();
    EXPECT_FALSE(next_area->DeleteMsg());
    EXPECT_EQ(clock.lock_attempts(), 152);
    EXPECT_EQ(clock.sleeps(), 150);
    next_area->CloseMsgBase();
    EXPECT_EQ(Snapshot(tmp.path()), before);
    h->SeekPrior();
    other.Release();
  }
  // The run goes on: the next deletion works.
  h->SeekNext();
  ASSERT_TRUE(h->SeekFound());
  ASSERT_EQ(h->GetMsgNum(), 2);
  h->MsgStartUp();
  EXPECT_TRUE(h->DeleteMsg());
  EXPECT_EQ(clock.lock_attempts(), 153);
  EXPECT_EQ(clock.sleeps(), 150);
  EXPECT_EQ(RecordAt(ReadBytes(tmp / "MSGIDX.BBS"), 3, 0), (std::vector<uint8_t>{1, 0, 7}));
  EXPECT_EQ(RecordAt(ReadBytes(tmp / "MSGIDX.BBS"), 3, 1), (std::vector<uint8_t>{0xFF, 0xFF, 7}));
  MsgInfoType info = ReadInfo(tmp.path());
  EXPECT_EQ(info.Active, 3);
  EXPECT_EQ(info.AreaActive[6], 3);
  h->CloseMsgBase();
}

}  // namespace
}  // namespace quentox::testing
