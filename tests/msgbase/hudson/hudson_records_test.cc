/*
 * Pins the on-disk bytes of the Hudson records by comparing encoded records with bytes written out
 * by hand, since a round trip alone would pass if encoder and decoder shared a mistake. Bytes and
 * Append build the two sides, and Counted supplies the expected string fields. Decoding is tested
 * on the encoder's output and on raw arrays, some with length bytes larger than their field.
 */
#include "msgbase/hudson/hudson_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "hudson_fixture.h"

namespace quentox {
namespace {

using testing::Counted;

template <class Rec>
std::vector<uint8_t> Bytes(const Rec& r) {
  auto b = EncodeRecord(r);
  return std::vector<uint8_t>(b.begin(), b.end());
}

void Append(std::vector<uint8_t>& v, const std::vector<uint8_t>& more) { v.insert(v.end(), more.begin(), more.end()); }

TEST(HudsonRecords, MsgInfoBytes) {
  // The two bytes of each value differ, so a swapped byte order shows: 0x0102 must be stored as 02
  // 01.
  MsgInfoType info;
  info.LowMsg = 0x0102;
  info.HighMsg = 0xFFFE;
  info.Active = 0x0304;
  info.AreaActive[0] = 0x0506;    // board 1 at offset 6
  info.AreaActive[6] = 0x0708;    // board 7 at offset 18
  info.AreaActive[199] = 0x090A;  // board 200 at offset 404
  std::vector<uint8_t> want(406, 0);
  want[0] = 0x02, want[1] = 0x01, want[2] = 0xFE, want[3] = 0xFF, want[4] = 0x04, want[5] = 0x03;
  want[6] = 0x06, want[7] = 0x05, want[18] = 0x08, want[19] = 0x07, want[404] = 0x0A, want[405] = 0x09;
  EXPECT_EQ(Bytes(info), want);
  EXPECT_EQ(MsgInfoType::Decode(EncodeRecord(info)), info);

  // A new base's record.
  std::vector<uint8_t> fresh(406, 0);
  // LowMsg starts at 1; all other counters are zero.
  fresh[0] = 1;
  EXPECT_EQ(Bytes(MsgInfoType{}), fresh);
}

TEST(HudsonRecords, MsgIdxBytes) {
  EXPECT_EQ(Bytes(MsgIdxType{0x1234, 7}), (std::vector<uint8_t>{0x34, 0x12, 7}));
  // Deletion replaces the number only; the board byte stays readable.
  EXPECT_EQ(Bytes(MsgIdxType{kDeletedMsgNum, 200}), (std::vector<uint8_t>{0xFF, 0xFF, 200}));
  MsgIdxType::Bytes raw{0xFF, 0xFF, 9};
  EXPECT_EQ(MsgIdxType::Decode(raw), (MsgIdxType{0xFFFF, 9}));
}

TEST(HudsonRecords, MsgToIdxBytes) {
  EXPECT_EQ(Bytes(MsgToIdxType{std::string(kDeletedMarker)}), Counted("* Deleted *", 35));
  // A name longer than the field is cut to 35 characters.
  std::string longname(40, 'x');
  EXPECT_EQ(Bytes(MsgToIdxType{longname}), Counted(std::string(35, 'x'), 35));
}

TEST(HudsonRecords, MsgHdrBytes) {
  MsgHdrType h;
  h.MsgNum = 0x0101;
  h.ReplyTo = 0x0202;
  h.SeeAlso = 0x0303;
  h.Extra = 0x0404;
  h.StartRec = 0x0506;
  h.NumRecs = 0x0708;
  // Negative values check the signed fields: -2 is stored as FE FF.
  h.DestNet = -2;
  h.DestNode = 0x0A0B;
  h.OrigNet = 0x0C0D;
  h.OrigNode = -1;
  h.DestZone = 0x11;
  h.OrigZone = 0x12;
  h.Cost = 0x1314;
  h.MsgAttr = 0x15;
  h.NetAttr = 0x16;
  h.Area = 0x17;
  h.Time = "12:34";
  h.Date = "06-15-99";
  h.MsgTo = "Joe User";
  h.MsgFrom = "Sysop";
  h.Subj = "Re: hello";

  std::vector<uint8_t> want = {0x01, 0x01, 0x02, 0x02, 0x03, 0x03, 0x04, 0x04, 0x06, 0x05, 0x08, 0x07,
                               0xFE, 0xFF, 0x0B, 0x0A, 0x0D, 0x0C, 0xFF, 0xFF, 0x11, 0x12, 0x14, 0x13,
                               0x15, 0x16, 0x17};
  Append(want, Counted("12:34", 5));
  Append(want, Counted("06-15-99", 8));
  Append(want, Counted("Joe User", 35));
  Append(want, Counted("Sysop", 35));
  Append(want, Counted("Re: hello", 72));
  // 27 bytes of numbers, then strings of 6, 9, 36, 36 and 73 bytes with their length bytes.
  ASSERT_EQ(want.size(), 187u);
  EXPECT_EQ(Bytes(h), want);
  EXPECT_EQ(MsgHdrType::Decode(EncodeRecord(h)), h);
}

TEST(HudsonRecords, DamagedLengthBytesStayInsideTheirFields) {
  // Length bytes of 255 in every string field: each text is cut to its
  // field's capacity and never reaches into the next field.
  MsgHdrType::Bytes raw{};
  for (size_t off : {MsgHdrType::kOffTime, MsgHdrType::kOffDate, MsgHdrType::kOffMsgTo, MsgHdrType::kOffMsgFrom,
                     MsgHdrType::kOffSubj}) {
    raw[off] = 255;
  }
  // Shows that the text starts right after the length byte. The other characters are zeros, so the
  // sizes below also show that decoding does not stop at a zero.
  raw[MsgHdrType::kOffDate + 1] = '0';
  MsgHdrType h = MsgHdrType::Decode(raw);
  EXPECT_EQ(h.Time.size(), 5u);
  EXPECT_EQ(h.Date.size(), 8u);
  EXPECT_EQ(h.Date[0], '0');
  EXPECT_EQ(h.MsgTo.size(), 35u);
  EXPECT_EQ(h.MsgFrom.size(), 35u);
  EXPECT_EQ(h.Subj.size(), 72u);

  MsgTxtType::Bytes block{};
  // Here 255 is the exact capacity, so nothing is cut.
  block[0] = 255;
  EXPECT_EQ(MsgTxtType::Decode(block).Text.size(), 255u);
}

TEST(HudsonRecords, MsgTxtBytes) {
  EXPECT_EQ(Bytes(MsgTxtType{"Hi\r"}), Counted("Hi\r", 255));
  // The fullest block: every byte after the length is text.
  std::string full(255, 'a');
  EXPECT_EQ(MsgTxtType::Decode(EncodeRecord(MsgTxtType{full})).Text, full);
}

}  // namespace
}  // namespace quentox
