/*
 * Turns the raw bytes of one fixed-size configuration or area record into a struct, copying each
 * field from its own offset, so neither host byte order nor struct padding matters. The two check
 * functions look at the same raw bytes before or apart from decoding and report a counted string
 * whose length byte exceeds its capacity. Decoding does not call them and has no way to report
 * failure, so a caller that wants bad records turned away must ask first. Nothing here keeps state
 * between calls.
 */
#include "purge/ra_records.h"

#include <algorithm>

#include "util/bytes.h"

namespace quentox {

namespace {

// The configuration editors pad a counted string with NUL bytes and count
// them; the text the sysop typed ends at the first one.
std::string LoadText(const uint8_t* p, size_t cap) {
  std::string s = LoadCounted(p, cap);
  // Text that begins with NUL becomes empty; text without one stays whole.
  if (size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return s;
}

// Field offsets of MESSAGErecord, in file order.
enum : size_t {
  kAreaNum = 0,
  kUnused = 2,
  kName = 4,
  kTyp = 45,
  kMsgKinds = 46,
  kAttribute = 47,
  kDaysKill = 48,
  kRecvKill = 49,
  kCountKill = 50,
  kReadSecurity = 52,
  kReadFlags = 54,
  kReadNotFlags = 58,
  kWriteSecurity = 62,
  kWriteFlags = 64,
  kWriteNotFlags = 68,
  kSysopSecurity = 72,
  kSysopFlags = 74,
  kSysopNotFlags = 78,
  kOriginLine = 82,
  kAkaAddress = 143,
  kAge = 144,
  kJAMbase = 145,
  kGroup = 206,
  kAltGroup = 208,
  kAttribute2 = 214,
  kNetmailArea = 215,
  kFreeSpace2 = 217,
};
// Each string takes a length byte plus its capacity, so the field behind it is fixed by the sum:
// Name at 4 with capacity 40 puts Typ at 4 + 1 + 40 = 45. The last check ties the end of the table
// to the record size, 217 + 7 = 224.
static_assert(kTyp == kName + 1 + MESSAGErecord::kNameCap);
static_assert(kAkaAddress == kOriginLine + 1 + MESSAGErecord::kOriginLineCap);
static_assert(kGroup == kJAMbase + 1 + MESSAGErecord::kJAMbaseCap);
static_assert(kFreeSpace2 + 7 == kMessageRecSize);

template <size_t N>
std::array<uint8_t, N> LoadArray(const uint8_t* p) {
  // Left uninitialised because the copy fills all N elements; p must have N readable bytes.
  std::array<uint8_t, N> a;
  std::copy(p, p + N, a.begin());
  return a;
}

}  // namespace

CONFIGrecord DecodeConfigRecord(const std::array<uint8_t, kConfigRecSize>& raw) {
  CONFIGrecord c;
  c.Raw = raw;
  c.VersionID = Load16(raw.data() + kConfigVersionIDOff);
  c.MsgBasePath = LoadText(raw.data() + kConfigMsgBasePathOff, kConfigMsgBasePathCap);
  return c;
}

namespace {
std::optional<std::string> Overlong(const uint8_t* p, size_t cap, const char* field) {
  // A completely full string is valid: for Name, 40 passes and 41 is reported.
  if (*p <= cap) return std::nullopt;
  return std::string(field) + " claims " + std::to_string(*p) + " characters of " + std::to_string(cap);
}
}  // namespace

std::optional<std::string> NotAnAreaRecord(const std::array<uint8_t, kMessageRecSize>& raw) {
  // The first overlong string in file order is the one reported.
  if (auto why = Overlong(raw.data() + kName, MESSAGErecord::kNameCap, "Name")) return why;
  if (auto why = Overlong(raw.data() + kOriginLine, MESSAGErecord::kOriginLineCap, "OriginLine")) return why;
  return Overlong(raw.data() + kJAMbase, MESSAGErecord::kJAMbaseCap, "JAMbase");
}

std::optional<std::string> NotAConfigRecord(const std::array<uint8_t, kConfigRecSize>& raw) {
  return Overlong(raw.data() + kConfigMsgBasePathOff, kConfigMsgBasePathCap, "MsgBasePath");
}

MESSAGErecord DecodeMessageRecord(const std::array<uint8_t, kMessageRecSize>& raw) {
  const uint8_t* p = raw.data();
  MESSAGErecord m;
  m.AreaNum = Load16(p + kAreaNum);
  m.Unused = Load16(p + kUnused);
  m.Name = LoadText(p + kName, MESSAGErecord::kNameCap);
  m.Typ = p[kTyp];
  m.MsgKinds = p[kMsgKinds];
  m.Attribute = p[kAttribute];
  // The two day limits are single bytes, at most 255, while the count limit is a 16-bit word.
  m.DaysKill = DaysKillLimit(p[kDaysKill]);
  m.RecvKill = RecvKillLimit(p[kRecvKill]);
  m.CountKill = CountKillLimit(Load16(p + kCountKill));
  m.ReadSecurity = Load16(p + kReadSecurity);
  m.ReadFlags = LoadArray<4>(p + kReadFlags);
  m.ReadNotFlags = LoadArray<4>(p + kReadNotFlags);
  m.WriteSecurity = Load16(p + kWriteSecurity);
  m.WriteFlags = LoadArray<4>(p + kWriteFlags);
  m.WriteNotFlags = LoadArray<4>(p + kWriteNotFlags);
  m.SysopSecurity = Load16(p + kSysopSecurity);
  m.SysopFlags = LoadArray<4>(p + kSysopFlags);
  m.SysopNotFlags = LoadArray<4>(p + kSysopNotFlags);
  m.OriginLine = LoadText(p + kOriginLine, MESSAGErecord::kOriginLineCap);
  m.AkaAddress = p[kAkaAddress];
  m.Age = p[kAge];
  m.JAMbase = LoadText(p + kJAMbase, MESSAGErecord::kJAMbaseCap);
  m.Group = Load16(p + kGroup);
  // The three words lie at 208, 210 and 212, ending where Attribute2 begins at 214.
  for (size_t i = 0; i < m.AltGroup.size(); ++i) m.AltGroup[i] = Load16(p + kAltGroup + 2 * i);
  m.Attribute2 = p[kAttribute2];
  m.NetmailArea = Load16(p + kNetmailArea);
  m.FreeSpace2 = LoadArray<7>(p + kFreeSpace2);
  return m;
}

}  // namespace quentox
