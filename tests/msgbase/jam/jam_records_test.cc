// Record codecs: exact bytes both ways, every field at its own offset.
#include "msgbase/jam/jam_records.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quentox {
namespace {

// Bytes 0, 1, 2, ... so that every field decodes to a distinct value that
// names its offset.
template <size_t N>
std::array<uint8_t, N> Counting() {
  std::array<uint8_t, N> b;
  // The uint8_t counter wraps after 255, so byte i holds i mod 256. Values name their offset
  // uniquely only in the first 256 bytes, which is enough for every numeric field checked here.
  std::iota(b.begin(), b.end(), uint8_t{0});
  return b;
}

TEST(JamRecords, BaseHeaderDecodesEachFieldAndRoundTrips) {
  auto bytes = Counting<JamHdrSize>();
  JamHdrType h;
  DecodeJamHdr(bytes, h);
  EXPECT_EQ(h.Signature, (std::array<uint8_t, 4>{0, 1, 2, 3}));
  // Fields are little-endian: bytes 4, 5, 6, 7 read lowest first give 0x07060504, so the low byte
  // of each expected value is the field's own offset.
  EXPECT_EQ(h.Created, 0x07060504u);
  EXPECT_EQ(h.ModCounter, 0x0B0A0908u);
  EXPECT_EQ(h.ActiveMsgs, 0x0F0E0D0Cu);
  EXPECT_EQ(h.PwdCRC, 0x13121110u);
  EXPECT_EQ(h.BaseMsgNum, 0x17161514);
  EXPECT_EQ(h.Extra[0], 24);
  // Extra starts at offset 24, so its last element is byte 24 + 999 = 1023, which the wrapped
  // count leaves as 255.
  EXPECT_EQ(h.Extra[999], static_cast<uint8_t>(1023));
  JamHdrBytes out{};
  EncodeJamHdr(h, out);
  EXPECT_EQ(out, bytes);
}

// ModCounter, ActiveMsgs and Extra are left unset on purpose: the expected zeros hold only while a
// fresh JamHdrType starts with them cleared.
TEST(JamRecords, BaseHeaderOfANewBase) {
  JamHdrType h;
  h.Signature = JamSignature;
  h.Created = 0x11223344u;
  h.PwdCRC = 0xFFFFFFFFu;
  h.BaseMsgNum = 1;
  JamHdrBytes out;
  // Filled with a non-zero byte, so that any byte the encoder fails to write shows up instead of
  // passing for a zero.
  out.fill(0xEE);
  EncodeJamHdr(h, out);
  std::vector<uint8_t> want(JamHdrSize, 0);
  std::vector<uint8_t> head = {'J', 'A', 'M', 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0,
                               0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
  std::copy(head.begin(), head.end(), want.begin());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), want);
}

// The first four bytes have no expectation of their own; the round trip at the end covers them.
TEST(JamRecords, MessageHeaderDecodesEachFieldAndRoundTrips) {
  auto bytes = Counting<JamMsgHdrSize>();
  JamMsgHdrType h;
  DecodeJamMsgHdr(bytes, h);
  EXPECT_EQ(h.Rev, 0x0504);
  EXPECT_EQ(h.Resvd, 0x0706);
  EXPECT_EQ(h.SubFieldLen, 0x0B0A0908);
  EXPECT_EQ(h.TimesRead, 0x0F0E0D0Cu);
  EXPECT_EQ(h.MsgIdCrc, 0x13121110u);
  EXPECT_EQ(h.ReplyCrc, 0x17161514u);
  EXPECT_EQ(h.ReplyTo, 0x1B1A1918);
  EXPECT_EQ(h.ReplyFirst, 0x1F1E1D1C);
  EXPECT_EQ(h.ReplyNext, 0x23222120);
  EXPECT_EQ(h.DateWritten, 0x27262524u);
  EXPECT_EQ(h.DateRcvd, 0x2B2A2928u);
  EXPECT_EQ(h.DateArrived, 0x2F2E2D2Cu);
  EXPECT_EQ(h.MsgNum, 0x33323130);
  // Offset 0x34 is 52, the place where the maintenance and program tests patch the deleted bit
  // straight into the file.
  EXPECT_EQ(h.Attr1, 0x37363534u);
  EXPECT_EQ(h.Attr2, 0x3B3A3938u);
  EXPECT_EQ(h.TextOfs, 0x3F3E3D3C);
  EXPECT_EQ(h.TextLen, 0x43424140);
  EXPECT_EQ(h.PwdCrc, 0x47464544u);
  EXPECT_EQ(h.Cost, 0x4B4A4948u);
  JamMsgHdrBytes out{};
  EncodeJamMsgHdr(h, out);
  EXPECT_EQ(out, bytes);
}

