#include "purge/arealist.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "host/ascii.h"
#include "host/failure.h"
#include "host/host.h"
#include "host/sink.h"
#include "purge/text.h"
#include "util/runerror.h"
#include "util/shfile.h"
#include "util/strutil.h"

namespace quentox {

void MRAList::NewM(const std::optional<BaseRef>& base, uint16_t w, DaysKillLimit Days, RecvKillLimit Rcv,
                   CountKillLimit xCount, const std::string& rn) {
  MRA& m = items_.emplace_back();
  if (base) m.base = base->WithIdentifierCutTo(MRA::kCap);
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
uint16_t OpenForReading(host::FirstAccount& seen, host::Host& host, FileObj& f, const std::string& name) {
  AssignFile(host, f, name);
  uint16_t code = seen.Keep(TakeIOStatus(host));
  if (code == 0) {
    f.Mode = fmReadOnly | fmDenyNone;
    ResetFile(f, 1);
    code = seen.Keep(TakeIOStatus(host));
  }
  return code;
}

// A file cut short is no failure of the host's; it is kept here, with the
// host path the file was read at, so that it is reported like the others.
void KeepCutShort(host::FirstAccount& seen, host::Host& host, const std::string& name, const std::string& words) {
  seen.Keep(FileFailure(host, "read", name, kErrShortRead, words, ""));
}

uint16_t ReadConfig(host::FirstAccount& seen, host::Host& host, const std::string& name, const std::string& ra,
                    CONFIGrecord& config, std::string& where, std::string* hint) {
  FileObj f;
  if (uint16_t code = OpenForReading(seen, host, f, name); code != 0) {
    where = "opening " + name;
    // The first file the program looks for: when it is not there, RA
    // itself is the likeliest mistake.
    if (hint && code == 2) *hint = "check RA (" + ra + "): is that the BBS home directory?";
    if (hint && code == 3) *hint = "check RA (" + ra + "): that directory was not found";
    return code;
  }
  std::array<uint8_t, kConfigRecSize> raw{};
  BlockRead(f, raw.data(), kConfigRecSize);
  uint16_t code = seen.Keep(TakeIOStatus(host));
  CloseFile(f);
  seen.Keep(TakeIOStatus(host));
  if (code != 0) {
    where = "reading " + name;
    if (code == kErrShortRead) {
      where += " (shorter than its " + StrX(kConfigRecSize) + " bytes)";
      KeepCutShort(seen, host, name, "the file is shorter than its " + StrX(kConfigRecSize) + "-byte record");
    }
    return code;
  }
  if (std::optional<std::string> why = NotAConfigRecord(raw)) {
    where = "reading " + name + " (not of the CONFIG.RA layout this program reads: " + *why + ")";
    KeepCutShort(seen, host, name, "its record is not of the layout this program reads: " + *why);
    return kErrShortRead;
  }
  config = DecodeConfigRecord(raw);
  return 0;
}

void AddArea(RASystem& sys, const MESSAGErecord& rec, uint64_t x, bool ra250, uint16_t& areanum) {
  std::optional<BaseRef> base;
  std::string no_base;  // why the area names no base
  if (!rec.Name.empty()) {
    if (ra250) areanum = rec.AreaNum;
    if (rec.Attribute & MESSAGErecord::kAttrJam) {
      if (rec.JAMbase.empty()) {
        no_base = "a JAM area without a base path (its JAMbase in MESSAGES.RA is empty)";
      } else {
        base = BaseRef::Jam(rec.JAMbase);
      }
    } else if (x > kLastBoardOrdinal) {
      // No three-digit board number here, or no Hudson base directory
      // below: no base, so nothing can reach the disk for it, and the
      // mark has the run report it.
      no_base = "a Hudson area in record " + std::to_string(x) +
                " of MESSAGES.RA, past the last board number, " + StrX(kLastBoardOrdinal);
    } else if (sys.RAConfig.MsgBasePath.empty()) {
      no_base = "a Hudson area, and CONFIG.RA names no Hudson base directory (MsgBasePath is empty)";
    } else {
      base = BaseRef::Hudson(static_cast<uint16_t>(x), sys.RAConfig.MsgBasePath);
    }
  }
  // A path holding a byte no DOS name holds names no base: refused here,
  // before any directory on its way is made.
  if (base) {
    if (std::optional<unsigned char> bad = host::ForbiddenDosByte(base->path())) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", *bad);
      no_base = "the base path " + base->path() + " holds the byte " + byte + ", which no DOS name holds";
      base.reset();
    }
  }
  sys.MRAIDs.NewM(base, areanum, rec.DaysKill, rec.RecvKill, rec.CountKill, rec.Name);
  sys.MRAIDs.Last().NoBase = !no_base.empty();
  sys.MRAIDs.Last().NoBaseWhy = no_base;
}

uint16_t ReadAreas(host::FirstAccount& seen, host::Host& host, const std::string& name, RASystem& sys,
                   std::string& where) {
  FileObj f;
  if (uint16_t code = OpenForReading(seen, host, f, name); code != 0) {
    where = "opening " + name;
    return code;
  }
  int64_t size = FileSizeRecs(f);
  uint16_t code = seen.Keep(TakeIOStatus(host));
  const bool ra250 = sys.RAConfig.VersionID > kLastEarlyLayoutVersion;
  uint16_t areanum = 0;
  uint64_t x = 0;
  uint64_t strangers = 0;  // records no configuration program can have written
  std::string layout;      // set when the file is taken for another layout
  // The records in file order, many to a read: a system of thousands of
  // areas would otherwise take a call for each. A last record cut short is
  // read on its own, so that its read fails as it would alone.
  constexpr int64_t kRecordsPerRead = 64;
  std::vector<uint8_t> block(static_cast<size_t>(kRecordsPerRead) * kMessageRecSize);
  for (int64_t pos = 0; code == 0 && layout.empty() && pos < size;) {
    const int64_t whole = std::min<int64_t>((size - pos) / static_cast<int64_t>(kMessageRecSize), kRecordsPerRead);
    const int64_t records = std::max<int64_t>(whole, 1);
    BlockRead(f, block.data(), static_cast<uint32_t>(records * static_cast<int64_t>(kMessageRecSize)));
    code = seen.Keep(TakeIOStatus(host));
    for (int64_t i = 0; i < records; ++i) {
      ++x;
      // The early layout numbers areas by their place in the file.
      if (!ra250) areanum = static_cast<uint16_t>(x);
      if (code != 0) break;
      std::array<uint8_t, kMessageRecSize> raw;
      std::copy_n(block.begin() + i * static_cast<int64_t>(kMessageRecSize), kMessageRecSize, raw.begin());
      if (std::optional<std::string> why = NotAnAreaRecord(raw)) {
        const std::string what = "record " + std::to_string(x) + " of " + name + " is not an area record: " + *why;
        // One such record among good ones is passed over; a file that
        // begins with one, or holds two, is of another layout, and its
        // records are read from the middle of the real ones.
        if (x == 1 || ++strangers > 1) {
          layout = what;
          code = kErrShortRead;
          break;
        }
        sys.MRAIDs.NewM(std::nullopt, areanum, DaysKillLimit(), RecvKillLimit(), CountKillLimit(),
                        "record " + std::to_string(x) + " of MESSAGES.RA");
        sys.MRAIDs.Last().NoBase = true;
        sys.MRAIDs.Last().NoBaseWhy = what;
        continue;
      }
      AddArea(sys, DecodeMessageRecord(raw), x, ra250, areanum);
    }
    pos += records * static_cast<int64_t>(kMessageRecSize);
  }
  CloseFile(f);
  seen.Keep(TakeIOStatus(host));
  if (!layout.empty()) {
    where = "reading " + name + " (not of the MESSAGES.RA layout this program reads: " + layout + ")";
    KeepCutShort(seen, host, name,
                 layout + "; the file is not of the MESSAGES.RA layout this program reads, and nothing is purged");
    return code;
  }
  if (code != 0) {
    where = "reading " + name;
    if (code == kErrShortRead) {
      where += " (record " + std::to_string(x) + " is cut short: the length is not a multiple of " +
               StrX(kMessageRecSize) + " bytes)";
      KeepCutShort(seen, host, name,
                   "the file ends inside record " + std::to_string(x) + "; its length is not a multiple of " +
                       StrX(kMessageRecSize) + " bytes");
    }
  }
  return code;
}

uint16_t ReadAreaList(host::FirstAccount& seen, host::Host& host, const std::string& ra, RASystem& sys,
                      std::string& where, std::string* hint) {
  sys.RAPath = ra;
  // A value written with host separators only is continued in kind, so that
  // the file names in messages read as the sysop wrote them.
  if (LastSeparator(ra) != ra.size()) {
    bool host_style = ra.find('/') != std::string::npos && ra.find('\\') == std::string::npos;
    sys.RAPath += host_style ? '/' : '\\';
  }
  if (uint16_t code = ReadConfig(seen, host, sys.RAPath + "CONFIG.RA", ra, sys.RAConfig, where, hint); code != 0) {
    return code;
  }
  return ReadAreas(seen, host, sys.RAPath + "MESSAGES.RA", sys, where);
}

}  // namespace

