/*
 * Builds fixed-size records in memory, then writes them to disk. Each record starts as zeros and
 * has its fields stored at fixed offsets, so bytes without a field stay zero. WriteRaSystem makes
 * the directory, then writes the configuration before the areas.
 */
#include "writers/ra_writer.h"

#include <filesystem>
#include <fstream>

#include "util/bytes.h"

namespace quentox::writers {

std::vector<uint8_t> ConfigRaBytes(const RaConfig& layout) {
  std::vector<uint8_t> b(kRaConfigSize, 0);
  Store16(&b[0], layout.VersionID);
  StoreCounted(&b[995], 60, layout.MsgBasePath);
  return b;
}

std::vector<uint8_t> MessageRecordBytes(const RaArea& area) {
  std::vector<uint8_t> b(kRaAreaSize, 0);
  Store16(&b[0], area.AreaNum);
  StoreCounted(&b[4], 40, area.Name);
  // Jam alone decides bit 7: OtherAttributes 0x85 gives 0x05 without Jam and 0x85 with it.
  b[47] = static_cast<uint8_t>((area.OtherAttributes & 0x7F) | (area.Jam ? 0x80 : 0));
  b[48] = area.DaysKill;
  b[49] = area.RecvKill;
  Store16(&b[50], area.CountKill);
  StoreCounted(&b[145], 60, area.JAMbase);
  return b;
}

std::vector<uint8_t> MessagesRaBytes(const std::vector<RaArea>& areas) {
  std::vector<uint8_t> all;
  for (const RaArea& a : areas) {
    std::vector<uint8_t> rec = MessageRecordBytes(a);
    // Record i starts at i * kRaAreaSize; an empty list gives an empty file.
    all.insert(all.end(), rec.begin(), rec.end());
  }
  return all;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so the stream state tested next also covers late write errors.
  out.close();
  return static_cast<bool>(out);
}

bool WriteRaSystem(const std::string& dir, const RaConfig& config,
                   const std::vector<RaArea>& areas) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  // If the second write fails, the new CONFIG.RA stays behind.
  return WriteFileBytes(dir + "/CONFIG.RA", ConfigRaBytes(config)) &&
         WriteFileBytes(dir + "/MESSAGES.RA", MessagesRaBytes(areas));
}

}  // namespace quentox::writers
