/*
 * Builds packets as byte vectors and takes them apart again. PacketBytes joins the header, each
 * message's fixed words, date and strings, and a closing zero word; ReadPacket walks the same
 * layout, with fixed offsets for the header and a bounded reader for what follows. TextOf and
 * SplitText are a matching pair for the message text, as FtsDate and ParseFtsDate are for the
 * date, so a change to one side needs the same change in the other. Reading gives a whole packet
 * or none, not a partial one.
 */
#include "writers/pkt_writer.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "util/bytes.h"

namespace quentox::writers {

namespace {

// Offsets of the packet header.
namespace pkthdr {
inline constexpr size_t OrigNode = 0, DestNode = 2, Year = 4, Month = 6, Day = 8, Hour = 10,
                        Minute = 12, Second = 14, Baud = 16, Version = 18, OrigNet = 20,
                        DestNet = 22, ProductLow = 24, RevMajor = 25, Password = 26,
                        QOrigZone = 34, QDestZone = 36, AuxNet = 38, CapValid = 40,
                        ProductHigh = 42, RevMinor = 43, CapWord = 44, OrigZone = 46,
                        DestZone = 48, OrigPoint = 50, DestPoint = 52, ProductData = 54,
                        End = 58;
// Taken from the neighbouring offsets, 34 - 26 = 8, so that a wrongly moved field trips the
// assertions below.
inline constexpr size_t PasswordSize = QOrigZone - Password;
}  // namespace pkthdr
static_assert(pkthdr::End == kPktHeaderSize);
static_assert(pkthdr::PasswordSize == 8);

// Offsets of a packed message's fixed part.
namespace pktmsg {
// Strings is 14 + 20 = 34, where the fixed part ends and the NUL-terminated strings begin.
inline constexpr size_t Type = 0, OrigNode = 2, DestNode = 4, OrigNet = 6, DestNet = 8,
                        Attribute = 10, Cost = 12, DateTime = 14, Strings = DateTime + kFtsDateSize;
}  // namespace pktmsg
static_assert(pktmsg::DateTime == kPktMsgHeadSize);
static_assert(pktmsg::Strings == 34);

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::string_view kAreaPrefix = "AREA:";
// The blank belongs to the prefix: a line with "SEEN-BY:" and no blank after it stays a body line
// when read.
constexpr std::string_view kSeenByPrefix = "SEEN-BY: ";
// The hex escape ends before the P because P is no hex digit; a letter from A to F there would be
// taken into the escape.
constexpr std::string_view kPathPrefix = "\x01PATH: ";

// The capability word is stored a second time byte-swapped at 40, so that a
// reader can tell a type 2+ header from one that merely has bytes there.
constexpr uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

// The cap leaves out the NUL, so a cap of 35 can take 36 bytes. The string should hold no NUL of
// its own, since a reader would end it there.
void PutString(std::vector<uint8_t>& out, std::string_view s, size_t cap) {
  s = s.substr(0, std::min(s.size(), cap));
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

// The bytes before the next NUL (which is consumed), or none when there is
// no NUL within the first `limit` + 1 bytes.
bool ReadString(ByteReader& r, size_t limit, std::string* s) {
  s->clear();
  for (;;) {
    std::span<const uint8_t> c;
    if (!r.ReadBytes(1, &c)) return false;
    if (c[0] == 0) return true;
    // Comes after the NUL test so that a string of exactly `limit` bytes passes: with a limit of
    // 35, the 36th byte may be the NUL but nothing else.
    if (s->size() == limit) return false;
    s->push_back(static_cast<char>(c[0]));
  }
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The order of the parts matters: SplitText expects the AREA line first and the kludges straight
// after it. The last line also ends with a carriage return.
std::string TextOf(const PktMessage& m) {
  std::string t;
  if (!m.Area.empty()) t += std::string(kAreaPrefix) + m.Area + '\r';
  for (const std::string& k : m.Kludges) t += '\x01' + k + '\r';
  for (const std::string& l : m.Lines) t += l + '\r';
  for (const std::string& s : m.SeenBy) t += std::string(kSeenByPrefix) + s + '\r';
  for (const std::string& p : m.Path) t += std::string(kPathPrefix) + p + '\r';
  return t;
}

void SplitText(std::string_view text, PktMessage& m) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t cr = text.find('\r');
    lines.push_back(text.substr(0, cr));
    // Without a carriage return the rest of the text is the last line. One at the very end adds no
    // empty line, while two in a row keep the empty line between them.
    text.remove_prefix(cr == std::string_view::npos ? text.size() : cr + 1);
  }
  size_t i = 0;
  if (i < lines.size() && StartsWith(lines[i], kAreaPrefix)) {
    m.Area = std::string(lines[i].substr(kAreaPrefix.size()));
    ++i;
  }
  // A PATH line also begins with byte 1, so it has to be ruled out by name. The run ends at the
  // first other line; a kludge found later stays among the body lines with its byte 1 kept.
  for (; i < lines.size() && StartsWith(lines[i], "\x01") && !StartsWith(lines[i], kPathPrefix); ++i) {
    m.Kludges.emplace_back(lines[i].substr(1));
  }
  // SEEN-BY and PATH lines are picked out wherever they stand from here on, so a body line that
  // begins with either prefix does not come back in Lines.
  for (; i < lines.size(); ++i) {
    if (StartsWith(lines[i], kSeenByPrefix)) {
      m.SeenBy.emplace_back(lines[i].substr(kSeenByPrefix.size()));
    } else if (StartsWith(lines[i], kPathPrefix)) {
      m.Path.emplace_back(lines[i].substr(kPathPrefix.size()));
    } else {
      m.Lines.emplace_back(lines[i]);
    }
  }
}

}  // namespace

std::array<uint8_t, kFtsDateSize> FtsDate(const FtsDateTime& t) {
  std::string_view mon = (t.Month >= 1 && t.Month <= 12) ? kMonths[t.Month - 1] : "???";
  char text[kFtsDateSize + 1];
  // Modulo 100 holds each number to two digits, which makes the text exactly 19 characters: March
  // 5, 2024 at 07:08:09 becomes "05 Mar 24  07:08:09".
  std::snprintf(text, sizeof text, "%02u %.3s %02u  %02u:%02u:%02u", t.Day % 100u, mon.data(),
                t.Year % 100u, t.Hour % 100u, t.Minute % 100u, t.Second % 100u);
  std::array<uint8_t, kFtsDateSize> out{};
  std::copy_n(text, kFtsDateSize - 1, out.begin());  // the last byte stays the NUL
  return out;
}

std::optional<FtsDateTime> ParseFtsDate(std::span<const uint8_t, kFtsDateSize> b) {
  std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  // Takes two plain digits and nothing else, so a day padded with a blank is refused. The value's
  // range is not looked at.
  auto two = [&](size_t at, uint16_t* v) {
    if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
    *v = static_cast<uint16_t>((s[at] - '0') * 10 + (s[at + 1] - '0'));
    return true;
  };
  FtsDateTime t;
  uint16_t yy = 0;
  if (s[2] != ' ' || s[6] != ' ' || s[9] != ' ' || s[10] != ' ' || s[13] != ':' || s[16] != ':' ||
      s[19] != '\0' || !two(0, &t.Day) || !two(7, &yy) || !two(11, &t.Hour) || !two(14, &t.Minute) ||
      !two(17, &t.Second)) {
    return std::nullopt;
  }
  auto mon = std::find(kMonths.begin(), kMonths.end(), s.substr(3, 3));
  if (mon == kMonths.end()) return std::nullopt;
  t.Month = static_cast<uint16_t>(mon - kMonths.begin() + 1);
  t.Year = static_cast<uint16_t>(yy < 80 ? 2000 + yy : 1900 + yy);
  return t;
}

std::array<uint8_t, kPktHeaderSize> PktHeaderBytes(const PktHeader& h) {
  // Starts out zeroed, which pads a short password with NULs.
  std::array<uint8_t, kPktHeaderSize> b{};
  uint8_t* p = b.data();
  Store16(p + pkthdr::OrigNode, h.Orig.Node);
  Store16(p + pkthdr::DestNode, h.Dest.Node);
  Store16(p + pkthdr::Year, h.Created.Year);
  // Month 0 wraps to 65535 here, and the reader's + 1 wraps it back to 0.
  Store16(p + pkthdr::Month, static_cast<uint16_t>(h.Created.Month - 1));
  Store16(p + pkthdr::Day, h.Created.Day);
  Store16(p + pkthdr::Hour, h.Created.Hour);
  Store16(p + pkthdr::Minute, h.Created.Minute);
  Store16(p + pkthdr::Second, h.Created.Second);
  Store16(p + pkthdr::Baud, h.Baud);
  Store16(p + pkthdr::Version, kPktVersion);
  Store16(p + pkthdr::OrigNet, h.Orig.Net);
  Store16(p + pkthdr::DestNet, h.Dest.Net);
  p[pkthdr::ProductLow] = static_cast<uint8_t>(h.ProductCode);
  p[pkthdr::RevMajor] = h.RevMajor;
  std::copy_n(h.Password.begin(), std::min(h.Password.size(), pkthdr::PasswordSize), p + pkthdr::Password);
  // The zones go in twice, here and at OrigZone and DestZone; ReadPacket refuses a header in which
  // the two pairs differ.
  Store16(p + pkthdr::QOrigZone, h.Orig.Zone);
  Store16(p + pkthdr::QDestZone, h.Dest.Zone);
  Store16(p + pkthdr::AuxNet, h.AuxNet);
  Store16(p + pkthdr::CapValid, Swap16(kPktCapWord));
  p[pkthdr::ProductHigh] = static_cast<uint8_t>(h.ProductCode >> 8);
  p[pkthdr::RevMinor] = h.RevMinor;
  Store16(p + pkthdr::CapWord, kPktCapWord);
  Store16(p + pkthdr::OrigZone, h.Orig.Zone);
  Store16(p + pkthdr::DestZone, h.Dest.Zone);
  Store16(p + pkthdr::OrigPoint, h.Orig.Point);
  Store16(p + pkthdr::DestPoint, h.Dest.Point);
  Store32(p + pkthdr::ProductData, h.ProductData);
  return b;
}

std::vector<uint8_t> PktMessageBytes(const PktMessage& m) {
  // The fixed part is sized at once and filled in place through p. PutString grows the vector and
  // may move it, so p must not be used after the first string.
  std::vector<uint8_t> b(pktmsg::Strings, 0);
  uint8_t* p = b.data();
  Store16(p + pktmsg::Type, kPktMsgType);
  Store16(p + pktmsg::OrigNode, m.Orig.Node);
  Store16(p + pktmsg::DestNode, m.Dest.Node);
  Store16(p + pktmsg::OrigNet, m.Orig.Net);
  Store16(p + pktmsg::DestNet, m.Dest.Net);
  Store16(p + pktmsg::Attribute, m.Attribute);
  Store16(p + pktmsg::Cost, m.Cost);
  std::array<uint8_t, kFtsDateSize> date = FtsDate(m.Written);
  std::copy(date.begin(), date.end(), p + pktmsg::DateTime);
  PutString(b, m.To, kPktToCap);
  PutString(b, m.From, kPktFromCap);
  PutString(b, m.Subject, kPktSubjectCap);
  std::string text = TextOf(m);
  // The text has no cap of its own; passing its length means nothing is cut.
  PutString(b, text, text.size());
  return b;
}

std::vector<uint8_t> PacketBytes(const Packet& pkt) {
  std::array<uint8_t, kPktHeaderSize> head = PktHeaderBytes(pkt.Header);
  std::vector<uint8_t> b(head.begin(), head.end());
  for (const PktMessage& m : pkt.Messages) {
    std::vector<uint8_t> msg = PktMessageBytes(m);
    b.insert(b.end(), msg.begin(), msg.end());
  }
  // To a reader this is a message type of zero, which ends the list. A packet without messages is
  // therefore 58 + 2 = 60 bytes.
  b.push_back(0);
  b.push_back(0);
  return b;
}

std::optional<Packet> ReadPacket(std::span<const uint8_t> bytes) {
  // All header offsets lie below this size, so one check covers every load from p.
  if (bytes.size() < kPktHeaderSize) return std::nullopt;
  Packet pkt;
  const uint8_t* p = bytes.data();
  PktHeader& h = pkt.Header;
  if (Load16(p + pkthdr::Version) != kPktVersion) return std::nullopt;
  h.Orig.Node = Load16(p + pkthdr::OrigNode);
  h.Dest.Node = Load16(p + pkthdr::DestNode);
  h.Created.Year = Load16(p + pkthdr::Year);
  h.Created.Month = static_cast<uint16_t>(Load16(p + pkthdr::Month) + 1);
  h.Created.Day = Load16(p + pkthdr::Day);
  h.Created.Hour = Load16(p + pkthdr::Hour);
  h.Created.Minute = Load16(p + pkthdr::Minute);
  h.Created.Second = Load16(p + pkthdr::Second);
  h.Baud = Load16(p + pkthdr::Baud);
  h.Orig.Net = Load16(p + pkthdr::OrigNet);
  h.Dest.Net = Load16(p + pkthdr::DestNet);
  h.ProductCode = static_cast<uint16_t>(p[pkthdr::ProductLow] | (p[pkthdr::ProductHigh] << 8));
  h.RevMajor = p[pkthdr::RevMajor];
  h.RevMinor = p[pkthdr::RevMinor];
  const char* pw = reinterpret_cast<const char*>(p + pkthdr::Password);
  // A password that fills all 8 bytes has no NUL, so the search is bounded by the field's end.
  h.Password.assign(pw, std::find(pw, pw + pkthdr::PasswordSize, '\0'));
  h.AuxNet = Load16(p + pkthdr::AuxNet);
  h.Orig.Zone = Load16(p + pkthdr::OrigZone);
  h.Dest.Zone = Load16(p + pkthdr::DestZone);
  h.Orig.Point = Load16(p + pkthdr::OrigPoint);
  h.Dest.Point = Load16(p + pkthdr::DestPoint);
  h.ProductData = Load32(p + pkthdr::ProductData);
  // Only type 2+ headers pass: the capability word must be there together with its swapped copy,
  // 0x0001 and 0x0100, and both zone pairs must agree.
  if (Load16(p + pkthdr::CapWord) != kPktCapWord || Load16(p + pkthdr::CapValid) != Swap16(kPktCapWord) ||
      Load16(p + pkthdr::QOrigZone) != h.Orig.Zone || Load16(p + pkthdr::QDestZone) != h.Dest.Zone) {
    return std::nullopt;
  }

  ByteReader r(bytes.subspan(kPktHeaderSize));
  for (;;) {
    uint16_t type = 0;
    if (!r.Read16(&type)) return std::nullopt;  // no closing zero word
    if (type == 0) break;
    if (type != kPktMsgType) return std::nullopt;
    PktMessage m;
    std::span<const uint8_t> date;
    if (!r.Read16(&m.Orig.Node) || !r.Read16(&m.Dest.Node) || !r.Read16(&m.Orig.Net) ||
        !r.Read16(&m.Dest.Net) || !r.Read16(&m.Attribute) || !r.Read16(&m.Cost) ||
        !r.ReadBytes(kFtsDateSize, &date)) {
      return std::nullopt;
    }
    // The span holds exactly kFtsDateSize bytes, as that is what ReadBytes was asked for, so the
    // fixed-size view is valid.
    std::optional<FtsDateTime> written = ParseFtsDate(date.first<kFtsDateSize>());
    if (!written) return std::nullopt;
    m.Written = *written;
    std::string text;
    // The strings lie back to back and must be read in this order. One longer than its cap rejects
    // the packet; the text may use all that remains and fails only when its NUL is missing.
    if (!ReadString(r, kPktToCap, &m.To) || !ReadString(r, kPktFromCap, &m.From) ||
        !ReadString(r, kPktSubjectCap, &m.Subject) || !ReadString(r, r.remaining(), &text)) {
      return std::nullopt;
    }
    SplitText(text, m);
    pkt.Messages.push_back(std::move(m));
  }
  // Bytes after the closing zero word reject the packet too.
  if (r.remaining() != 0) return std::nullopt;
  return pkt;
}

}  // namespace quentox::writers
