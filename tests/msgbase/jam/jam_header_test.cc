// Reading message headers: subfield decoding with its caps and bounds, the
// kludge buffer, dates, and headers that are damaged or cut short.
#include <filesystem>
#include <optional>
#include <random>

#include "jam_support.h"

namespace quentox::testing {
namespace {

// One subfield as it lies in the file; `declared` may differ from the data
// actually following it.
std::vector<uint8_t> Sub(uint16_t id, const std::string& data, std::optional<int32_t> declared = {}) {
  std::vector<uint8_t> b(8 + data.size());
  Store16(b.data(), id);
  Store16(b.data() + 2, 0);
  Store32(b.data() + 4, static_cast<uint32_t>(declared ? *declared : static_cast<int32_t>(data.size())));
  std::copy(data.begin(), data.end(), b.begin() + 8);
  return b;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string Letters(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
  return s;
}

std::string K(const std::string& line) { return "\x01" + line + "\r"; }

class JamHeaderTest : public JamTest {
 protected:
  // A base whose message 1 has the given subfield area; returns it loaded.
  std::unique_ptr<JamMsgObj> LoadOne(const std::vector<uint8_t>& subs, std::optional<int32_t> sublen = {},
                                     uint32_t attr = 0, uint32_t date = 1000000000u) {
    JamMsg m = LiveMsg(date, attr);
    m.RawSubfields = subs;
    m.SubFieldLen = sublen;
    Write({m});
    auto obj = Open();
    obj->SeekFirst(1);
    EXPECT_TRUE(obj->SeekFound());
    obj->MsgStartUp();
    EXPECT_EQ(obj->LastError(), 0);
    return obj;
  }
};

TEST_F(JamHeaderTest, SubfieldDecoding) {
  const std::string s300 = Letters(300);
  struct Case {
    const char* name;
    std::vector<uint8_t> subs;
    std::optional<int32_t> sublen;
    uint32_t attr;
    std::string from, to, subj, kludges;
  } cases[] = {
      {"names and subject",
       Cat({Sub(2, "Sysop"), Sub(3, "All"), Sub(6, "Hello there")}), {}, 0, "Sysop", "All", "Hello there", ""},
      {"caps of 65 and 100", Cat({Sub(2, s300), Sub(3, s300), Sub(6, s300)}), {}, 0,
       s300.substr(0, 65), s300.substr(0, 65), s300.substr(0, 100), ""},
      {"kludge cap of 240", Sub(2001, s300), {}, 0, "", "", "", K("SEEN-BY: " + s300.substr(0, 240))},
      {"kludges in the order they lie",
       Cat({Sub(2002, "280/1"), Sub(2001, "280/1 2"), Sub(4, "2:280/1 1234abcd"), Sub(5, "2:280/2 0badf00d"),
            Sub(7, "Tosser 1.0"), Sub(8, "2:280/1 @20240101"), Sub(2000, "TZUTC: 0100"), Sub(2003, "NPD")}),
       {}, 0, "", "", "",
       K("PATH: 280/1") + K("SEEN-BY: 280/1 2") + K("MSGID: 2:280/1 1234abcd") + K("REPLY: 2:280/2 0badf00d") +
           K("PID: Tosser 1.0") + K("Via 2:280/1 @20240101") + K("TZUTC: 0100") + K("FLAGS: NPD")},
      {"unknown ids are passed over", Cat({Sub(10, "x"), Sub(999, s300), Sub(2, "After")}), {}, 0, "After", "", "", ""},
      {"attached file without the bit", Cat({Sub(6, "Subject"), Sub(9, "FILE.ZIP")}), {}, 0, "", "", "Subject", ""},
      {"attached file with the bit", Cat({Sub(6, "Subject"), Sub(9, "FILE.ZIP")}), {}, Jam_FAttach, "", "",
       "FILE.ZIP", ""},
      {"file request with the bit", Cat({Sub(6, "Subject"), Sub(11, "LIST.TXT")}), {}, Jam_FileReq, "", "",
       "LIST.TXT", ""},
      {"file request without the bit", Cat({Sub(11, "LIST.TXT"), Sub(6, "Subject")}), {}, Jam_FAttach, "", "",
       "Subject", ""},
      {"SubFieldLen 0 decodes nothing", Sub(2, "Sysop"), 0, 0, "", "", "", ""},
      {"negative SubFieldLen decodes nothing", Sub(2, "Sysop"), -8, 0, "", "", "", ""},
      {"a head past SubFieldLen", Cat({Sub(2, "Ab"), Sub(3, "Cd")}), 14, 0, "Ab", "", "", ""},
      {"text past SubFieldLen", Cat({Sub(2, "Ab"), Sub(3, "Cdef")}), 20, 0, "Ab", "", "", ""},
      {"negative data length", Cat({Sub(2, "Ab"), Sub(3, "Cd", -4), Sub(6, "Never")}), {}, 0, "Ab", "", "", ""},
      // The capped text would lie inside the area, but the length is not one.
      {"absurd data length", Cat({Sub(2, "Ab"), Sub(3, Letters(70), 0x7FFFFFFF), Sub(6, "Never")}), {}, 0, "Ab",
       "", "", ""},
      {"SubFieldLen beyond the file", Cat({Sub(2, "Ab"), Sub(3, "Cd", 50)}), 100000, 0, "Ab", "", "", ""},
      {"empty data", Cat({Sub(2, ""), Sub(6, "S")}), {}, 0, "", "", "S", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = LoadOne(c.subs, c.sublen, c.attr);
    EXPECT_EQ(m->GetFrom(), c.from);
    EXPECT_EQ(m->GetTo(), c.to);
    EXPECT_EQ(m->GetSubj(), c.subj);
    EXPECT_EQ(std::string(m->TxtSub()), c.kludges);
    m->CloseMsgBase();
  }
}

TEST_F(JamHeaderTest, AddressSubfields) {
  auto m = LoadOne(Cat({Sub(0, "2:280/5555.1@fidonet"), Sub(1, "280/7")}));
  AddrType orig, dest;
  m->GetOrig(orig);
  m->GetDest(dest);
  EXPECT_EQ(orig, (AddrType{2, 280, 5555, 1}));
  EXPECT_EQ(dest, (AddrType{0, 280, 7, 0}));  // zone from the all-zero default
}

TEST_F(JamHeaderTest, KludgeBufferHoldsAtMost4097Characters) {
  std::vector<uint8_t> subs;
  for (int i = 0; i < 20; ++i) {
    auto s = Sub(2001, Letters(240));
    subs.insert(subs.end(), s.begin(), s.end());
  }
  auto m = LoadOne(subs);
  ASSERT_EQ(m->TxtSub().size(), 4097u);
  std::string want;
  for (int i = 0; i < 20; ++i) want += K("SEEN-BY: " + Letters(240));
  EXPECT_EQ(std::string(m->TxtSub()), want.substr(0, 4097));
}

TEST_F(JamHeaderTest, DecodingStopsAtTheEndOfTheSubfieldBuffer) {
  // A subfield area of 9000 bytes: the first 8192 are held. The subject's
  // head fits in them, its text does not.
  auto big = Sub(99, std::string(8170, 'z'));  // bytes 0..8177
  auto subj = Sub(6, Letters(50));              // head at 8178..8185, text from 8186
  auto tail = Sub(2, std::string(9000 - 8178 - 58 - 8, 'q'));
  auto m = LoadOne(Cat({big, subj, tail}));
  EXPECT_EQ(m->GetSubj(), "");
  EXPECT_EQ(m->GetFrom(), "");

  // A text that starts inside the buffer and is cut by the cap is taken.
  auto big2 = Sub(99, std::string(8100, 'z'));  // 0..8107
  auto from = Sub(2, Letters(500));              // text from 8116; 65 bytes fit
  auto m2 = LoadOne(Cat({big2, from}));
  EXPECT_EQ(m2->GetFrom(), Letters(65));
}

TEST_F(JamHeaderTest, DatesAndTimes) {
  struct Case {
    uint32_t secs;
    const char* date;
    const char* time;
  } cases[] = {
      {0, "01-01-70", " 0:00"},
      {762858422, "03-05-94", " 9:07"},
      {951782400, "02-29-00", " 0:00"},
      {2147483647u, "01-19-38", " 3:14"},
      {2147483648u, "01-19-38", " 3:14"},  // past the signed range: still a 2038 date
      {4102444800u, "01-01-00", " 0:00"},  // 2100-01-01
      {0xFFFFFFFFu, "02-07-06", " 6:28"},  // 2106-02-07 06:28:15
  };
  for (const Case& c : cases) {
    auto m = LoadOne(Sub(2, "x"), {}, 0, c.secs);
    EXPECT_EQ(m->GetDate(), c.date) << c.secs;
    EXPECT_EQ(m->GetTime(), c.time) << c.secs;
    m->CloseMsgBase();
  }
}

TEST_F(JamHeaderTest, FlagsAnswerFromTheLoadedHeader) {
  struct Case {
    uint32_t attr;
    bool rcvd, deleted, fattach, freq;
  } cases[] = {
      {0, false, false, false, false},
      {Jam_Rcvd, true, false, false, false},
      {Jam_Deleted, false, true, false, false},
      {Jam_FAttach | Jam_FileReq, false, false, true, true},
      {0xFFFFFFFFu, true, true, true, true},
  };
  for (const Case& c : cases) {
    auto m = LoadOne({}, {}, c.attr);
    EXPECT_EQ(m->IsRcvd(), c.rcvd) << c.attr;
    EXPECT_EQ(m->IsDeleted(), c.deleted) << c.attr;
    EXPECT_EQ(m->IsFAttach(), c.fattach) << c.attr;
    EXPECT_EQ(m->IsFileReq(), c.freq) << c.attr;
    m->CloseMsgBase();
  }
}

TEST_F(JamHeaderTest, AHeaderThatCannotBeReadLoadsNothing) {
  JamMsg first = LiveMsg(762858422u, Jam_Rcvd | Jam_Deleted, {writers::JamFrom("First")});
  JamMsg second = LiveMsg(0, 0, {writers::JamFrom("Second")});
  auto w = Write({first, second, LiveMsg()});
  // Message 2's record points past the end of .JHR; message 3's at its last
  // few bytes, too few for a fixed header.
  auto jhr_size = static_cast<uint32_t>(ReadBytes(w.Jhr).size());
  Patch32(w.Jdx, 8 + 4, jhr_size + 5000);
  Patch32(w.Jdx, 16 + 4, jhr_size - 20);
  auto m = Open();
  m->SeekFirst(1);
  m->MsgStartUp();
  ASSERT_EQ(m->GetFrom(), "First");
  ASSERT_TRUE(m->IsDeleted());
  for (int32_t num : {2, 3}) {
    m->SeekFirst(num);
    ASSERT_TRUE(m->SeekFound());
    m->MsgStartUp();
    EXPECT_EQ(m->LastError(), kErrShortRead) << num;
    EXPECT_EQ(m->GetFrom(), "") << num;
    EXPECT_EQ(m->TxtSub(), "") << num;
    // Neither the previous message's date nor its bits are passed off as
    // this one's: an empty date is never old.
    EXPECT_EQ(m->GetDate(), "") << num;
    EXPECT_FALSE(m->IsRcvd()) << num;
    EXPECT_FALSE(m->IsDeleted()) << num;
  }
}

TEST_F(JamHeaderTest, MsgStartUpWithoutAMessageChangesOnlyItsFirstStep) {
  auto w = Write({LiveMsg(762858422u, 0, {writers::JamFrom("Someone")})});
  auto m = Open();
  m->SeekFirst(1);
  m->MsgStartUp();
  m->SeekNext();
  ASSERT_FALSE(m->SeekFound());
  m->MsgStartUp();
  EXPECT_EQ(m->LastError(), 0);
  EXPECT_EQ(m->GetFrom(), "");
  EXPECT_EQ(m->GetDate(), "");
}

// The subfields are decoded when first asked for, and then belong to the
// header MsgStartUp loaded: not to the message a later seek moved to, not to
// the attributes as changed since, and never decoded twice.
TEST_F(JamHeaderTest, SubfieldsBelongToTheLoadedHeader) {
  auto w = Write({LiveMsg(762858422u, Jam_FAttach, {writers::JamFrom("First"), writers::JamSubject("One"),
                                                    {jsEnclFile, "ONE.ZIP"}, writers::JamPath("280/1")}),
                  LiveMsg(0, 0, {writers::JamFrom("Second"), writers::JamSubject("Two"), writers::JamPath("280/2")})});
  auto m = Open();
  m->SeekFirst(1);
  m->MsgStartUp();
  m->SeekNext();  // the walk moves on without loading message 2
  ASSERT_TRUE(m->SeekFound());
  EXPECT_EQ(m->GetFrom(), "First");
  EXPECT_EQ(m->GetSubj(), "ONE.ZIP");
  EXPECT_EQ(m->TxtSub(), K("PATH: 280/1"));
  EXPECT_EQ(m->TxtSub(), K("PATH: 280/1"));  // asked again: the same lines, not twice

  m->MsgStartUp();  // message 2
  EXPECT_EQ(m->GetDate(), "01-01-70");
  EXPECT_EQ(m->TxtSub(), K("PATH: 280/2"));
  EXPECT_EQ(m->GetFrom(), "Second");

  // Message 1 again: its bit chose the subject when it was loaded, whatever
  // the buffer's bits are by the time the subject is asked for.
  m->SeekFirst(1);
  m->MsgStartUp();
  m->SetAttr1(Jam_FAttach, false);
  EXPECT_EQ(m->GetSubj(), "ONE.ZIP");
  m->SeekFirst(2);
  m->MsgStartUp();
  m->SetAttr1(Jam_FAttach, true);
  EXPECT_EQ(m->GetSubj(), "Two");

  // A deletion replaces the fixed header with the one read under the lock;
  // the subfields asked for afterwards are still the message's own.
  m->SeekFirst(1);
  m->MsgStartUp();
  ASSERT_TRUE(m->DeleteMsg());
  EXPECT_EQ(m->GetFrom(), "First");
  EXPECT_EQ(m->GetSubj(), "ONE.ZIP");
  EXPECT_EQ(m->TxtSub(), K("PATH: 280/1"));
}

// The date and time texts describe the last header loaded, however many
// loads went by unasked; a load that fails leaves the time of the last one
// that succeeded, and no date.
TEST_F(JamHeaderTest, DateTextsOfTheLastLoadedHeader) {
  auto w = Write({LiveMsg(762858422u), LiveMsg(951782400u + 3600 * 13 + 60 * 5), LiveMsg()});
  Patch32(w.Jdx, 16 + 4, static_cast<uint32_t>(ReadBytes(w.Jhr).size()) + 100);  // message 3 unreadable
  auto m = Open();
  EXPECT_EQ(m->GetTime(), "");  // nothing loaded yet
  m->SeekFirst(1);
  m->MsgStartUp();
  m->SeekNext();
  m->MsgStartUp();
  EXPECT_EQ(m->GetTime(), "13:05");
  EXPECT_EQ(m->GetDate(), "02-29-00");
  m->SeekNext();
  m->MsgStartUp();
  ASSERT_EQ(m->LastError(), kErrShortRead);
  EXPECT_EQ(m->GetDate(), "");
  EXPECT_EQ(m->GetTime(), "13:05");
  m->SeekFirst(1);
  m->MsgStartUp();
  EXPECT_EQ(m->GetTime(), " 9:07");
  EXPECT_EQ(m->GetDate(), "03-05-94");
}

// The last header of .JHR: its fixed part ends the file, or its subfields
// are cut off by the end of the file (another program may truncate the file
// between the load and the question). The fixed header loads either way, and
// only the bytes that are there are decoded.
TEST_F(JamHeaderTest, AHeaderAtTheEndOfTheFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> subs;
    size_t keep;  // subfield bytes left in the file
    bool cut_after_load;
    std::string from, subj;
  } cases[] = {
      {"no subfields at all", {}, 0, false, "", ""},
      {"declared subfields, none in the file", Cat({Sub(2, "Sysop"), Sub(6, "Hello")}), 0, false, "", ""},
      {"cut inside the second subfield's text", Cat({Sub(2, "Sysop"), Sub(6, "Hello")}), 13 + 10, false, "Sysop",
       ""},
      {"cut inside the second subfield's head", Cat({Sub(2, "Sysop"), Sub(6, "Hello")}), 13 + 3, false, "Sysop",
       ""},
      {"whole", Cat({Sub(2, "Sysop"), Sub(6, "Hello")}), 26, false, "Sysop", "Hello"},
      {"cut after the load", Cat({Sub(2, "Sysop"), Sub(6, "Hello")}), 13, true, "Sysop", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JamMsg first = LiveMsg(762858422u, 0, {writers::JamFrom("Before")});
    JamMsg last = LiveMsg(951782400u, Jam_Rcvd);
    last.RawSubfields = c.subs;
    auto w = Write({first, last});
    std::vector<uint8_t> jhr = ReadBytes(w.Jhr);
    size_t end = static_cast<size_t>(w.HdrLoc[1]) + 76 + c.keep;
    ASSERT_LE(end, jhr.size());
    auto cut = [&] { std::filesystem::resize_file(w.Jhr, end); };
    if (!c.cut_after_load) cut();

    auto m = Open();
    m->SeekFirst(1);
    m->MsgStartUp();
    m->SeekNext();
    m->MsgStartUp();
    ASSERT_EQ(m->LastError(), 0);
    if (c.cut_after_load) cut();
    EXPECT_EQ(m->GetDate(), "02-29-00");
    EXPECT_TRUE(m->IsRcvd());
    EXPECT_EQ(m->GetFrom(), c.from);
    EXPECT_EQ(m->GetSubj(), c.subj);
    EXPECT_EQ(m->TxtSub(), "");
    m->CloseMsgBase();
  }
}

// Header areas that other programs damaged: random bytes where headers and
// subfields should be. Reading them must stay inside the buffers (the
// sanitizer build checks) and a deletion must not write over them.
TEST_F(JamHeaderTest, DamagedHeaderAreasAreReadWithoutHarm) {
  std::mt19937 rng(20240607);
  for (int round = 0; round < 150; ++round) {
    JamMsg m = LiveMsg();
    std::vector<uint8_t> junk(rng() % 400);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    m.RawSubfields = junk;
    if (round % 3 == 0) m.SubFieldLen = static_cast<int32_t>(rng());
    auto w = Write({m});
    // Damage the fixed header too, except on every fourth round.
    if (round % 4 != 0) {
      std::vector<uint8_t> fixed(76);
      for (auto& b : fixed) b = static_cast<uint8_t>(rng());
      fixed[55] &= 0x7F;  // not marked deleted, so that a deletion is attempted
      PatchFile(w.Jhr, 1024, fixed);
    }
    auto before = Snapshot(w);
    bool signed_hdr = before[0][1024] == 'J' && before[0][1025] == 'A' && before[0][1026] == 'M' &&
                      before[0][1027] == 0;
    auto obj = Open();
    obj->SeekFirst(1);
    ASSERT_TRUE(obj->SeekFound());
    obj->MsgStartUp();
    // Without its signature a header is no message: nothing to judge.
    EXPECT_EQ(obj->LastError(), signed_hdr ? 0 : 100);
    EXPECT_EQ(obj->HeaderLoaded(), signed_hdr);
    EXPECT_LE(obj->GetFrom().size(), 65u);
    EXPECT_LE(obj->GetSubj().size(), 100u);
    EXPECT_EQ(obj->GetDate().size(), signed_hdr ? 8u : 0u);
    obj->DeleteMsg();
    obj->CloseMsgBase();
    if (!signed_hdr) {
      EXPECT_EQ(Snapshot(w), before) << round;  // no signature: not ours to change
    }
  }
}

}  // namespace
}  // namespace quentox::testing
