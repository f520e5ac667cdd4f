#include "msgbase/hudson/hudson.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string_view>
#include <vector>

#include "util/runerror.h"
#include "util/strutil.h"

namespace quentox {

namespace {

constexpr const char* kInfoName = "MSGINFO.BBS";
constexpr const char* kIdxName = "MSGIDX.BBS";
constexpr const char* kToIdxName = "MSGTOIDX.BBS";
constexpr const char* kHdrName = "MSGHDR.BBS";
constexpr const char* kTxtName = "MSGTXT.BBS";

// Code for "not supported by this back end" (DOS: invalid function).
constexpr uint16_t kNotSupported = 1;

// A file of the base with its record size, in the order a step takes them.
struct SizedFile {
  FileObj* f;
  uint16_t size;
};

bool ValidBoard(uint16_t board) { return board >= 1 && board <= kHudsonBoards; }

// Reads exactly one record; a short read (the file ends before it) counts as
// a failure with code 100, so a missing record is never taken for data.
host::Status ReadOneRecord(FileObj& f, uint8_t* buf) {
  uint16_t got = 0;
  if (!shRead(f, buf, 1, got) || got == 1) return FileErrorStatus(*f.Host);
  return kErrShortRead;
}

// Success or the last failure, with the host's account.
host::Status WriteOneRecord(FileObj& f, const uint8_t* buf) {
  shWrite(f, buf, 1);
  return FileErrorStatus(*f.Host);
}

}  // namespace

HudsonMsgObj::HudsonMsgObj(host::Host& host) : host_(host) {
  try {
    MsgRec = std::make_unique<HudsonMsgType>();
    MsgChars = std::make_unique<TxtRecsType>();
    SeekArray = std::make_unique<SeekArrayType>();
    YourInfo = std::make_unique<YourSearchType>();
  } catch (const std::bad_alloc&) {
    RunError(host_, kRunErrOutOfMemory, "making a Hudson message base object");
  }
  MsgRec->MsgPath.clear();
  MsgRec->Opened = false;
  MsgRec->Locked = false;
  MsgRec->Error = 0;
}

HudsonMsgObj::~HudsonMsgObj() {
  // A caller that never closed: the lock must not outlive the object; the
  // files close themselves.
  if (MsgRec->Locked) DropLock();
  CloseOpenFiles();
}

void HudsonMsgObj::CloseOpenFiles() {
  HudsonMsgType& m = *MsgRec;
  for (FileObj* f : {&m.MsgIdxFile, &m.MsgToIdxFile, &m.MsgTxtFile, &m.MsgHdrFile, &m.MsgInfoFile}) {
    if (f->IsOpen) CloseFile(*f);
  }
  Met(TakeIOStatus(host_));
}

void HudsonMsgObj::SetMsgPath(const std::string& path) {
  SetBoard(static_cast<uint16_t>(Str2Long(path.substr(0, 3))), path.size() > 3 ? path.substr(3) : std::string());
}

void HudsonMsgObj::SetBoard(uint16_t board, const std::string& dir) {
  HudsonMsgType& m = *MsgRec;
  m.Area = board;
  // The whole directory: a cut one would name another place, where the
  // opener would then create an empty base.
  m.MsgPath = dir;
  AddBackSlash(m.MsgPath);
  shAssign(host_, m.MsgIdxFile, m.MsgPath + kIdxName);
  shAssign(host_, m.MsgToIdxFile, m.MsgPath + kToIdxName);
  shAssign(host_, m.MsgHdrFile, m.MsgPath + kHdrName);
  shAssign(host_, m.MsgTxtFile, m.MsgPath + kTxtName);
  shAssign(host_, m.MsgInfoFile, m.MsgPath + kInfoName);
}

// The five files are found as one set: where spellings that differ only in
// case stand side by side, a stray twin of one file must not join another
// program's base. Rebinding touches no disk; it waits while a file is open.
void HudsonMsgObj::BindFiles() {
  HudsonMsgType& m = *MsgRec;
  FileObj* files[] = {&m.MsgInfoFile, &m.MsgIdxFile, &m.MsgToIdxFile, &m.MsgHdrFile, &m.MsgTxtFile};
  for (FileObj* f : files)
    if (f->IsOpen) return;
  static constexpr std::string_view kNames[] = {kInfoName, kIdxName, kToIdxName, kHdrName, kTxtName};
  std::vector<std::string> names = BaseFileNames(host_, m.MsgPath, kNames, std::size(kNames));
  for (size_t i = 0; i < std::size(files); ++i) AssignFile(host_, *files[i], names[i]);
  Met(TakeIOStatus(host_));
}

uint16_t HudsonMsgObj::Check() {
  BindFiles();
  return CheckFiles();
}

uint16_t HudsonMsgObj::CheckFiles() {
  HudsonMsgType& m = *MsgRec;
  // Each file is looked at once: its size, and whether it is a file at all
  // (a directory of that name counts as missing; only an empty entry needs
  // the second look that tells them apart).
  struct Seen {
    bool present;
    int32_t size;
  };
  auto look = [this](const FileObj& f) {
    int32_t size = SizeFile(host_, f.Name);
    return Seen{size > 0 || (size == 0 && FileExist(host_, f.Name)), size};
  };
  const Seen info = look(m.MsgInfoFile), hdr = look(m.MsgHdrFile), txt = look(m.MsgTxtFile),
             idx = look(m.MsgIdxFile), toidx = look(m.MsgToIdxFile);
  uint16_t result = info.present ? kBaseWhole : kBaseMissing;
  bool any_bytes = info.present && info.size > 0;
  for (const Seen& f : {hdr, txt, idx, toidx}) {
    if (!f.present && result == kBaseWhole) result = kBaseBroken;
    if (f.present && result == kBaseMissing) result = kBaseBroken;
    any_bytes |= f.present && f.size > 0;
  }
  // Files that are there but hold nothing are what a creation cut short
  // leaves (a full disk, a kill): that base was never made, and is made now.
  if (!any_bytes) return kBaseMissing;
  if (result == kBaseWhole && info.size != static_cast<int32_t>(MsgInfoType::kSize)) result = kBaseBroken;
  if (result == kBaseWhole) {
    int32_t n = hdr.size / static_cast<int32_t>(MsgHdrType::kSize);
    if (idx.size / static_cast<int32_t>(MsgIdxType::kSize) != n ||
        toidx.size / static_cast<int32_t>(MsgToIdxType::kSize) != n) {
      result = kBaseBroken;
    }
  }
  return result;
}

// Another program appends a message as three records, one file after the
// other, under the base lock: between them the files disagree. Asked again
// under the lock, a busy base is whole; a damaged one stays broken.
uint16_t HudsonMsgObj::CheckUnderLock() {
  HudsonMsgType& m = *MsgRec;
  m.MsgInfoFile.Mode = fmReadWrite | fmDenyNone;
  if (!shReset(m.MsgInfoFile, MsgInfoType::kSize)) return kBaseBroken;
  uint16_t result = kBaseBroken;
  if (shLockBase(m.MsgInfoFile, kBaseLockStart, kBaseLockLen) == 0) {
    result = CheckFiles();
    UnLockFile(m.MsgInfoFile, kBaseLockStart, kBaseLockLen);
  }
  CloseFile(m.MsgInfoFile);
  Met(TakeIOStatus(host_));
  return result;
}

bool HudsonMsgObj::MsgBaseExists() { return Check() != kBaseMissing; }

uint16_t HudsonMsgObj::CreateMsgBase(uint16_t, uint16_t) {
  HudsonMsgType& m = *MsgRec;
  BindFiles();
  Met(TakeIOStatus(host_));  // a result nobody took must not pass for one of ours
  uint16_t code = 0;
  if (!MakePath(host_, m.MsgPath, &failure_met_)) code = kHudsonNoDir;
  const SizedFile files[] = {{&m.MsgIdxFile, MsgIdxType::kSize},
                             {&m.MsgToIdxFile, MsgToIdxType::kSize},
                             {&m.MsgHdrFile, MsgHdrType::kSize},
                             {&m.MsgTxtFile, MsgTxtType::kSize},
                             {&m.MsgInfoFile, MsgInfoType::kSize}};
  // What was there before is never removed, whatever happens below.
  bool existed[std::size(files)];
  for (size_t i = 0; i < std::size(files); ++i) existed[i] = FileExist(host_, files[i].f->Name);
  for (const SizedFile& file : files) {
    RewriteFile(*file.f, file.size);
    uint16_t r = Met(TakeIOStatus(host_));
    if (code == 0) code = r;
  }
  m.MsgInfo = MsgInfoType{};
  auto info = EncodeRecord(m.MsgInfo);
  if (!shWrite(m.MsgInfoFile, info.data(), 1)) code = Met(FileErrorStatus(host_));
  for (FileObj* f : {&m.MsgInfoFile, &m.MsgIdxFile, &m.MsgToIdxFile, &m.MsgTxtFile, &m.MsgHdrFile}) {
    CloseFile(*f);
    uint16_t r = Met(TakeIOStatus(host_));
    if (code == 0) code = r;
  }
  if (code != 0) {
    // A base made in part would block the area on every later run: what
    // this call made goes again, and the next run makes it afresh.
    // A name that still finds no file was not made here (a link whose
    // target is missing or out of reach): it stays.
    for (size_t i = 0; i < std::size(files); ++i)
      if (!existed[i] && FileExist(host_, files[i].f->Name)) Met(EraseFile(host_, files[i].f->Name));
  }
  return code;
}

uint16_t HudsonMsgObj::OpenMsgBase() {
  HudsonMsgType& m = *MsgRec;
  Met(TakeIOStatus(host_));
  uint16_t code = 0;
  uint16_t c = Check();
  if (c == kBaseMissing) {
    code = CreateMsgBase(100, 100);
    if (code == 0) c = kBaseWhole;
  }
  if (c == kBaseBroken) c = CheckUnderLock();
  if (c == kBaseBroken) {
    code = kHudsonBroken;
    Met(FileFailure(host_, "size check", m.MsgPath, code,
                    "the files of the Hudson base disagree: one is missing, MSGINFO.BBS is not 406 bytes, "
                    "or MSGHDR.BBS, MSGIDX.BBS and MSGTOIDX.BBS hold different numbers of records",
                    "the base is left as it is; run quentox --repair to mend it"));
  }
  if (c == kBaseWhole) {
    const SizedFile files[] = {{&m.MsgIdxFile, MsgIdxType::kSize},
                               {&m.MsgToIdxFile, MsgToIdxType::kSize},
                               {&m.MsgTxtFile, MsgTxtType::kSize},
                               {&m.MsgHdrFile, MsgHdrType::kSize},
                               {&m.MsgInfoFile, MsgInfoType::kSize}};
    for (const SizedFile& file : files) {
      file.f->Mode = fmReadWrite | fmDenyNone;
      if (!shReset(*file.f, file.size)) code = Met(FileErrorStatus(host_));
    }
    if (code == 0) {
      MsgInfoType::Bytes info;
      if (Met(ReadOneRecord(m.MsgInfoFile, info.data())) != 0) {
        code = kHudsonNoInfo;
      } else {
        m.MsgInfo = MsgInfoType::Decode(info);
      }
    }
  }
  if (code != 0) CloseOpenFiles();
  m.Opened = code == 0;
  // What an open that worked met on its way is behind it.
  if (m.Opened) failure_met_.Reset();
  return code;
}

uint16_t HudsonMsgObj::CloseMsgBase() {
  HudsonMsgType& m = *MsgRec;
  if (!m.Opened) return 0;
  // Only a failed release inside a deletion can leave the lock held; it
  // must not outlive the base's files.
  if (m.Locked) DropLock();
  Met(TakeIOStatus(host_));
  uint16_t code = 0;
  for (FileObj* f : {&m.MsgIdxFile, &m.MsgToIdxFile, &m.MsgTxtFile, &m.MsgHdrFile, &m.MsgInfoFile}) {
    CloseFile(*f);
    uint16_t r = Met(TakeIOStatus(host_));
    if (code == 0) code = r;
  }
  m.Opened = false;
  return code;
}

void HudsonMsgObj::DropLock() {
  UnLockFile(MsgRec->MsgInfoFile, kBaseLockStart, kBaseLockLen);
  MsgRec->Locked = false;
}

bool HudsonMsgObj::LockMsgBase() {
  HudsonMsgType& m = *MsgRec;
  if (m.Locked) return true;
  if (shLockBase(m.MsgInfoFile, kBaseLockStart, kBaseLockLen) != 0) return false;
  // The counters are taken in afresh under the lock: whatever others changed
  // since the base was opened is the base from which we count down.
  Met(TakeIOStatus(host_));
  SeekFile(m.MsgInfoFile, 0);
  uint16_t code = Met(TakeIOStatus(host_));
  MsgInfoType::Bytes info;
  if (code == 0) code = Met(ReadOneRecord(m.MsgInfoFile, info.data()));
  if (code != 0) {
    // Holding the region while unable to count would only block others.
    UnLockFile(m.MsgInfoFile, kBaseLockStart, kBaseLockLen);
    return false;
  }
  m.MsgInfo = MsgInfoType::Decode(info);
  m.Locked = true;
  return true;
}

bool HudsonMsgObj::UnLockMsgBase() {
  HudsonMsgType& m = *MsgRec;
  if (!m.Locked) return true;
  Met(TakeIOStatus(host_));
  SeekFile(m.MsgInfoFile, 0);
  bool ok = Met(TakeIOStatus(host_)) == 0;
  if (ok) {
    auto info = EncodeRecord(m.MsgInfo);
    ok = Met(WriteOneRecord(m.MsgInfoFile, info.data())) == 0;
  }
  if (UnLockFile(m.MsgInfoFile, kBaseLockStart, kBaseLockLen) != 0) ok = false;
  m.Locked = false;
  return ok;
}

// Message writing, text reading, last-read pointers and the search by
// recipient are not used by this program; they keep the table complete.
void HudsonMsgObj::SetDest(const AddrType&) {}
void HudsonMsgObj::SetOrig(const AddrType&) {}
void HudsonMsgObj::SetFrom(const std::string&) {}
void HudsonMsgObj::SetTo(const std::string&) {}
void HudsonMsgObj::SetSubj(const std::string&) {}
void HudsonMsgObj::SetCost(uint16_t) {}
void HudsonMsgObj::SetRefer(int32_t) {}
void HudsonMsgObj::SetSeeAlso(int32_t) {}
void HudsonMsgObj::SetDate(const std::string&) {}
void HudsonMsgObj::SetTime(const std::string&) {}
void HudsonMsgObj::SetLocal(bool) {}
void HudsonMsgObj::SetRcvd(bool) {}
void HudsonMsgObj::SetPriv(bool) {}
void HudsonMsgObj::SetCrash(bool) {}
void HudsonMsgObj::SetKillSent(bool) {}
void HudsonMsgObj::SetSent(bool) {}
void HudsonMsgObj::SetFAttach(bool) {}
void HudsonMsgObj::SetReqRct(bool) {}
void HudsonMsgObj::SetReqAud(bool) {}
void HudsonMsgObj::SetRetRct(bool) {}
void HudsonMsgObj::SetFileReq(bool) {}
void HudsonMsgObj::DoString(const std::string&) {}
void HudsonMsgObj::DoChar(char) {}
void HudsonMsgObj::DoStringLn(const std::string&) {}
uint16_t HudsonMsgObj::WriteMsg() { return kNotSupported; }
char HudsonMsgObj::GetChar() { return '\0'; }
bool HudsonMsgObj::EOM() { return true; }
std::string HudsonMsgObj::GetString(uint16_t) { return std::string(); }
bool HudsonMsgObj::WasWrap() { return LastSoft; }

// The header getters answer from the loaded header; when none is loaded
// they answer from an empty one: empty texts, zeros and false.
const MsgHdrType& HudsonMsgObj::Hdr() {
  static const MsgHdrType kNone{};
  HudsonMsgType& m = *MsgRec;
  if (!HdrLoaded) return kNone;
  if (!m.HdrDecoded) {
    m.MsgHdr = MsgHdrType::Decode(m.HdrRaw);
    m.HdrDecoded = true;
  }
  return m.MsgHdr;
}

std::string HudsonMsgObj::GetFrom() { return Hdr().MsgFrom; }
std::string HudsonMsgObj::GetTo() { return Hdr().MsgTo; }
std::string HudsonMsgObj::GetSubj() { return Hdr().Subj; }
uint16_t HudsonMsgObj::GetCost() { return Hdr().Cost; }
std::string HudsonMsgObj::GetDate() {
  return HdrLoaded ? LoadCounted(MsgRec->HdrRaw.data() + MsgHdrType::kOffDate, MsgHdrType::kCapDate) : std::string();
}
std::string HudsonMsgObj::GetTime() { return Hdr().Time; }
int32_t HudsonMsgObj::GetRefer() { return Hdr().ReplyTo; }
int32_t HudsonMsgObj::GetSeeAlso() { return Hdr().SeeAlso; }
int32_t HudsonMsgObj::GetMsgNum() { return MsgRec->CurrMsgNum; }

void HudsonMsgObj::GetOrig(AddrType& addr) {
  const MsgHdrType& h = Hdr();
  addr.Zone = h.OrigZone;
  addr.Net = static_cast<uint16_t>(h.OrigNet);
  addr.Node = static_cast<uint16_t>(h.OrigNode);
  addr.Point = MsgRec->OrigPoint;
}

void HudsonMsgObj::GetDest(AddrType& addr) {
  const MsgHdrType& h = Hdr();
  addr.Zone = h.DestZone;
  addr.Net = static_cast<uint16_t>(h.DestNet);
  addr.Node = static_cast<uint16_t>(h.DestNode);
  addr.Point = MsgRec->DestPoint;
}

namespace {
bool AttrSet(bool loaded, const MsgHdrType::Bytes& raw, uint8_t bit) {
  return loaded && (raw[MsgHdrType::kOffMsgAttr] & bit) != 0;
}
}  // namespace

bool HudsonMsgObj::IsLocal() { return AttrSet(HdrLoaded, MsgRec->HdrRaw, kAttrLocal); }
bool HudsonMsgObj::IsCrash() { return (Hdr().NetAttr & kNetCrash) != 0; }
bool HudsonMsgObj::IsKillSent() { return (Hdr().NetAttr & kNetKillSent) != 0; }
bool HudsonMsgObj::IsSent() { return (Hdr().NetAttr & kNetSent) != 0; }
bool HudsonMsgObj::IsFAttach() { return (Hdr().NetAttr & kNetFAttach) != 0; }
bool HudsonMsgObj::IsReqRct() { return (Hdr().NetAttr & kNetReqRct) != 0; }
bool HudsonMsgObj::IsReqAud() { return (Hdr().NetAttr & kNetReqAud) != 0; }
bool HudsonMsgObj::IsRetRct() { return (Hdr().NetAttr & kNetRetRct) != 0; }
bool HudsonMsgObj::IsFileReq() { return (Hdr().NetAttr & kNetFileReq) != 0; }
bool HudsonMsgObj::IsRcvd() { return AttrSet(HdrLoaded, MsgRec->HdrRaw, kAttrReceived); }
bool HudsonMsgObj::IsPriv() { return AttrSet(HdrLoaded, MsgRec->HdrRaw, kAttrPrivate); }
bool HudsonMsgObj::IsDeleted() { return AttrSet(HdrLoaded, MsgRec->HdrRaw, kAttrDeleted); }
bool HudsonMsgObj::IsEchoed() { return AttrSet(HdrLoaded, MsgRec->HdrRaw, kAttrEchoPending); }
int32_t HudsonMsgObj::GetMsgLoc() { return 0; }
void HudsonMsgObj::SetMsgLoc(int32_t) {}

void HudsonMsgObj::MsgStartUp() {
  HudsonMsgType& m = *MsgRec;
  HdrLoaded = false;
  m.HdrDecoded = false;
  m.OrigPoint = 0;
  m.DestPoint = 0;
  m.Error = SeekMsgBasePos(m.MsgPos);
  if (m.Error == 0) m.Error = Met(ReadOneRecord(m.MsgHdrFile, m.HdrRaw.data()));
  if (m.Error != 0) return;
  // A header that carries another number than the index entry belongs to
  // another message (the base was changed under us): not ours to judge.
  if (!HudsonHeaderOfEntry(m.CurrMsgNum, Load16(m.HdrRaw.data()))) return;
  HdrLoaded = true;
}

void HudsonMsgObj::MsgTxtStartUp() {}
uint16_t HudsonMsgObj::StartNewMsg() { return kNotSupported; }

void HudsonMsgObj::SeekRead(uint16_t count) {
  HudsonMsgType& m = *MsgRec;
  count = std::min(count, kSeekWindow);
  Met(TakeIOStatus(host_));
  SeekFile(m.MsgIdxFile, m.SeekStart);
  uint16_t got = 0;
  // A window that cannot be placed is treated like one that cannot be read:
  // reading from an unknown position would hand out foreign entries.
  if (Met(TakeIOStatus(host_)) != 0 || !shRead(m.MsgIdxFile, SeekArray->data(), count, got)) {
    got = 0;
    m.Error = kHudsonIdxReadFail;
  }
  m.SeekNumRead = std::min(got, count);
}

namespace {
// Window entry `pos` (1-based) of the raw window.
uint16_t EntryNum(const uint8_t* window, int pos) { return Load16(window + (pos - 1) * MsgIdxType::kSize); }
uint8_t EntryBoard(const uint8_t* window, int pos) { return window[(pos - 1) * MsgIdxType::kSize + 2]; }
}  // namespace

void HudsonMsgObj::SeekFirst(int32_t MsgNum) {
  HudsonMsgType& m = *MsgRec;
  m.SeekStart = 0;
  m.SeekNumRead = 0;
  m.SeekPos = 0;
  m.SeekOver = false;
  SeekRead(kSeekWindow);
  // Unsigned, so that the lowest 32-bit number wraps instead of overflowing.
  m.CurrMsgNum = static_cast<uint16_t>(static_cast<uint32_t>(MsgNum) - 1u);
  SeekNext();
  // A backward walk after a fruitless search must take numbers below n,
  // not below n - 1: the count pass starts from the base's HighMsg, which
  // may be another board's, and this board's newest may be HighMsg - 1.
  if (m.SeekOver) m.CurrMsgNum = static_cast<uint16_t>(MsgNum);
}

// A forward seek takes the next live entry of this board, in file order,
// numbered above the current one; each window is scanned in one tight loop,
// since every board's walk reads the whole shared index.
void HudsonMsgObj::SeekNext() {
  HudsonMsgType& m = *MsgRec;
  const uint8_t* window = SeekArray->data();
  for (;;) {
    int pos = m.SeekPos + 1;
    const int n = m.SeekNumRead;
    const uint16_t area = m.Area, above = m.CurrMsgNum;
    while (pos <= n) {
      const uint16_t num = EntryNum(window, pos);
      if (EntryBoard(window, pos) == area && num != kDeletedMsgNum && num > above) break;
      ++pos;
    }
    if (pos <= n) {
      m.SeekPos = static_cast<int16_t>(pos);
      m.CurrMsgNum = EntryNum(window, pos);
      break;
    }
    // The window is used up: the next one.
    m.SeekStart += m.SeekNumRead;
    SeekRead(kSeekWindow);
    m.SeekPos = 0;
    if (m.SeekNumRead == 0) {
      m.SeekPos = 1;
      m.SeekOver = true;
      break;
    }
  }
  m.MsgPos = m.SeekStart + static_cast<uint32_t>(m.SeekPos) - 1;
}

// A backward seek takes the previous live entry of this board numbered
// below the current one, window by window towards the start of the index.
void HudsonMsgObj::SeekPrior() {
  HudsonMsgType& m = *MsgRec;
  const uint8_t* window = SeekArray->data();
  m.SeekOver = false;
  for (;;) {
    int pos = std::min<int>(m.SeekPos - 1, m.SeekNumRead);
    const uint16_t area = m.Area, below = m.CurrMsgNum;
    while (pos >= 1) {
      const uint16_t num = EntryNum(window, pos);
      if (EntryBoard(window, pos) == area && num != kDeletedMsgNum && num < below) break;
      --pos;
    }
    if (pos >= 1) {
      m.SeekPos = static_cast<int16_t>(pos);
      m.CurrMsgNum = EntryNum(window, pos);
      break;
    }
    // The window is used up: the one before, or the start of the index.
    if (m.SeekStart == 0) m.SeekOver = true;
    uint16_t k = static_cast<uint16_t>(std::min<uint32_t>(m.SeekStart, kSeekWindow));
    m.SeekStart -= k;
    SeekRead(k);
    if (m.SeekOver) {
      m.SeekPos = static_cast<int16_t>(m.SeekNumRead);
      break;
    }
    m.SeekPos = static_cast<int16_t>(m.SeekNumRead + 1);
  }
  m.MsgPos = m.SeekStart + static_cast<uint32_t>(m.SeekPos) - 1;
}

bool HudsonMsgObj::SeekFound() { return !MsgRec->SeekOver; }

void HudsonMsgObj::YoursFirst(const std::string&, const std::string&) {}
void HudsonMsgObj::YoursNext() {}
bool HudsonMsgObj::YoursFound() { return false; }

int32_t HudsonMsgObj::GetHighMsgNum() { return MsgRec->MsgInfo.HighMsg; }
void HudsonMsgObj::SetMailType(MsgMailType mt) { MsgRec->MT = mt; }
uint16_t HudsonMsgObj::GetSubArea() { return MsgRec->Area; }
void HudsonMsgObj::ReWriteHdr() {}

// The base lock for one deletion. Whichever way DeleteMsg returns, it is
// released; the counters are written back only once they were lowered for a
// header that reached the file.
class HudsonMsgObj::DeletionLock {
 public:
  explicit DeletionLock(HudsonMsgObj& base) : base_(base), held_(base.LockMsgBase()) {}
  ~DeletionLock() {
    if (!held_) return;
    if (write_back_) {
      base_.UnLockMsgBase();
    } else {
      base_.DropLock();
    }
  }
  DeletionLock(const DeletionLock&) = delete;
  DeletionLock& operator=(const DeletionLock&) = delete;

