// The packet writer that feeds the tosser in the crashmail tests: exact
// bytes for a small packet, written down here apart from the writer's own
// offsets, and a round trip through its reader.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "writers/pkt_writer.h"

namespace quentox::writers {
namespace {

// Gives the string's bytes and, unless told otherwise, the closing NUL that ends the date, the
// names, the subject and the text of a packed message.
std::vector<uint8_t> Text(const std::string& s, bool nul = true) {
  std::vector<uint8_t> b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

// The base packet of the three PktWriter tests. Its expected bytes are written out by hand, and
// the damage table counts offsets through "All", "Joe" and "Hi", so a change here means changing
// both. Product code, revision and baud are left at their defaults, which the byte test therefore
// pins too.
Packet SmallPacket() {
  Packet p;
  p.Header.Orig = {2, 200, 2, 0};
  p.Header.Dest = {2, 200, 1, 0};
  p.Header.Created = {2024, 1, 15, 12, 34, 56};
  p.Header.Password = "PW";
  p.Header.ProductData = 0x04030201u;
  PktMessage m;
  m.Orig = {200, 2};
  m.Dest = {200, 1};
  // Together these make attribute 5, the word 0x05, 0x00 in the expected bytes.
  m.Attribute = kFtnRecd | kFtnPrivate;
  m.Cost = 3;
  m.Written = {2026, 12, 5, 7, 8, 9};
  m.To = "All";
  m.From = "Joe";
  m.Subject = "Hi";
  m.Area = "TEST";
  m.Kludges = {"MSGID: 2:200/2 1"};
  m.Lines = {"Body", " * Origin: x (2:200/2)"};
  m.SeenBy = {"200/1 2"};
  m.Path = {"200/2"};
  p.Messages = {m};
  return p;
}

TEST(PktWriter, SmallPacketByteForByte) {
  std::vector<uint8_t> want = {
      0x02, 0x00,  // origin node 2
      0x01, 0x00,  // destination node 1
      0xE8, 0x07,  // 2024
      0x00, 0x00,  // January, counted from 0
      0x0F, 0x00, 0x0C, 0x00, 0x22, 0x00, 0x38, 0x00,  // 15th, 12:34:56
      0x00, 0x00,  // baud
      0x02, 0x00,  // packet version 2
      0xC8, 0x00, 0xC8, 0x00,  // origin and destination net 200
      0xFE, 0x01,  // product code low byte, major revision
      'P', 'W', 0, 0, 0, 0, 0, 0,  // password
      0x02, 0x00, 0x02, 0x00,  // zones again, for type 2 readers
      0x00, 0x00,  // aux net
      0x00, 0x01,  // capability word, byte-swapped
      0x00, 0x00,  // product code high byte, minor revision
      0x01, 0x00,  // capability word
      0x02, 0x00, 0x02, 0x00,  // origin and destination zone
      0x00, 0x00, 0x00, 0x00,  // points
      0x01, 0x02, 0x03, 0x04,  // product data
  };
  // The message starts right behind these 58 bytes; the damage table relies on the same number.
  ASSERT_EQ(want.size(), 58u);
  // Seven little-endian words: message type 2, origin node 2, destination node 1, both nets 200,
  // attribute 5, cost 3.
  Append(want, {0x02, 0x00, 0x02, 0x00, 0x01, 0x00, 0xC8, 0x00, 0xC8, 0x00, 0x05, 0x00, 0x03, 0x00});
  Append(want, Text("05 Dec 26  07:08:09"));
  Append(want, Text("All"));
  Append(want, Text("Joe"));
  Append(want, Text("Hi"));
  Append(want, Text("AREA:TEST\r\x01MSGID: 2:200/2 1\rBody\r * Origin: x (2:200/2)\rSEEN-BY: 200/1 2\r"
                    "\x01PATH: 200/2\r"));
  // A zero word where the next message type would stand closes the packet.
  Append(want, {0x00, 0x00});

  EXPECT_EQ(PacketBytes(SmallPacket()), want);
  std::optional<Packet> back = ReadPacket(want);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, SmallPacket());
}

TEST(PktWriter, RoundTripOfEchomailAndNetmail) {
  Packet p = SmallPacket();
  p.Header.Orig = {21, 65000, 65535, 7};
  p.Header.Created = {1999, 12, 31, 23, 59, 59};
  p.Header.Baud = 9600;
  // The two bytes are stored apart: 0x34 at offset 24 and 0x12 at offset 42, so the reader has to
  // join them again.
  p.Header.ProductCode = 0x1234;
  p.Header.RevMajor = 9;
  p.Header.RevMinor = 8;
  // Eight characters fill the password field, leaving no NUL to end it.
  p.Header.Password = "EIGHTCHR";
  p.Header.AuxNet = 65000;
  PktMessage net;
  net.Orig = {201, 3};
  net.Dest = {200, 1};
  net.Attribute = kFtnPrivate | kFtnCrash | kFtnFileAttach | kFtnKillSent | kFtnAuditRequest;
  net.Written = {2000, 2, 29, 0, 0, 0};
  // Names and subject exactly at their caps must come back whole; the next test goes past the
  // caps.
  net.To = std::string(kPktToCap, 'T');
  net.From = std::string(kPktFromCap, 'F');
  net.Subject = std::string(kPktSubjectCap, 'S');
  net.Kludges = {"INTL 2:200/1 2:201/3", "TOPT 5", "MSGID: 2:201/3 abcdef01"};
  // Empty first and last lines must survive as lines of their own.
  net.Lines = {"", "eight-bit \xE9 text", ""};
  PktMessage bare;  // no text at all
  bare.Written = {2079, 6, 1, 1, 2, 3};
  p.Messages = {net, p.Messages[0], bare};

  std::vector<uint8_t> bytes = PacketBytes(p);
  std::optional<Packet> back = ReadPacket(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, p);
  EXPECT_EQ(PacketBytes(*back), bytes);

  // Every cut short packet is refused, never read past its end.
  for (size_t n = 0; n < bytes.size(); ++n) {
    // The lengths run from zero to one byte short, so even a packet lacking just the last byte of
    // its closing word is refused.
    EXPECT_FALSE(ReadPacket(std::span<const uint8_t>(bytes.data(), n)).has_value()) << n;
  }
}

TEST(PktWriter, OverlongNamesAreCutAndDamageIsRefused) {
  Packet p = SmallPacket();
  p.Messages[0].To = std::string(50, 'x');
  p.Messages[0].Subject = std::string(100, 's');
  std::optional<Packet> back = ReadPacket(PacketBytes(p));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Messages[0].To, std::string(kPktToCap, 'x'));
  EXPECT_EQ(back->Messages[0].Subject, std::string(kPktSubjectCap, 's'));

