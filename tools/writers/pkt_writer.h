// Writes FidoNet type-2+ packets for the tests: what a mailer leaves in a
// tosser's inbound, so that a test can feed a real tosser messages with
// chosen areas, dates and attributes. Never part of the program.
//
// A packet is a 58-byte header, then packed messages one after the other,
// then a 16-bit zero. A packed message is 14 bytes of 16-bit words (type 2,
// the sender's and addressee's node and net, the attribute word, the cost),
// the 20-byte date text "DD Mon YY  HH:MM:SS" with its NUL, three
// NUL-terminated strings (to, from, subject: at most 35, 35 and 71 bytes)
// and the NUL-terminated text. The text's lines end with a carriage return;
// echomail begins with "AREA:<tag>", kludge lines begin with byte 1, and
// SEEN-BY and ^APATH lines close an echomail. Zones and points are not in
// the packed header: netmail carries them in INTL, FMPT and TOPT kludges,
// which the caller writes among the kludges. All words are little-endian.
//
// The reader is there to prove the writer (a round trip, byte for byte) and
// to let a test look into a packet; it takes a text apart in the order the
// writer puts it together: AREA line, kludges, body lines, SEEN-BY lines,
// PATH lines. It checks every length against the bytes it has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quentox::writers {

inline constexpr size_t kPktHeaderSize = 58;
inline constexpr size_t kPktMsgHeadSize = 14;  // the words before the date text
inline constexpr size_t kFtsDateSize = 20;     // 19 characters and a NUL
inline constexpr uint16_t kPktVersion = 2;     // the header's packet version
inline constexpr uint16_t kPktMsgType = 2;     // the first word of a packed message
inline constexpr uint16_t kPktCapWord = 0x0001;  // type 2+ capability word
inline constexpr size_t kPktToCap = 35, kPktFromCap = 35, kPktSubjectCap = 71;

// The attribute word of a packed message.
inline constexpr uint16_t kFtnPrivate = 0x0001;
inline constexpr uint16_t kFtnCrash = 0x0002;
inline constexpr uint16_t kFtnRecd = 0x0004;  // read by its addressee
inline constexpr uint16_t kFtnSent = 0x0008;
inline constexpr uint16_t kFtnFileAttach = 0x0010;
inline constexpr uint16_t kFtnInTransit = 0x0020;
inline constexpr uint16_t kFtnOrphan = 0x0040;
inline constexpr uint16_t kFtnKillSent = 0x0080;
inline constexpr uint16_t kFtnLocal = 0x0100;
inline constexpr uint16_t kFtnHold = 0x0200;
inline constexpr uint16_t kFtnFileRequest = 0x0800;
inline constexpr uint16_t kFtnReceiptRequest = 0x1000;
inline constexpr uint16_t kFtnIsReceipt = 0x2000;
inline constexpr uint16_t kFtnAuditRequest = 0x4000;

struct FtnAddress {
  uint16_t Zone = 0, Net = 0, Node = 0, Point = 0;
  bool operator==(const FtnAddress&) const = default;
};

// What a packed message holds of an address.
struct FtnNode {
  uint16_t Net = 0, Node = 0;
  bool operator==(const FtnNode&) const = default;
};
inline FtnNode NodeOf(const FtnAddress& a) { return {a.Net, a.Node}; }

// A calendar date and time, month 1 to 12, year in full (the date text
// keeps two digits: 80 to 99 are 1980 to 1999, 00 to 79 are 2000 to 2079).
struct FtsDateTime {
  uint16_t Year = 2000, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
  bool operator==(const FtsDateTime&) const = default;
};

// "DD Mon YY  HH:MM:SS" and a NUL. The parts are taken modulo their width
// (a year as its last two digits); a month outside 1 to 12 is written "???".
std::array<uint8_t, kFtsDateSize> FtsDate(const FtsDateTime& t);
// The date text read back; none when it is not in that form.
std::optional<FtsDateTime> ParseFtsDate(std::span<const uint8_t, kFtsDateSize> text);

struct PktHeader {
  FtnAddress Orig, Dest;
  FtsDateTime Created;  // the month is stored 0 to 11
  uint16_t Baud = 0;
  uint16_t ProductCode = 0x00FE;  // low byte at 24, high byte at 42
  uint8_t RevMajor = 1, RevMinor = 0;
  std::string Password;  // at most 8 bytes, NUL-padded
  uint16_t AuxNet = 0;
  uint32_t ProductData = 0;
  bool operator==(const PktHeader&) const = default;
};

struct PktMessage {
  FtnNode Orig, Dest;
  uint16_t Attribute = 0;
  uint16_t Cost = 0;
  FtsDateTime Written;
  std::string To, From, Subject;  // cut to kPktToCap, kPktFromCap, kPktSubjectCap
  std::string Area;                  // echomail tag; empty: netmail (no AREA line)
  std::vector<std::string> Kludges;  // without the leading byte 1: "MSGID: 2:200/2 1"
  std::vector<std::string> Lines;    // the body, tear line and origin line included
  std::vector<std::string> SeenBy;   // each written as "SEEN-BY: " + text
  std::vector<std::string> Path;     // each written as byte 1, "PATH: " + text
  bool operator==(const PktMessage&) const = default;
};

struct Packet {
  PktHeader Header;
  std::vector<PktMessage> Messages;
  bool operator==(const Packet&) const = default;
};

std::array<uint8_t, kPktHeaderSize> PktHeaderBytes(const PktHeader& h);
// One packed message, its text's NUL included.
std::vector<uint8_t> PktMessageBytes(const PktMessage& m);
// The whole packet: header, messages, the closing zero word.
std::vector<uint8_t> PacketBytes(const Packet& p);

// A packet read back; none when a length runs past the bytes, a message
// does not begin with type 2 or the closing zero word is missing.
std::optional<Packet> ReadPacket(std::span<const uint8_t> bytes);

}  // namespace quentox::writers
