/*
 * Checks how fixed-size message and configuration records are decoded from raw bytes into structs.
 * Some records are laid out by hand, byte by byte, which pins the offsets without help from other
 * code; others come from the record writer, which shows that writer and decoder agree on the
 * layout. The hand-made ones also cover length bytes that claim too much and texts with NUL bytes
 * inside. A vector from the writer is measured against the record size before it is copied into
 * the fixed array that the decoder takes.
 */
#include "purge/ra_records.h"

#include <gtest/gtest.h>

#include "writers/ra_writer.h"

namespace quentox {
namespace {

// Every field of a hand-made record, each with its own value, so that a
// wrong offset or width shows as a wrong field.
TEST(MessageRecord, DecodesEveryField) {
  std::array<uint8_t, kMessageRecSize> raw{};
  // Low byte first: put16(0, 0x1234) stores 0x34 at 0 and 0x12 at 1, so a decoder with the bytes
  // swapped would return 0x3412.
  auto put16 = [&](size_t at, uint16_t v) {
    raw[at] = static_cast<uint8_t>(v);
    raw[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  // A counted text: its length at `at`, its characters from at + 1. Bytes behind the text stay as
  // they were, and the caller must see to it that the text fits its field.
  auto put_str = [&](size_t at, const std::string& s) {
    raw[at] = static_cast<uint8_t>(s.size());
    for (size_t i = 0; i < s.size(); ++i) raw[at + 1 + i] = static_cast<uint8_t>(s[i]);
  };
  // Four rising values, so that a flag field read one byte too early or too late differs.
  auto put4 = [&](size_t at, uint8_t first) {
    for (size_t i = 0; i < 4; ++i) raw[at + i] = static_cast<uint8_t>(first + i);
  };
  put16(0, 0x1234);
  put16(2, 0x5678);
  // Fills the field to its end: the length at 4, the text in 5 to 44, right up against Typ at 45.
  put_str(4, std::string(40, 'N'));
  raw[45] = 3;
  raw[46] = 4;
  raw[47] = 0x85;
  raw[48] = 200;
  raw[49] = 201;
  put16(50, 0xBEEF);
  put16(52, 0x0102);
  put4(54, 0x10);
  put4(58, 0x20);
  put16(62, 0x0304);
  put4(64, 0x30);
  put4(68, 0x40);
  put16(72, 0x0506);
  put4(74, 0x50);
  put4(78, 0x60);
  // 13 characters in a field that runs on to 142: the zero bytes behind them must not show in the
  // decoded text.
  put_str(82, "Origin \xE4 line");
  raw[143] = 7;
  raw[144] = 18;
  put_str(145, std::string(60, 'J'));
  put16(206, 0x0A0B);
  put16(208, 1);
  put16(210, 2);
  put16(212, 0xFFFF);
  raw[214] = 0x42;
  put16(215, 0x0C0D);
  for (size_t i = 0; i < 7; ++i) raw[217 + i] = static_cast<uint8_t>(0xA0 + i);

  MESSAGErecord m = DecodeMessageRecord(raw);
  EXPECT_EQ(m.AreaNum, 0x1234);
  EXPECT_EQ(m.Unused, 0x5678);
  EXPECT_EQ(m.Name, std::string(40, 'N'));
  EXPECT_EQ(m.Typ, 3);
  EXPECT_EQ(m.MsgKinds, 4);
  EXPECT_EQ(m.Attribute, 0x85);
  EXPECT_EQ(m.DaysKill.value(), 200);
  EXPECT_EQ(m.RecvKill.value(), 201);
  EXPECT_EQ(m.CountKill.value(), 0xBEEF);
  EXPECT_EQ(m.ReadSecurity, 0x0102);
  EXPECT_EQ(m.ReadFlags, (std::array<uint8_t, 4>{0x10, 0x11, 0x12, 0x13}));
  EXPECT_EQ(m.ReadNotFlags, (std::array<uint8_t, 4>{0x20, 0x21, 0x22, 0x23}));
  EXPECT_EQ(m.WriteSecurity, 0x0304);
  EXPECT_EQ(m.WriteFlags, (std::array<uint8_t, 4>{0x30, 0x31, 0x32, 0x33}));
  EXPECT_EQ(m.WriteNotFlags, (std::array<uint8_t, 4>{0x40, 0x41, 0x42, 0x43}));
  EXPECT_EQ(m.SysopSecurity, 0x0506);
  EXPECT_EQ(m.SysopFlags, (std::array<uint8_t, 4>{0x50, 0x51, 0x52, 0x53}));
  EXPECT_EQ(m.SysopNotFlags, (std::array<uint8_t, 4>{0x60, 0x61, 0x62, 0x63}));
  EXPECT_EQ(m.OriginLine, "Origin \xE4 line");  // bytes pass through
  EXPECT_EQ(m.AkaAddress, 7);
  EXPECT_EQ(m.Age, 18);
  EXPECT_EQ(m.JAMbase, std::string(60, 'J'));
  EXPECT_EQ(m.Group, 0x0A0B);
  EXPECT_EQ(m.AltGroup, (std::array<uint16_t, 3>{1, 2, 0xFFFF}));
  EXPECT_EQ(m.Attribute2, 0x42);
  EXPECT_EQ(m.NetmailArea, 0x0C0D);
  EXPECT_EQ(m.FreeSpace2, (std::array<uint8_t, 7>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
}

// A length byte larger than its field counts only as far as the field goes: 40 characters for
// Name, 60 for JAMbase.
TEST(MessageRecord, DamagedLengthBytesStayInsideTheirFields) {
  std::array<uint8_t, kMessageRecSize> raw{};
  // The filler must not be NUL: a text ends at its first NUL, so in a zeroed record both texts
  // would be empty and the limits would go untested.
  raw.fill('x');
  raw[4] = 255;    // Name claims 255 characters
  raw[145] = 200;  // JAMbase claims 200
  MESSAGErecord m = DecodeMessageRecord(raw);
  EXPECT_EQ(m.Name.size(), 40u);
  EXPECT_EQ(m.JAMbase.size(), 60u);
}

// Editors pad a text with NUL bytes and count them in the length byte; the
// text ends at the first NUL, or GENERAL and its padding would name one
// file for all four of a JAM base.
TEST(Records, CountedTextsEndAtTheirFirstNul) {
  std::array<uint8_t, kMessageRecSize> raw{};
  // The count is given apart from the text, so that it can claim more characters than the text
  // has.
  auto put = [&](size_t off, std::string_view text, uint8_t count) {
    raw[off] = count;
    std::copy(text.begin(), text.end(), raw.begin() + off + 1);
  };
  put(4, "General", 20);                    // Name: "General" and 13 NULs
  // The 16 has to be given: a view made from the literal alone would stop at the NUL after 14
  // characters, and the X would not reach the record.
  put(145, std::string_view("C:\\JAM\\GENERAL\0X", 16), 16);  // JAMbase with a NUL inside
  MESSAGErecord m = DecodeMessageRecord(raw);
  EXPECT_EQ(m.Name, "General");
  EXPECT_EQ(m.JAMbase, "C:\\JAM\\GENERAL");

  std::array<uint8_t, kConfigRecSize> config{};
  // The count of 30 covers the 14 characters of the path and 16 NULs behind it.
  config[995] = 30;
  std::string path = "C:\\RA\\MSGBASE\\";
  std::copy(path.begin(), path.end(), config.begin() + 996);
  EXPECT_EQ(DecodeConfigRecord(config).MsgBasePath, path);
}

TEST(MessageRecord, ReadsWhatTheWriterWrites) {
  writers::RaArea a;
  a.Name = "General chat";
  a.Jam = true;
  a.JAMbase = "C:\\RA\\JAM\\GENERAL";
  a.AreaNum = 77;
  a.DaysKill = 30;
  a.RecvKill = 10;
  a.CountKill = 500;
  // The Jam flag adds 0x80 to this, which makes the Attribute of 0x81 expected below.
  a.OtherAttributes = 0x01;
  std::vector<uint8_t> bytes = writers::MessageRecordBytes(a);
  // Stops the test here on a wrong size, as the copy would then overrun the array or leave its
  // tail unset.
  ASSERT_EQ(bytes.size(), kMessageRecSize);
  std::array<uint8_t, kMessageRecSize> raw;
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  MESSAGErecord m = DecodeMessageRecord(raw);
  EXPECT_EQ(m.Name, a.Name);
  EXPECT_EQ(m.Attribute, 0x81);
  EXPECT_EQ(m.JAMbase, a.JAMbase);
  EXPECT_EQ(m.AreaNum, 77);
  EXPECT_EQ(m.DaysKill.value(), 30);
  EXPECT_EQ(m.RecvKill.value(), 10);
  EXPECT_EQ(m.CountKill.value(), 500);
}

TEST(ConfigRecord, KeepsTheWholeRecordAndDecodesItsTwoFields) {
  writers::RaConfig layout;
  layout.VersionID = 0x0203;
  layout.MsgBasePath = "D:\\RA\\MSGBASE\\";
  std::vector<uint8_t> bytes = writers::ConfigRaBytes(layout);
  ASSERT_EQ(bytes.size(), kConfigRecSize);
  bytes[6330] = 0x5A;  // the last byte, which the purge does not read
  std::array<uint8_t, kConfigRecSize> raw;
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  CONFIGrecord c = DecodeConfigRecord(raw);
  EXPECT_EQ(c.VersionID, 0x0203);
  EXPECT_EQ(c.MsgBasePath, "D:\\RA\\MSGBASE\\");
  EXPECT_EQ(c.Raw[6330], 0x5A);
  EXPECT_EQ(c.Raw[995], layout.MsgBasePath.size());
}

}  // namespace
}  // namespace quentox
