// Writes RemoteAccess systems for the tests and the sample tool: CONFIG.RA
// and MESSAGES.RA bytes from small descriptions. Never part of the program.
// The offsets here are written down on their own, apart from the program's
// decoder, so that a test of one against the other can catch a wrong offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quentox::writers {

// The configuration version RemoteAccess 2.50 writes (the later layout).
inline constexpr uint16_t kRa250VersionID = 0x0250;
inline constexpr size_t kRaConfigSize = 6331;
inline constexpr size_t kRaAreaSize = 224;

struct RaConfig {
  uint16_t VersionID = kRa250VersionID;
  std::string MsgBasePath;  // capacity 60
};

struct RaArea {
  std::string Name;  // capacity 40; empty: an unused record
  bool Jam = false;  // bit 7 of Attribute
  std::string JAMbase;  // capacity 60
  uint16_t AreaNum = 0;
  uint8_t DaysKill = 0;
  uint8_t RecvKill = 0;
  uint16_t CountKill = 0;
  uint8_t OtherAttributes = 0;  // Attribute bits besides bit 7
};

std::vector<uint8_t> ConfigRaBytes(const RaConfig& layout);
std::vector<uint8_t> MessageRecordBytes(const RaArea& area);
std::vector<uint8_t> MessagesRaBytes(const std::vector<RaArea>& areas);

// Writes the bytes to a host path, replacing the file; false on failure.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes <dir>/CONFIG.RA and <dir>/MESSAGES.RA, making dir when missing.
bool WriteRaSystem(const std::string& dir, const RaConfig& config,
                   const std::vector<RaArea>& areas);

}  // namespace quentox::writers
