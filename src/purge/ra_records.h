// RemoteAccess 2.50 records that the purge reads: the configuration record of
// CONFIG.RA and the area records of MESSAGES.RA. Integers are little-endian;
// a string of capacity N takes N + 1 bytes (a length byte, then the
// characters, with the bytes behind them ignored). Both records are decoded
// field by field from their bytes; the offsets below are the file layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "purge/kill_limits.h"

namespace quentox {

// CONFIG.RA: one record at the start of the file. The purge needs two
// fields; the whole record is kept as read.
inline constexpr size_t kConfigRecSize = 6331;
inline constexpr size_t kConfigVersionIDOff = 0;
inline constexpr size_t kConfigMsgBasePathOff = 995;
inline constexpr size_t kConfigMsgBasePathCap = 60;
static_assert(kConfigMsgBasePathOff + 1 + kConfigMsgBasePathCap <= kConfigRecSize);

// Versions above this one have the later area layout, in which MESSAGES.RA
// carries each area's number.
inline constexpr uint16_t kLastEarlyLayoutVersion = 0x0202;

struct CONFIGrecord {
  std::array<uint8_t, kConfigRecSize> Raw{};
  uint16_t VersionID = 0;
  std::string MsgBasePath;  // directory of the Hudson message base
};

CONFIGrecord DecodeConfigRecord(const std::array<uint8_t, kConfigRecSize>& raw);

// MESSAGES.RA: a sequence of these, one per area, with no header.
inline constexpr size_t kMessageRecSize = 224;

struct MESSAGErecord {
  static constexpr size_t kNameCap = 40;
  static constexpr size_t kOriginLineCap = 60;
  static constexpr size_t kJAMbaseCap = 60;
  // Bit 7 of Attribute: the area's base is a JAM base (else Hudson).
  static constexpr uint8_t kAttrJam = 0x80;

  uint16_t AreaNum = 0;
  uint16_t Unused = 0;
  std::string Name;
  uint8_t Typ = 0;
  uint8_t MsgKinds = 0;
  uint8_t Attribute = 0;
  DaysKillLimit DaysKill;
  RecvKillLimit RecvKill;
  CountKillLimit CountKill;
  uint16_t ReadSecurity = 0;
  std::array<uint8_t, 4> ReadFlags{};
  std::array<uint8_t, 4> ReadNotFlags{};
  uint16_t WriteSecurity = 0;
  std::array<uint8_t, 4> WriteFlags{};
  std::array<uint8_t, 4> WriteNotFlags{};
  uint16_t SysopSecurity = 0;
  std::array<uint8_t, 4> SysopFlags{};
  std::array<uint8_t, 4> SysopNotFlags{};
  std::string OriginLine;
  uint8_t AkaAddress = 0;
  uint8_t Age = 0;
  std::string JAMbase;
  uint16_t Group = 0;
  std::array<uint16_t, 3> AltGroup{};
  uint8_t Attribute2 = 0;
  uint16_t NetmailArea = 0;
  std::array<uint8_t, 7> FreeSpace2{};
};

MESSAGErecord DecodeMessageRecord(const std::array<uint8_t, kMessageRecSize>& raw);

// Why the bytes cannot be a record the BBS's configuration program wrote:
// a counted string (Name, OriginLine, JAMbase) whose length byte claims
// more characters than its capacity ("Name claims 87 characters of 40");
// none for a record that may be one.
std::optional<std::string> NotAnAreaRecord(const std::array<uint8_t, kMessageRecSize>& raw);
// The same for CONFIG.RA's counted MsgBasePath.
std::optional<std::string> NotAConfigRecord(const std::array<uint8_t, kConfigRecSize>& raw);

}  // namespace quentox