// All bits set reads as -1 in a signed field and as the maximum in an unsigned one; both must
// encode back to the same four bytes.
TEST(JamRecords, HighBitsSurviveSignedAndUnsignedFields) {
  JamMsgHdrBytes bytes;
  bytes.fill(0xFF);
  JamMsgHdrType h;
  DecodeJamMsgHdr(bytes, h);
  EXPECT_EQ(h.SubFieldLen, -1);
  EXPECT_EQ(h.DateWritten, 0xFFFFFFFFu);  // a date, not a negative count
  EXPECT_EQ(h.Attr1, 0xFFFFFFFFu);
  JamMsgHdrBytes out{};
  EncodeJamMsgHdr(h, out);
  EXPECT_EQ(out, bytes);
}

TEST(JamRecords, SubfieldHeadIndexAndLastRead) {
  // The two IDs take two bytes each and the length four: D1 07 is 0x07D1 = 2001, and 2C 01 00 00
  // is 0x12C = 300.
  std::array<uint8_t, JamSubHeadSize> sub = {0xD1, 0x07, 0x34, 0x12, 0x2C, 0x01, 0x00, 0x00};
  JamSubHeadType s;
  DecodeJamSubHead(sub, s);
  EXPECT_EQ(s.LoID, 2001);
  EXPECT_EQ(s.HiID, 0x1234);
  EXPECT_EQ(s.DatLen, 300);
  std::array<uint8_t, JamSubHeadSize> sub_out{};
  EncodeJamSubHead(s, sub_out);
  EXPECT_EQ(sub_out, sub);

  std::array<uint8_t, JamIdxSize> idx = {0x78, 0x56, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00};
  JamIdxType r;
  DecodeJamIdx(idx, r);
  EXPECT_EQ(r.MsgToCrc, 0x12345678u);
  EXPECT_EQ(r.HdrLoc, 1024);
  std::array<uint8_t, JamIdxSize> idx_out{};
  EncodeJamIdx(r, idx_out);
  EXPECT_EQ(idx_out, idx);
  // The empty record must set both fields to all ones, although either one alone is enough for
  // IsEmptyIdx.
  EncodeJamIdx(JamIdxEmpty, idx_out);
  EXPECT_EQ(idx_out, (std::array<uint8_t, JamIdxSize>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  auto last = Counting<JamLastSize>();
  JamLastType l;
  DecodeJamLast(last, l);
  EXPECT_EQ(l.NameCrc, 0x03020100u);
  EXPECT_EQ(l.UserNum, 0x07060504);
  EXPECT_EQ(l.LastRead, 0x0B0A0908);
  EXPECT_EQ(l.HighRead, 0x0F0E0D0C);
  std::array<uint8_t, JamLastSize> last_out{};
  EncodeJamLast(l, last_out);
  EXPECT_EQ(last_out, last);
}

// A record is empty when its CRC is FFFFFFFF or its offset is negative. The last case sits just
// outside both limits: a CRC one lower and offset 0 still count as a live record.
TEST(JamRecords, EmptyIndexRecords) {
  struct Case {
    uint32_t crc;
    int32_t loc;
    bool empty;
  } cases[] = {
      {0, 1024, false},
      {0xFFFFFFFFu, 1024, true},  // the CRC alone marks it
      {0, -1, true},              // a negative offset alone marks it
      {0x12345678u, INT32_MIN, true},
      {0xFFFFFFFEu, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsEmptyIdx({c.crc, c.loc}), c.empty) << c.crc << " " << c.loc;
  }
}

}  // namespace
}  // namespace quentox