  std::vector<uint8_t> good = PacketBytes(SmallPacket());
  // One byte to overwrite in the small packet. The message's fixed words take 14 bytes from 58,
  // its date 20 more, and "All" and "Joe" with their NULs 8, so the subject starts at 100 and its
  // NUL is at 102. With that NUL gone the subject runs on through the text, 89 bytes in all.
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  } damages[] = {
      {"packet version", 18, 3},
      {"capability word", 44, 0},
      {"swapped capability word", 40, 1},
      {"message type", 58, 1},
      {"date text", 58 + 14 + 2, '-'},
      {"month name", 58 + 14 + 3, 'X'},
      {"subject runs past its cap", 58 + 34 + 8 + 2, 'H'},  // the subject's NUL
  };
  for (const Damage& d : damages) {
    // Each case damages a fresh copy, so a refusal comes from that one byte.
    std::vector<uint8_t> bad = good;
    bad[d.at] = d.value;
    EXPECT_FALSE(ReadPacket(bad).has_value()) << d.what;
  }
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(ReadPacket(trailing).has_value()) << "bytes after the closing word";
}

// The text holds two digits of the year, so reading must choose the century: 80 and 99 give 1980
// and 1999, 00 to 79 give 2000 to 2079. The cases include both ends of that range.
TEST(FtsDateText, WrittenAndReadBack) {
  struct Case {
    FtsDateTime t;
    const char* text;
  } cases[] = {
      {{1999, 12, 31, 23, 59, 59}, "31 Dec 99  23:59:59"},
      {{2000, 1, 1, 0, 0, 0}, "01 Jan 00  00:00:00"},
      {{2026, 2, 28, 12, 0, 0}, "28 Feb 26  12:00:00"},
      {{2079, 7, 4, 9, 5, 1}, "04 Jul 79  09:05:01"},
      {{1980, 6, 15, 18, 30, 0}, "15 Jun 80  18:30:00"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, kFtsDateSize> b = FtsDate(c.t);
    // The last byte is the NUL, left out here and checked on the next line.
    EXPECT_EQ(std::string(b.begin(), b.end() - 1), c.text);
    EXPECT_EQ(b.back(), 0);
    std::optional<FtsDateTime> back = ParseFtsDate(b);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
  // Month 13 has no name: writing still fills the field, with question marks, but reading refuses
  // it.
  std::array<uint8_t, kFtsDateSize> odd = FtsDate({2024, 13, 1, 0, 0, 0});
  EXPECT_EQ(std::string(odd.begin(), odd.end() - 1), "01 ??? 24  00:00:00");
  EXPECT_FALSE(ParseFtsDate(odd).has_value());
}

}  // namespace
}  // namespace quentox::writers