  bool held() const { return held_; }
  void WriteBack() { write_back_ = true; }

 private:
  HudsonMsgObj& base_;
  bool held_;
  bool write_back_ = false;
};

bool HudsonMsgObj::DeleteMsg() {
  HudsonMsgType& m = *MsgRec;
  if (!HdrLoaded) return false;
  const uint8_t idx_board = m.HdrRaw[MsgHdrType::kOffArea];
  const uint16_t msg_num = Load16(m.HdrRaw.data());
  DeletionLock lock(*this);
  if (!lock.held()) return false;

  // The header is read afresh under the lock, so that what is written back
  // keeps whatever another program changed in it since MsgStartUp.
  uint16_t code = SeekMsgBasePos(m.MsgPos);
  MsgHdrType::Bytes raw;
  if (code == 0) code = Met(ReadOneRecord(m.MsgHdrFile, raw.data()));
  // A slot that holds another message now (the base was rebuilt under us)
  // is left alone like one that cannot be read.
  if (code != 0 || Load16(raw.data()) != msg_num) return false;

  // Only a message that was live is counted down, and counted as ours: one
  // already marked was deleted by an interrupted run or by another program
  // meanwhile, which counted it; its marking is completed all the same.
  const bool was_live = (raw[MsgHdrType::kOffMsgAttr] & kAttrDeleted) == 0;
  const uint8_t board = raw[MsgHdrType::kOffArea];
  MsgInfoType lowered = m.MsgInfo;
  if (was_live) {
    if (lowered.Active > 0) --lowered.Active;
    if (ValidBoard(board) && lowered.AreaActive[board - 1] > 0) --lowered.AreaActive[board - 1];
  }
  // The record goes back as read but for this one bit, whatever another
  // program left behind the counted strings.
  raw[MsgHdrType::kOffMsgAttr] |= kAttrDeleted;

  code = SeekMsgBasePos(m.MsgPos);
  if (code == 0) code = Met(WriteOneRecord(m.MsgHdrFile, raw.data()));
  if (code != 0) return false;  // the header is unmarked, so the counters must not drop
  m.HdrRaw = raw;
  m.HdrDecoded = false;

  // The header is marked: from here on the counters count it deleted, even
  // if a record below cannot be written (a later deletion completes them).
  if (was_live) {
    m.MsgInfo = lowered;
    lock.WriteBack();
  }
  auto to_rec = EncodeRecord(MsgToIdxType{std::string(kDeletedMarker)});
  auto idx_rec = EncodeRecord(MsgIdxType{kDeletedMsgNum, idx_board});
  code = Met(WriteOneRecord(m.MsgToIdxFile, to_rec.data()));
  if (code == 0) code = Met(WriteOneRecord(m.MsgIdxFile, idx_rec.data()));
  // The window keeps the position, but must not offer the message again to
  // a seek that turns back over it.
  if (code == 0 && m.SeekPos >= 1 && m.SeekPos <= m.SeekNumRead &&
      m.SeekStart + static_cast<uint32_t>(m.SeekPos) - 1 == m.MsgPos) {
    Store16(SeekArray->data() + (m.SeekPos - 1) * MsgIdxType::kSize, kDeletedMsgNum);
  }
  // The marked header is what makes a message deleted; the other records
  // are completed by a later deletion if they could not be written.
  return was_live;
}

int32_t HudsonMsgObj::NumberOfMsgs() {
  const HudsonMsgType& m = *MsgRec;
  return ValidBoard(m.Area) ? m.MsgInfo.AreaActive[m.Area - 1] : 0;
}

int32_t HudsonMsgObj::GetLastRead(int32_t) { return 0; }
void HudsonMsgObj::SetLastRead(int32_t, int32_t) {}
int32_t HudsonMsgObj::GetTxtPos() { return 0; }
void HudsonMsgObj::SetTxtPos(int32_t) {}

void HudsonMsgObj::SeekEnd() {
  HudsonMsgType& m = *MsgRec;
  int32_t n = MsgBaseSize();
  m.SeekStart = n > 0 ? static_cast<uint32_t>(n) : 0;
  m.SeekNumRead = 0;
  m.SeekPos = 1;
  m.SeekOver = true;
  m.CurrMsgNum = kDeletedMsgNum;
  m.MsgPos = m.SeekStart;
}

uint16_t HudsonMsgObj::SeekMsgBasePos(uint32_t p) {
  HudsonMsgType& m = *MsgRec;
  Met(TakeIOStatus(host_));
  uint16_t code = 0;
  for (FileObj* f : {&m.MsgIdxFile, &m.MsgToIdxFile, &m.MsgHdrFile}) {
    SeekFile(*f, p);
    uint16_t r = Met(TakeIOStatus(host_));
    if (code == 0) code = r;
  }
  return code;
}

void HudsonMsgObj::WriteMailIdx(const std::string&, int32_t) {}

int32_t HudsonMsgObj::MsgBaseSize() {
  Met(TakeIOStatus(host_));
  int64_t n = FileSizeRecs(MsgRec->MsgIdxFile);
  Met(TakeIOStatus(host_));
  return n > 0 ? static_cast<int32_t>(n) : 0;
}

int32_t HudsonMsgObj::GetNumActive() { return MsgRec->MsgInfo.Active; }
int32_t HudsonMsgObj::GetLowMsgNum() { return MsgRec->MsgInfo.LowMsg; }
void HudsonMsgObj::GetAllLastRead(int32_t, LastReadType&) {}
int32_t HudsonMsgObj::GetHighest(const LastReadType&) { return 0; }

}  // namespace quentox
