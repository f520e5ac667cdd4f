#include "msgbase/jam/jam_msg.h"

#include <algorithm>
#include <limits>
#include <new>

#include "host/failure.h"
#include "util/dates.h"
#include "util/runerror.h"
#include "util/strutil.h"

namespace quentox {

namespace {

constexpr size_t kMaxMsgPath = 124;
// A reload puts the wanted record this far into the window, so that stepping
// either way from it stays in the cache.
constexpr int64_t kIdxLead = 30;

// Runs one plain file step and returns its code. A pending code that an
// earlier step left untaken is dropped first, so the code belongs to this step.
template <class Op>
host::Status CodeOfStep(host::Host& host, Op op) {
  IOResult(host);
  op();
  return TakeIOStatus(host);
}

// Positioned block transfers of the base files (plain primitives, no retries).
host::Status ReadAt(host::Host& host, FileObj& f, int64_t rec, void* buf, uint32_t count) {
  host::Status result = CodeOfStep(host, [&] { SeekFile(f, rec); });
  if (result.ok()) result = CodeOfStep(host, [&] { BlockRead(f, buf, count); });  // short: 100
  return result;
}
host::Status WriteAt(host::Host& host, FileObj& f, int64_t rec, const void* buf, uint32_t count) {
  host::Status result = CodeOfStep(host, [&] { SeekFile(f, rec); });
  if (result.ok()) result = CodeOfStep(host, [&] { BlockWrite(f, buf, count); });  // short: 101
  return result;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// `zeroed`: value-initialized, every member zero but for its own
// initializer; else as its initializers leave it.
template <class T>
std::unique_ptr<T> Obtain(host::Host& host, const char* what, bool zeroed = false) {
  std::unique_ptr<T> p(zeroed ? new (std::nothrow) T() : new (std::nothrow) T);
  if (!p) RunError(host, kRunErrOutOfMemory, what);
  return p;
}

// Text caps of the decoded subfields.
size_t SubfieldCap(uint16_t id) {
  switch (id) {
    case jsOAddress:
    case jsDAddress:
      return 128;
    case jsSenderName:
    case jsReceiverName:
      return 65;
    case jsSubject:
    case jsEnclFile:
    case jsEnclFReq:
      return 100;
    default:
      return 240;
  }
}

// The text in front of a kludge subfield's data, or null for an id that is
// not a kludge line.
const char* KludgePrefix(uint16_t id) {
  switch (id) {
    case jsMsgId: return "MSGID: ";
    case jsReplyId: return "REPLY: ";
    case jsPid: return "PID: ";
    case jsTrace: return "Via ";
    case jsFtsKludge: return "";
    case jsSeenBy2D: return "SEEN-BY: ";
    case jsPath2D: return "PATH: ";
    case jsFlags: return "FLAGS: ";
    default: return nullptr;
  }
}

}  // namespace

JamMsgObj::JamMsgObj(host::Host& host) : host_(host) {
  JM = Obtain<JamMsgType>(host_, "JAM base state", true);
  JamIdx = Obtain<JamIdxArrayType>(host_, "JAM index cache");
  // The header buffer is obtained with the first header read, the text
  // buffer with the first text: an empty base, or a purge, needs neither,
  // and a run over thousands of areas builds an object for each.
  JM->IdxStart = -kIdxLead;
  JM->IdxRead = 0;
  Error = 0;
}

JamMsgObj::~JamMsgObj() {
  // A caller that never closed: the lock must not outlive the object; the
  // files close themselves.
  if (JM->LockHeld) UnLockFile(JM->HdrFile, 0, 1);
}

void JamMsgObj::SetMsgPath(const std::string& path) {
  JM->MsgPath = path.substr(0, kMaxMsgPath);
  ExistsNames.reset();
  if (HeaderOpened) CloseFiles();
  HeaderOpened = false;
}

// The four names as one set: where spellings that differ only in case stand
// side by side (a DOS program's GENERAL.JHR beside a tosser's general.jhr),
// the files of one base are taken together, and the lock goes on the header
// file the other programs lock.
std::array<std::string, 4> JamMsgObj::FileNames() const {
  const std::string& path = JM->MsgPath;
  size_t cut = LastSeparator(path);
  std::string stem = path.substr(cut);
  const std::string names[] = {stem + ".JHR", stem + ".JDT", stem + ".JDX", stem + ".JLR"};
  const std::string_view views[] = {names[0], names[1], names[2], names[3]};
  std::vector<std::string> chosen = BaseFileNames(host_, std::string_view(path).substr(0, cut), views, 3);
  return {chosen[0], chosen[1], chosen[2], chosen[3]};
}

// A header file whose base holds not one byte (all its files empty, as a
// creation cut short by a full disk or a kill leaves them) is no base: it is
// made again.
bool JamMsgObj::MsgBaseExists() {
  ExistsNames = FileNames();
  const std::array<std::string, 4>& names = *ExistsNames;
  // The usual answer: the header file opens and holds a base header. It
  // stays open, read, for the OpenMsgBase that follows.
  if (OpenHeader(names[0])) return true;
  // Else one look: a header file that holds bytes (a directory of that name
  // counts with no bytes).
  if (SizeFile(host_, names[0]) > 0) return true;
  if (!FileExist(host_, names[0])) return false;
  for (const std::string& name : names)
    if (SizeFile(host_, name) > 0) return true;
  return false;
}

uint16_t JamMsgObj::CreateMsgBase(uint16_t, uint16_t) {
  ExistsNames.reset();
  if (HeaderOpened) CloseFiles();
  HeaderOpened = false;
  const std::string& path = JM->MsgPath;
  size_t cut = LastSeparator(path);
  if (cut > 0) MakePath(host_, path.substr(0, cut), &failure_met_);  // a failure shows in the next step

  JamHdrType hdr;
  hdr.Signature = JamSignature;
  hdr.Created = ToUnixDate(GetDosDate(host_));
  hdr.PwdCRC = 0xFFFFFFFFu;
  hdr.BaseMsgNum = 1;
  JamHdrBytes block{};
  EncodeJamHdr(hdr, block);

  // The header file comes last: a base is there for this program and for
  // the others exactly when its header is, so a creation cut short at any
  // point (a kill, a power cut) leaves either no base or empty files, which
  // the next run makes again, never a header without its index.
  std::array<std::string, 4> set = FileNames();
  const std::string names[] = {set[3], set[1], set[2], set[0]};  // .JLR, .JDT, .JDX, .JHR
  bool existed[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i) existed[i] = FileExist(host_, names[i]);
  // SaveFile never shortens a file: over an existing base only the base
  // header changes, and the other files are created only where missing.
  uint16_t code = 0;
  for (size_t i = 0; i + 1 < std::size(names); ++i) {
    if (code == 0) code = Met(SaveFile(host_, names[i], nullptr, 0));
  }
  if (code == 0) code = Met(SaveFile(host_, names[3], block.data(), static_cast<uint16_t>(block.size())));
  if (code != 0) {
    // A base made in part would block the area on every later run: what
    // this call made goes again, and the next run makes it afresh. A name
    // that still finds no file was not made here: a link whose target is
    // missing or out of reach, which stays the sysop's.
    for (size_t i = 0; i < std::size(names); ++i)
      if (!existed[i] && FileExist(host_, names[i])) EraseFile(host_, names[i]);
  }
  return code;
}

uint16_t JamMsgObj::OpenMsgBase() {
  JamMsgType& jm = *JM;
  jm.LockCount = 0;
  jm.LockHeld = false;
  HdrLoaded = false;
  // The set MsgBaseExists found a moment ago, when it came just before,
  // with the header file it opened and read.
  const bool header = HeaderOpened && ExistsNames && jm.HdrFile.IsOpen;
  HeaderOpened = false;
  std::array<std::string, 4> names = ExistsNames ? std::move(*ExistsNames) : FileNames();
  ExistsNames.reset();
  uint16_t code = Met(CodeOfStep(host_, [&] {
    if (!header) AssignFile(host_, jm.HdrFile, names[0]);
    AssignFile(host_, jm.TxtFile, names[1]);
    AssignFile(host_, jm.IdxFile, names[2]);
  }));
  auto reset = [&](FileObj& f, uint16_t rec_size) {
    f.Mode = fmReadWrite | fmDenyNone;
    return CodeOfStep(host_, [&] { ResetFile(f, rec_size); });
  };
  if (code == 0 && !header) code = Met(reset(jm.HdrFile, 1));
  if (code == 0 && !header) code = ReadHdrRest();
  if (code == 0) code = Met(reset(jm.TxtFile, 1));
  if (code == 0) code = Met(reset(jm.IdxFile, JamIdxSize));
  jm.IdxStart = -10;
  IdxRecsSeen = 0;
  EndMeasuredInSeek = false;
  jm.IdxRead = 0;
  jm.TxtBufStart = -10;
  jm.TxtRead = 0;
  // The opener disposes of the object after a failed open without closing
  // it; nothing may stay open behind it. What an open that worked met on
  // its way is behind it.
  if (code != 0) {
    CloseFiles();
  } else {
    failure_met_.Reset();
  }
  return code;
}

// Opens the header file as OpenMsgBase does and reads its base header;
// false, with the file closed and no failure kept, when either fails.
bool JamMsgObj::OpenHeader(const std::string& name) {
  JamMsgType& jm = *JM;
  const host::FirstAccount before = failure_met_;
  uint16_t code = Met(CodeOfStep(host_, [&] {
    AssignFile(host_, jm.HdrFile, name);
    jm.HdrFile.Mode = fmReadWrite | fmDenyNone;
    ResetFile(jm.HdrFile, 1);
  }));
  if (code == 0) code = ReadHdrRest();
  HeaderOpened = code == 0;
  if (HeaderOpened) return true;
  if (jm.HdrFile.IsOpen) CodeOfStep(host_, [&] { CloseFile(jm.HdrFile); });
  // A probe: what it met is not the open's to report.
  failure_met_ = before;
  return false;
}

// Bytes 1 to 1023 of the base header. Byte 0 is the lock byte: reading it
// would fail while another program holds the lock on a host that enforces
// region locks, and the signature it begins is never checked.
uint16_t JamMsgObj::ReadHdrRest() {
  JamHdrBytes bytes;
  EncodeJamHdr(JM->BaseHdr, bytes);
  uint16_t code = Met(ReadAt(host_, JM->HdrFile, 1, bytes.data() + 1, JamHdrSize - 1));
  if (code == 0) DecodeJamHdr(bytes, JM->BaseHdr);
  return code;
}

uint16_t JamMsgObj::CloseFiles() {
  JamMsgType& jm = *JM;
  uint16_t first = 0;
  for (FileObj* f : {&jm.HdrFile, &jm.TxtFile, &jm.IdxFile}) {
    if (!f->IsOpen) continue;
    uint16_t code = Met(CodeOfStep(host_, [&] { CloseFile(*f); }));
    if (first == 0) first = code;
  }
  return first;
}

uint16_t JamMsgObj::CloseMsgBase() {
  JamMsgType& jm = *JM;
  if (jm.LockHeld) {
    UnLockFile(jm.HdrFile, 0, 1);
    jm.LockHeld = false;
  }
  jm.LockCount = 0;
  uint16_t first = 0;
  for (FileObj* f : {&jm.HdrFile, &jm.TxtFile, &jm.IdxFile}) {
    uint16_t code = Met(CodeOfStep(host_, [&] { CloseFile(*f); }));  // 103 for a file not open
    if (first == 0) first = code;
  }
  return first;
}

void JamMsgObj::SetMailType(MsgMailType mt) { JM->MailType = mt; }

bool JamMsgObj::LockMsgBase() {
  JamMsgType& jm = *JM;
  if (jm.LockCount > 0) {
    // Nested: the outermost call decided. A nested call inside a failed
    // lock must not let its caller write unlocked.
    ++jm.LockCount;
    return jm.LockHeld;
  }
  jm.LockHeld = false;
  if (shLockBase(jm.HdrFile, 0, 1) == 0) {
    JamHdrBytes bytes;
    if (Met(ReadAt(host_, jm.HdrFile, 0, bytes.data(), JamHdrSize)) == 0) {
      DecodeJamHdr(bytes, jm.BaseHdr);
      jm.LockHeld = true;
    } else {
      // Without a fresh header there is nothing to write back; holding the
      // lock any longer would only stop the other programs.
      UnLockFile(jm.HdrFile, 0, 1);
    }
  }
  ++jm.LockCount;
  return jm.LockHeld;
}

bool JamMsgObj::UnLockMsgBase() {
  JamMsgType& jm = *JM;
  if (jm.LockCount > 0) --jm.LockCount;
  if (jm.LockCount > 0) return true;
  if (!jm.LockHeld) return false;
  jm.LockHeld = false;
  JamHdrBytes bytes;
  EncodeJamHdr(jm.BaseHdr, bytes);
  bool ok = Met(WriteAt(host_, jm.HdrFile, 0, bytes.data(), JamHdrSize)) == 0;
  // Released even when the write failed: a lock left behind would stop
  // every other program of the BBS.
  return UnLockFile(jm.HdrFile, 0, 1) == 0 && ok;
}

// ---------------------------------------------------------------------------
// Index cache.

uint16_t JamMsgObj::ReadIdx() {
  JamMsgType& jm = *JM;
  if (jm.IdxStart < 0) jm.IdxStart = 0;
  jm.IdxRead = 0;
  std::array<uint8_t, JamIdxBufSize * JamIdxSize> raw;
  uint32_t got = 0;
  uint16_t code = Met(CodeOfStep(host_, [&] { SeekFile(jm.IdxFile, jm.IdxStart); }));
  if (code == 0) code = Met(CodeOfStep(host_, [&] { BlockRead(jm.IdxFile, raw.data(), JamIdxBufSize, &got); }));
  if (code != 0) return code;
  got = std::min<uint32_t>(got, JamIdxBufSize);
  for (uint32_t i = 0; i < got; ++i) {
    DecodeJamIdx(std::span<const uint8_t, JamIdxSize>(raw.data() + i * JamIdxSize, JamIdxSize),
                 (*JamIdx)[i]);
  }
  jm.IdxRead = static_cast<uint16_t>(got);
  return 0;
}

uint16_t JamMsgObj::WriteIdx() {
  int64_t pos = JM->CurrMsgNum - JM->BaseHdr.BaseMsgNum;
  const JamIdxType* entry = CachedIdx(pos);
  if (entry == nullptr) return kErrShortRead;  // the record was never loaded
  std::array<uint8_t, JamIdxSize> raw;
  EncodeJamIdx(*entry, raw);
  return Met(WriteAt(host_, JM->IdxFile, pos, raw.data(), 1));
}

uint16_t JamMsgObj::ReReadIdx(int64_t& pos) {
  JamMsgType& jm = *JM;
  pos = jm.CurrMsgNum - jm.BaseHdr.BaseMsgNum;
  if (pos >= jm.IdxStart && pos < jm.IdxStart + jm.IdxRead) return 0;
  // No record lies before the first: a walk that stepped below it is done.
  if (pos < 0) return 0;
  jm.IdxStart = std::max<int64_t>(pos - kIdxLead, 0);
  return ReadIdx();
}

JamIdxType* JamMsgObj::CachedIdx(int64_t pos) {
  int64_t entry = pos - JM->IdxStart;
  if (entry < 0 || entry >= JM->IdxRead) return nullptr;
  return &(*JamIdx)[static_cast<size_t>(entry)];
}

// A record the cache could not load counts as empty: it shows no message.
bool JamMsgObj::CurrentIsEmpty() {
  const JamIdxType* entry = CachedIdx(JM->CurrMsgNum - JM->BaseHdr.BaseMsgNum);
  return entry == nullptr || IsEmptyIdx(*entry);
}

// ---------------------------------------------------------------------------
// Scanning.

int64_t JamMsgObj::HighMsgNum() {
  Met(TakeIOStatus(host_));
  int64_t recs = FileSizeRecs(JM->IdxFile);
  if (recs < 0) {
    Met(TakeIOStatus(host_));
    recs = 0;
  }
  IdxRecsSeen = recs;
  EndMeasuredInSeek = true;
  return static_cast<int64_t>(JM->BaseHdr.BaseMsgNum) + recs - 1;
}

// Whether message number n is at most the highest. Other programs append to
// ".JDX" while we scan, so a number beyond what the last measurement saw is
// measured afresh; one within it needs no system call, which spares one per
// step of a walk.
bool JamMsgObj::AtMostHigh(int64_t n) {
  if (n <= static_cast<int64_t>(JM->BaseHdr.BaseMsgNum) + IdxRecsSeen - 1) return true;
  return n <= HighMsgNum();
}

int32_t JamMsgObj::GetHighMsgNum() { return ClampToInt32(HighMsgNum()); }

void JamMsgObj::SeekFirst(int32_t MsgNum) {
  int64_t below = static_cast<int64_t>(JM->BaseHdr.BaseMsgNum) - 1;
  JM->CurrMsgNum = std::max<int64_t>(static_cast<int64_t>(MsgNum) - 1, below);
  SeekNext();
}

void JamMsgObj::SeekNext() {
  JamMsgType& jm = *JM;
  EndMeasuredInSeek = false;
  int64_t pos = 0;
  if (AtMostHigh(jm.CurrMsgNum)) ++jm.CurrMsgNum;
  Error = 0;
  // A number past the end holds no record: nothing is read for it.
  while (AtMostHigh(jm.CurrMsgNum)) {
    Error = ReReadIdx(pos);
    if (!CurrentIsEmpty()) break;
    ++jm.CurrMsgNum;
  }
}

void JamMsgObj::SeekPrior() {
  JamMsgType& jm = *JM;
  EndMeasuredInSeek = false;
  int64_t pos = 0;
  int64_t base = jm.BaseHdr.BaseMsgNum;
  // From beyond the end, the walk starts at the highest number: the numbers
  // above it hold no record, and stepping down through them one by one
  // would take a read each. (Within the end last measured, nothing is
  // measured again.)
  if (jm.CurrMsgNum > base + IdxRecsSeen) jm.CurrMsgNum = std::min(jm.CurrMsgNum, HighMsgNum() + 1);
  if (jm.CurrMsgNum >= base) --jm.CurrMsgNum;
  Error = ReReadIdx(pos);
  while (jm.CurrMsgNum >= base && CurrentIsEmpty()) {
    --jm.CurrMsgNum;
    Error = ReReadIdx(pos);
  }
}

// A seek that measured the end has answered for it: measured again at
// once, it would only cost a call at the end of every walk.
bool JamMsgObj::SeekFound() {
  int64_t n = JM->CurrMsgNum;
  const int64_t base = JM->BaseHdr.BaseMsgNum;
  const bool within = EndMeasuredInSeek ? n <= base + IdxRecsSeen - 1 : AtMostHigh(n);
  return n >= base && within && n == ClampToInt32(n);
}

int32_t JamMsgObj::GetMsgNum() { return ClampToInt32(JM->CurrMsgNum); }

// ---------------------------------------------------------------------------
// Header reading.

void JamMsgObj::MsgStartUp() {
  JamMsgType& jm = *JM;
  Error = 0;
  LastSoft = false;
  jm.MsgFrom.clear();
  jm.MsgTo.clear();
  jm.MsgSubj.clear();
  jm.TxtSubChars = 0;
  HdrLoaded = false;
  if (!SeekFound()) return;

  int64_t pos = 0;
  Error = ReReadIdx(pos);
  if (Error != 0) return;
  const JamIdxType* entry = CachedIdx(pos);
  // A header lies behind the base header; an index record pointing into
  // the base header (a zero-filled record, say) names no message.
  if (entry == nullptr || entry->HdrLoc < static_cast<int32_t>(JamHdrSize)) {
    Error = kErrShortRead;
    return;
  }
  int32_t loc = entry->HdrLoc;
  uint32_t got = 0;
  if (!MsgHdr) MsgHdr = Obtain<HdrType>(host_, "JAM header buffer");
  // The fixed header alone: the subfields are read when a question needs
  // them (the purge never asks), so a walk moves 76 bytes per message.
  Error = Met(CodeOfStep(host_, [&] { SeekFile(jm.HdrFile, loc); }));
  if (Error == 0) {
    Error = Met(CodeOfStep(host_, [&] { BlockRead(jm.HdrFile, MsgHdr->Raw.data(), JamMsgHdrSize, &got); }));
  }
  if (Error != 0) return;
  // A header cut short by the end of the file has read no header: the
  // buffer would otherwise pass the previous message's bytes off as this one's.
  if (got < JamMsgHdrSize) {
    Error = kErrShortRead;
    return;
  }
  DecodeJamMsgHdr(std::span<const uint8_t, JamMsgHdrSize>(MsgHdr->Raw.data(), JamMsgHdrSize),
                  MsgHdr->JamHdr);
  // Without its signature the bytes there are no message header (garbage a
  // crashed writer left, or a HdrLoc into the middle of another header).
  if (JudgeJamEntry(*entry, &MsgHdr->JamHdr) == JamEntryKind::kNoHeader) {
    Error = kErrShortRead;
    return;
  }
  HdrLoaded = true;
  HdrPos = pos;
  HdrLoc = loc;
  LoadedAttr1 = MsgHdr->JamHdr.Attr1;
  SubfieldsDecoded = false;
  // The date and time texts are made when asked for: the count pass loads
  // every header and asks for neither.
  LoadedDate = MsgHdr->JamHdr.DateWritten;
  Loaded = true;
  DateMade = TimeMade = false;
}

// MsgDate or MsgTime of the last header loaded successfully, which they
// describe until the next one is; each made once, when first asked for.
void JamMsgObj::MakeDateText(bool time) {
  bool& made = time ? TimeMade : DateMade;
  if (!Loaded || made) return;
  DateTime dt;
  UnixToDt(LoadedDate, dt);
  (time ? JM->MsgTime : JM->MsgDate) = FormattedDate(dt, time ? "HH:II" : "MM-DD-YY");
  made = true;
}

// The subfields of the loaded header, read and decoded on the first question
// that needs them: as many bytes as SubFieldLen declares, at most
// JamSubBufSize, from behind the fixed header. A read that ends early at the
// end of the file decodes what it got; one that fails decodes nothing.
void JamMsgObj::DecodeLoadedSubfields() {
  if (!HdrLoaded || SubfieldsDecoded) return;
  SubfieldsDecoded = true;
  SubRead = 0;
  int32_t declared = MsgHdr->JamHdr.SubFieldLen;
  if (declared <= 0) return;
  uint32_t want = static_cast<uint32_t>(std::min<int64_t>(declared, static_cast<int64_t>(JamSubBufSize)));
  uint32_t got = 0;
  uint16_t code = Met(CodeOfStep(host_, [&] { SeekFile(JM->HdrFile, static_cast<int64_t>(HdrLoc) + JamMsgHdrSize); }));
  if (code == 0) {
    code = Met(CodeOfStep(host_, [&] { BlockRead(JM->HdrFile, MsgHdr->Raw.data() + JamMsgHdrSize, want, &got); }));
  }
  if (code != 0) return;
  SubRead = std::min<size_t>(got, JamSubBufSize);
  DecodeSubfields();
}

// Walks the subfields in the order they lie. Everything is bounded by what
// was actually read and by SubFieldLen: a head or text that would run past
// either, or a negative length, ends the walk, so no length in the file can
// steer a read outside the buffer (or into the next message's header).
void JamMsgObj::DecodeSubfields() {
  JamMsgType& jm = *JM;
  int64_t declared = std::max<int32_t>(MsgHdr->JamHdr.SubFieldLen, 0);
  size_t usable = static_cast<size_t>(std::min<int64_t>(declared, static_cast<int64_t>(SubRead)));
  ByteReader in(MsgHdr->SubBuf().first(usable));

  // Positions count from 1; a subfield starts at a position below
  // JamSubBufSize and not above SubFieldLen.
  while (in.position() + 1 < JamSubBufSize && static_cast<int64_t>(in.position()) < declared) {
    std::span<const uint8_t> head;
    if (!in.ReadBytes(JamSubHeadSize, &head)) return;
    JamSubHeadType sub;
    DecodeJamSubHead(head.first<JamSubHeadSize>(), sub);
    if (sub.DatLen < 0) return;
    int64_t end = static_cast<int64_t>(in.position()) + sub.DatLen;
    if (end > declared) return;  // longer than the subfield area says it is
    size_t take = std::min<size_t>(static_cast<size_t>(sub.DatLen), SubfieldCap(sub.LoID));
    std::span<const uint8_t> data;
    if (!in.ReadBytes(take, &data)) return;
    std::string text(reinterpret_cast<const char*>(data.data()), data.size());

    switch (sub.LoID) {
      case jsOAddress:
        jm.Orig = AddrType();
        ParseAddr(text, AddrType(), jm.Orig);
        break;
      case jsDAddress:
        jm.Dest = AddrType();
        ParseAddr(text, AddrType(), jm.Dest);
        break;
      case jsSenderName:
        jm.MsgFrom = text;
        break;
      case jsReceiverName:
        jm.MsgTo = text;
        break;
      case jsSubject:
        jm.MsgSubj = text;
        break;
      // The attributes as MsgStartUp read them: a bit set or cleared since
      // (SetAttr1, a deletion) does not change what the header said.
      case jsEnclFile:
        if (LoadedAttr1 & Jam_FAttach) jm.MsgSubj = text;
        break;
      case jsEnclFReq:
        if (LoadedAttr1 & Jam_FileReq) jm.MsgSubj = text;
        break;
      default:
        if (const char* prefix = KludgePrefix(sub.LoID)) {
          std::string line = "\x01";
          line += prefix;
          line += text;
          AddTxtSub(line);
        }
        break;
    }
    // The rest of the data, which the cap left out. It may lie beyond the
    // bytes read; then the walk ends here.
    if (!in.Skip(static_cast<size_t>(sub.DatLen) - take)) return;
  }
}

void JamMsgObj::AddTxtSub(std::string_view line) {
  JamMsgType& jm = *JM;
  auto put = [&jm](char c) {
    if (jm.TxtSubChars <= static_cast<int16_t>(TxtSubBufSize)) jm.TxtSubBuf[jm.TxtSubChars++] = c;
  };
  for (char c : line) put(c);
  put('\r');
}

// Without a loaded header the text left by an earlier message would be
// judged as this one's date; an empty text is never old.
std::string JamMsgObj::GetDate() {
  if (!HdrLoaded) return std::string();
  MakeDateText(false);
  return JM->MsgDate.substr(0, 8);
}
std::string JamMsgObj::GetTime() {
  MakeDateText(true);
  return JM->MsgTime;
}
std::string JamMsgObj::GetFrom() {
  DecodeLoadedSubfields();
  return JM->MsgFrom;
}
std::string JamMsgObj::GetTo() {
  DecodeLoadedSubfields();
  return JM->MsgTo;
}
std::string JamMsgObj::GetSubj() {
  DecodeLoadedSubfields();
  return JM->MsgSubj;
}
void JamMsgObj::GetOrig(AddrType& addr) {
  DecodeLoadedSubfields();
  addr = JM->Orig;
}
void JamMsgObj::GetDest(AddrType& addr) {
  DecodeLoadedSubfields();
  addr = JM->Dest;
}
std::string_view JamMsgObj::TxtSub() {
  DecodeLoadedSubfields();
  return std::string_view(JM->TxtSubBuf.data(), static_cast<size_t>(JM->TxtSubChars));
}

bool JamMsgObj::HasAttr(uint32_t bit) const { return HdrLoaded && (MsgHdr->JamHdr.Attr1 & bit) != 0; }

bool JamMsgObj::IsLocal() { return HasAttr(Jam_Local); }
bool JamMsgObj::IsCrash() { return HasAttr(Jam_Crash); }
bool JamMsgObj::IsKillSent() { return HasAttr(Jam_KillSent); }
bool JamMsgObj::IsSent() { return HasAttr(Jam_Sent); }
bool JamMsgObj::IsFAttach() { return HasAttr(Jam_FAttach); }
bool JamMsgObj::IsReqRct() { return HasAttr(Jam_RcptReq); }
bool JamMsgObj::IsReqAud() { return HasAttr(Jam_AuditReq); }
bool JamMsgObj::IsRetRct() { return false; }
bool JamMsgObj::IsFileReq() { return HasAttr(Jam_FileReq); }
bool JamMsgObj::IsRcvd() { return HasAttr(Jam_Rcvd); }
bool JamMsgObj::IsPriv() { return HasAttr(Jam_Priv); }
bool JamMsgObj::IsDeleted() { return HasAttr(Jam_Deleted); }
bool JamMsgObj::IsEchoed() { return false; }

void JamMsgObj::SetAttr1(uint32_t mask, bool on) {
  if (!MsgHdr) MsgHdr = Obtain<HdrType>(host_, "JAM header buffer");
  uint32_t& attr = MsgHdr->JamHdr.Attr1;
  attr = on ? (attr | mask) : (attr & ~mask);
}

// ---------------------------------------------------------------------------
// Changing the base.

void JamMsgObj::ReWriteHdr() {
  MsgBaseLock lock(*this);
  Error = lock.held() ? WriteLoadedHdr() : 5;
}

uint16_t JamMsgObj::WriteLoadedHdr() {
  int64_t pos = 0;
  uint16_t code = ReReadIdx(pos);
  if (code != 0) return code;
  if (!HdrLoaded || pos != HdrPos) return kErrShortRead;
  JamMsgHdrBytes bytes;
  EncodeJamMsgHdr(MsgHdr->JamHdr, bytes);
  return Met(WriteAt(host_, JM->HdrFile, HdrLoc, bytes.data(), JamMsgHdrSize));
}

bool JamMsgObj::DeleteMsg() {
  // A header already marked deleted (by us, or by a program that left its
  // index record live) is not deleted or counted again; and without a
  // loaded header there is nothing that belongs to the current message.
  if (!HdrLoaded || IsDeleted()) return false;
  MsgBaseLock lock(*this);
  return lock.held() && DeleteLocked();
}

// Under the base lock, with the base header just read. The index record and
// header that MsgStartUp read were read without the lock: another program
// may since have changed the header (marked it received, linked a reply) or
// deleted the message. So both are read again, the deletion goes on only
// when they still describe the same live message, and what is written is
// the fresh header with the deleted bit added.
bool JamMsgObj::DeleteLocked() {
  JamMsgType& jm = *JM;
  JamMsgHdrType fresh;
  JamIdxType* entry = ReadFresh(fresh);
  if (entry == nullptr) return false;
  MsgHdr->JamHdr = fresh;
  if (IsDeleted()) return false;  // deleted by another program since: counted there

  SetAttr1(Jam_Deleted, true);
  // Counters are plain unsigned 32-bit values: whatever another program left
  // in them is carried on, never below 0 for ActiveMsgs.
  if (jm.BaseHdr.ActiveMsgs > 0) --jm.BaseHdr.ActiveMsgs;
  ReWriteHdr();  // nested in our lock
  bool header_marked = Error == 0;
  ++jm.BaseHdr.ModCounter;
  *entry = JamIdxEmpty;
  // Either write alone retires the message: scans pass over an empty index
  // record, and a header marked deleted is not present.
  bool index_emptied = WriteIdx() == 0;
  return header_marked || index_emptied;
}

// The current message's index record and fixed header read afresh: the
// cached record, when they still lead to a header at the place MsgStartUp
// read it, with that header in `fresh`; else none.
JamIdxType* JamMsgObj::ReadFresh(JamMsgHdrType& fresh) {
  JamMsgType& jm = *JM;
  int64_t pos = 0;
  // A renumbered base (BaseMsgNum changed under us) no longer puts the
  // message where it was read.
  if (ReReadIdx(pos) != 0 || pos != HdrPos) return nullptr;
  JamIdxType* entry = CachedIdx(pos);
  if (entry == nullptr) return nullptr;

  std::array<uint8_t, JamIdxSize> idx_bytes;
  if (Met(ReadAt(host_, jm.IdxFile, pos, idx_bytes.data(), 1)) != 0) return nullptr;
  JamIdxType on_file;
  DecodeJamIdx(idx_bytes, on_file);
  if (IsEmptyIdx(on_file) || on_file.HdrLoc != HdrLoc) return nullptr;

  JamMsgHdrBytes hdr_bytes;
  if (Met(ReadAt(host_, jm.HdrFile, HdrLoc, hdr_bytes.data(), JamMsgHdrSize)) != 0) return nullptr;
  DecodeJamMsgHdr(hdr_bytes, fresh);
  if (fresh.Signature != JamSignature) return nullptr;
  return entry;
}

// ---------------------------------------------------------------------------
// Operations this system does not use: no effect.

void JamMsgObj::SetDest(const AddrType&) {}
void JamMsgObj::SetOrig(const AddrType&) {}
void JamMsgObj::SetFrom(const std::string&) {}
void JamMsgObj::SetTo(const std::string&) {}
void JamMsgObj::SetSubj(const std::string&) {}
void JamMsgObj::SetCost(uint16_t) {}
void JamMsgObj::SetRefer(int32_t) {}
void JamMsgObj::SetSeeAlso(int32_t) {}
void JamMsgObj::SetDate(const std::string&) {}
void JamMsgObj::SetTime(const std::string&) {}
void JamMsgObj::SetLocal(bool on) { SetAttr1(Jam_Local, on); }
void JamMsgObj::SetRcvd(bool on) { SetAttr1(Jam_Rcvd, on); }
void JamMsgObj::SetPriv(bool on) { SetAttr1(Jam_Priv, on); }
void JamMsgObj::SetCrash(bool on) { SetAttr1(Jam_Crash, on); }
void JamMsgObj::SetKillSent(bool on) { SetAttr1(Jam_KillSent, on); }
void JamMsgObj::SetSent(bool on) { SetAttr1(Jam_Sent, on); }
void JamMsgObj::SetFAttach(bool on) { SetAttr1(Jam_FAttach, on); }
void JamMsgObj::SetReqRct(bool on) { SetAttr1(Jam_RcptReq, on); }
void JamMsgObj::SetReqAud(bool on) { SetAttr1(Jam_AuditReq, on); }
void JamMsgObj::SetRetRct(bool) {}
void JamMsgObj::SetFileReq(bool on) { SetAttr1(Jam_FileReq, on); }
void JamMsgObj::DoString(const std::string&) {}
void JamMsgObj::DoChar(char) {}
void JamMsgObj::DoStringLn(const std::string&) {}
void JamMsgObj::DoKludgeLn(const std::string&) {}
uint16_t JamMsgObj::WriteMsg() { return 1; }
char JamMsgObj::GetChar() { return '\0'; }
bool JamMsgObj::EOM() { return true; }
std::string JamMsgObj::GetString(uint16_t) { return std::string(); }
bool JamMsgObj::WasWrap() { return LastSoft; }
uint16_t JamMsgObj::GetCost() { return 0; }
int32_t JamMsgObj::GetRefer() { return 0; }
int32_t JamMsgObj::GetSeeAlso() { return 0; }
int32_t JamMsgObj::GetNextSeeAlso() { return 0; }
void JamMsgObj::SetNextSeeAlso(int32_t) {}
int32_t JamMsgObj::GetMsgLoc() { return GetMsgNum(); }
void JamMsgObj::SetMsgLoc(int32_t loc) { JM->CurrMsgNum = loc; }
void JamMsgObj::MsgTxtStartUp() {}
uint16_t JamMsgObj::StartNewMsg() { return 1; }
void JamMsgObj::YoursFirst(const std::string&, const std::string&) {}
void JamMsgObj::YoursNext() {}
bool JamMsgObj::YoursFound() { return false; }
uint16_t JamMsgObj::GetSubArea() { return 0; }
int32_t JamMsgObj::NumberOfMsgs() { return ClampToInt32(JM->BaseHdr.ActiveMsgs); }
int32_t JamMsgObj::GetLastRead(int32_t) { return 0; }
void JamMsgObj::SetLastRead(int32_t, int32_t) {}
int32_t JamMsgObj::GetTxtPos() { return JM->TxtPos; }
void JamMsgObj::SetTxtPos(int32_t pos) { JM->TxtPos = pos; }

}  // namespace quentox
