#include "purge/arealist.h"

#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "purge/text.h"
#include "util/runerror.h"
#include "util/shfile.h"
#include "util/strutil.h"

namespace quentox {

void MRAList::NewM(const std::string& s, uint16_t w, uint8_t Days, uint8_t Rcv, uint16_t xCount,
                   const std::string& rn) {
  MRA& m = items_.emplace_back();
  m.name = s.substr(0, MRA::kCap);
  m.areanum = w;
  m.realname = rn.substr(0, MRA::kCap);
  m.DaysKill = Days;
  m.RecvKill = Rcv;
  m.CountKill = xCount;
}

namespace {

// Hudson boards are numbered with three digits in 8 bits.
constexpr uint64_t kLastBoardOrdinal = 255;

// Opens an existing file read-only (a write-protected CONFIG.RA must do)
// with record size 1, so that positions and counts are bytes.
uint16_t OpenForReading(FileObj& f, const std::string& name) {
  uint8_t saved = FileMode;
  FileMode = fmReadOnly | fmDenyNone;
  AssignFile(f, name);
  uint16_t code = IOResult();
  if (code == 0) {
    ResetFile(f, 1);
    code = IOResult();
  }
  FileMode = saved;
  return code;
}

uint16_t ReadConfig(const std::string& name, CONFIGrecord& config, std::string& where) {
  FileObj f;
  if (uint16_t code = OpenForReading(f, name); code != 0) {
    where = "opening " + name;
    return code;
  }
  std::array<uint8_t, kConfigRecSize> raw{};
  BlockRead(f, raw.data(), kConfigRecSize);
  uint16_t code = IOResult();
  CloseFile(f);
  IOResult();
  if (code != 0) {
    where = "reading " + name;
    if (code == kErrShortRead) where += " (shorter than its " + StrX(kConfigRecSize) + " bytes)";
    return code;
  }
  config = DecodeConfigRecord(raw);
  return 0;
}

void AddArea(RASystem& sys, const MESSAGErecord& rec, uint64_t x, bool ra250, uint16_t& areanum) {
  std::string id;
  bool no_base = false;
  if (!rec.Name.empty()) {
    if (ra250) areanum = rec.AreaNum;
    if (rec.Attribute & MESSAGErecord::kAttrJam) {
      if (rec.JAMbase.empty()) {
        no_base = true;
      } else {
        id = "J";
        id += rec.JAMbase;
      }
    } else if (x <= kLastBoardOrdinal && !sys.RAConfig.MsgBasePath.empty()) {
      id = "H";
      id += Digit3(static_cast<uint8_t>(x));
      id += sys.RAConfig.MsgBasePath;
    } else {
      // No three-digit board number, or no Hudson base directory: no
      // identifier, so nothing can reach the disk for it, and the mark has
      // the run report it.
      no_base = true;
    }
  }
  sys.MRAIDs.NewM(id, areanum, rec.DaysKill, rec.RecvKill, rec.CountKill, rec.Name);
  sys.MRAIDs.Last().NoBase = no_base;
}

uint16_t ReadAreas(const std::string& name, RASystem& sys, std::string& where) {
  FileObj f;
  if (uint16_t code = OpenForReading(f, name); code != 0) {
    where = "opening " + name;
    return code;
  }
  int64_t size = FileSizeRecs(f);
  uint16_t code = IOResult();
  const bool ra250 = sys.RAConfig.VersionID > kLastEarlyLayoutVersion;
  uint16_t areanum = 0;
  uint64_t x = 0;
  for (int64_t pos = 0; code == 0 && pos < size; pos += kMessageRecSize) {
    ++x;
    // The early layout numbers areas by their place in the file.
    if (!ra250) areanum = static_cast<uint16_t>(x);
    std::array<uint8_t, kMessageRecSize> raw{};
    BlockRead(f, raw.data(), kMessageRecSize);
    code = IOResult();
    if (code == 0) AddArea(sys, DecodeMessageRecord(raw), x, ra250, areanum);
  }
  CloseFile(f);
  IOResult();
  if (code != 0) {
    where = "reading " + name;
    if (code == kErrShortRead) {
      where += " (record " + std::to_string(x) + " is cut short: the length is not a multiple of " +
               StrX(kMessageRecSize) + " bytes)";
    }
  }
  return code;
}

}  // namespace

uint16_t ReadAreaList(const std::string& ra, RASystem& sys, std::string& where) {
  sys.RAPath = ra;
  // A value written with host separators only is continued in kind, so that
  // the file names in messages read as the sysop wrote them.
  if (LastSeparator(ra) != ra.size()) {
    bool host_style = ra.find('/') != std::string::npos && ra.find('\\') == std::string::npos;
    sys.RAPath += host_style ? '/' : '\\';
  }
  if (uint16_t code = ReadConfig(sys.RAPath + "CONFIG.RA", sys.RAConfig, where); code != 0) {
    return code;
  }
  return ReadAreas(sys.RAPath + "MESSAGES.RA", sys, where);
}

RASystem StartUp() {
  std::optional<std::string> ra = host::GetEnv("RA");
  if (!ra || ra->empty()) {
    std::fputs("RA Environment variable not set!\n", stderr);
    std::exit(1);
  }
  RASystem sys;
  std::string where;
  if (uint16_t code = ReadAreaList(*ra, sys, where); code != 0) RunError(code, where);
  return sys;
}

}  // namespace quentox