uint16_t ReadAreaList(host::Host& host, const std::string& ra, RASystem& sys, std::string& where, std::string* hint,
                      host::Status* why) {
  host::FirstAccount seen;
  uint16_t code = ReadAreaList(seen, host, ra, sys, where, hint);
  if (why != nullptr) *why = code == 0 ? host::Status() : seen.First();
  return code;
}

std::string StartUpError::FirstLine() const {
  if (where.empty()) return "RA Environment variable not set!";
  return "Runtime error " + std::to_string(code) + " at " + where + ".";
}

std::optional<StartUpError> FindSystem(host::Host& host, RASystem& sys) {
  std::optional<std::string> ra = host.GetEnv("RA");
  if (!ra || ra->empty()) return StartUpError{1, "", ""};
  std::string where, hint;
  host::Status why;
  uint16_t code = ReadAreaList(host, *ra, sys, where, &hint, &why);
  if (code == 0) return std::nullopt;
  StartUpError e{code, where, ""};
  if (const host::Failure* told = why.failure()) {
    host::Failure f = *told;
    if (f.hint.empty()) f.hint = hint;
    e.reason = host::FailureText(f);
  } else {
    e.reason = where + " failed with code " + std::to_string(code);
    if (!hint.empty()) e.reason += "; " + hint;
  }
  // RA and the records are the sysop's bytes: a control byte in them must
  // not reach the terminal.
  if (std::string as = host.WorkingAsText(); !as.empty()) e.reason += " (worked as " + as + ")";
  e.reason = Printable(e.reason);
  return e;
}

void EndStartUp(host::Host& host, const StartUpError& e) {
  if (e.where.empty()) {
    // The first line is the one scripts have always seen; the second is for
    // whoever runs the program for the first time.
    host.Output().Err(e.FirstLine() + "\n" + kRaNotSetHelp + "\n");
    throw RunAbort{e.code};
  }
  RunError(host, e.code, e.where, e.reason);
}

RASystem StartUp(host::Host& host) {
  RASystem sys;
  if (std::optional<StartUpError> e = FindSystem(host, sys)) EndStartUp(host, *e);
  return sys;
}

}  // namespace quentox
