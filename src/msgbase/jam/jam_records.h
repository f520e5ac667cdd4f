// Records of a JAM message base, as they lie in its four files.
//
// A base is four files sharing one path: ".JHR" (a 1024-byte base header,
// then for every message a 76-byte fixed header followed directly by
// SubFieldLen bytes of subfields), ".JDT" (message texts), ".JDX" (one 8-byte
// index record per message number, record k describing number
// BaseMsgNum + k) and ".JLR" (16-byte last-read records). Integers are
// little-endian and records packed, so every record is decoded and encoded
// field by field at the offsets below; the decoders read exactly the record's
// bytes and never look at a length stored inside it.
//
// Signedness follows what the fields hold: times and counters are unsigned
// 32-bit (dates run past 2038, counters written by other programs may hold
// any value and wrap instead of overflowing); message numbers, offsets and
// lengths are signed, and a negative one is treated as invalid by the reader.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/bytes.h"

namespace quentox {

inline constexpr size_t JamHdrSize = 1024;
inline constexpr size_t JamMsgHdrSize = 76;
inline constexpr size_t JamSubHeadSize = 8;
inline constexpr size_t JamIdxSize = 8;
inline constexpr size_t JamLastSize = 16;

inline constexpr size_t JamSubBufSize = 8192;  // subfield bytes held per header
inline constexpr size_t JamIdxBufSize = 500;   // index records read at a time
inline constexpr size_t TxtSubBufSize = 4096;  // highest position of the kludge buffer
inline constexpr size_t JamTxtBufSize = 8192;

inline constexpr std::array<uint8_t, 4> JamSignature = {0x4A, 0x41, 0x4D, 0x00};  // "JAM\0"

// Attr1 bits.
inline constexpr uint32_t Jam_Local = 0x00000001;
inline constexpr uint32_t Jam_Priv = 0x00000004;
inline constexpr uint32_t Jam_Rcvd = 0x00000008;
inline constexpr uint32_t Jam_Sent = 0x00000010;
inline constexpr uint32_t Jam_KillSent = 0x00000020;
inline constexpr uint32_t Jam_Crash = 0x00000100;
inline constexpr uint32_t Jam_FileReq = 0x00001000;
inline constexpr uint32_t Jam_FAttach = 0x00002000;
inline constexpr uint32_t Jam_RcptReq = 0x00010000;
inline constexpr uint32_t Jam_AuditReq = 0x00020000;
inline constexpr uint32_t Jam_Deleted = 0x80000000;

// Subfield ids this back end decodes; every other id is passed over.
enum JamSubId : uint16_t {
  jsOAddress = 0,
  jsDAddress = 1,
  jsSenderName = 2,
  jsReceiverName = 3,
  jsMsgId = 4,
  jsReplyId = 5,
  jsSubject = 6,
  jsPid = 7,
  jsTrace = 8,
  jsEnclFile = 9,
  jsEnclFReq = 11,
  jsFtsKludge = 2000,
  jsSeenBy2D = 2001,
  jsPath2D = 2002,
  jsFlags = 2003,
};

// ---------------------------------------------------------------------------
// Base header, offset 0 of ".JHR". Byte 0 is also the byte of the base lock.
struct JamHdrType {
  std::array<uint8_t, 4> Signature{};
  uint32_t Created = 0;     // seconds since 1970, local clock
  uint32_t ModCounter = 0;  // raised for every change
  uint32_t ActiveMsgs = 0;  // live messages
  uint32_t PwdCRC = 0;
  int32_t BaseMsgNum = 0;   // number of the message of index record 0
  std::array<uint8_t, 1000> Extra{};
};

namespace jamhdr {
inline constexpr size_t Signature = 0, Created = 4, ModCounter = 8, ActiveMsgs = 12,
                        PwdCRC = 16, BaseMsgNum = 20, Extra = 24, End = Extra + 1000;
}  // namespace jamhdr
static_assert(jamhdr::End == JamHdrSize);

using JamHdrBytes = std::array<uint8_t, JamHdrSize>;

inline void DecodeJamHdr(std::span<const uint8_t, JamHdrSize> b, JamHdrType& h) {
  const uint8_t* p = b.data();
  std::copy_n(p + jamhdr::Signature, 4, h.Signature.begin());
  h.Created = Load32(p + jamhdr::Created);
  h.ModCounter = Load32(p + jamhdr::ModCounter);
  h.ActiveMsgs = Load32(p + jamhdr::ActiveMsgs);
  h.PwdCRC = Load32(p + jamhdr::PwdCRC);
  h.BaseMsgNum = static_cast<int32_t>(Load32(p + jamhdr::BaseMsgNum));
  std::copy_n(p + jamhdr::Extra, h.Extra.size(), h.Extra.begin());
}

inline void EncodeJamHdr(const JamHdrType& h, std::span<uint8_t, JamHdrSize> b) {
  uint8_t* p = b.data();
  std::copy_n(h.Signature.begin(), 4, p + jamhdr::Signature);
  Store32(p + jamhdr::Created, h.Created);
  Store32(p + jamhdr::ModCounter, h.ModCounter);
  Store32(p + jamhdr::ActiveMsgs, h.ActiveMsgs);
  Store32(p + jamhdr::PwdCRC, h.PwdCRC);
  Store32(p + jamhdr::BaseMsgNum, static_cast<uint32_t>(h.BaseMsgNum));
  std::copy_n(h.Extra.begin(), h.Extra.size(), p + jamhdr::Extra);
}

// ---------------------------------------------------------------------------
// Fixed message header, at an index record's HdrLoc in ".JHR". This back end
// reads SubFieldLen, DateWritten and Attr1 and changes only Attr1; everything
// else is carried so that a header written back is the header read.
struct JamMsgHdrType {
  std::array<uint8_t, 4> Signature{};
  uint16_t Rev = 0;
  uint16_t Resvd = 0;
  int32_t SubFieldLen = 0;
  uint32_t TimesRead = 0;
  uint32_t MsgIdCrc = 0;
  uint32_t ReplyCrc = 0;
  int32_t ReplyTo = 0;
  int32_t ReplyFirst = 0;
  int32_t ReplyNext = 0;
  uint32_t DateWritten = 0;
  uint32_t DateRcvd = 0;
  uint32_t DateArrived = 0;
  int32_t MsgNum = 0;
  uint32_t Attr1 = 0;
  uint32_t Attr2 = 0;
  int32_t TextOfs = 0;
  int32_t TextLen = 0;
  uint32_t PwdCrc = 0;
  uint32_t Cost = 0;
};

namespace jammsghdr {
inline constexpr size_t Signature = 0, Rev = 4, Resvd = 6, SubFieldLen = 8, TimesRead = 12,
                        MsgIdCrc = 16, ReplyCrc = 20, ReplyTo = 24, ReplyFirst = 28,
                        ReplyNext = 32, DateWritten = 36, DateRcvd = 40, DateArrived = 44,
                        MsgNum = 48, Attr1 = 52, Attr2 = 56, TextOfs = 60, TextLen = 64,
                        PwdCrc = 68, Cost = 72, End = 76;
}  // namespace jammsghdr
static_assert(jammsghdr::End == JamMsgHdrSize);

using JamMsgHdrBytes = std::array<uint8_t, JamMsgHdrSize>;

inline void DecodeJamMsgHdr(std::span<const uint8_t, JamMsgHdrSize> b, JamMsgHdrType& h) {
  using namespace jammsghdr;
  const uint8_t* p = b.data();
  auto s32 = [p](size_t off) { return static_cast<int32_t>(Load32(p + off)); };
  std::copy_n(p + Signature, 4, h.Signature.begin());
  h.Rev = Load16(p + Rev);
  h.Resvd = Load16(p + Resvd);
  h.SubFieldLen = s32(SubFieldLen);
  h.TimesRead = Load32(p + TimesRead);
  h.MsgIdCrc = Load32(p + MsgIdCrc);
  h.ReplyCrc = Load32(p + ReplyCrc);
  h.ReplyTo = s32(ReplyTo);
  h.ReplyFirst = s32(ReplyFirst);
  h.ReplyNext = s32(ReplyNext);
  h.DateWritten = Load32(p + DateWritten);
  h.DateRcvd = Load32(p + DateRcvd);
  h.DateArrived = Load32(p + DateArrived);
  h.MsgNum = s32(MsgNum);
  h.Attr1 = Load32(p + Attr1);
  h.Attr2 = Load32(p + Attr2);
  h.TextOfs = s32(TextOfs);
  h.TextLen = s32(TextLen);
  h.PwdCrc = Load32(p + PwdCrc);
  h.Cost = Load32(p + Cost);
}

inline void EncodeJamMsgHdr(const JamMsgHdrType& h, std::span<uint8_t, JamMsgHdrSize> b) {
  using namespace jammsghdr;
  uint8_t* p = b.data();
  auto u32 = [](int32_t v) { return static_cast<uint32_t>(v); };
  std::copy_n(h.Signature.begin(), 4, p + Signature);
  Store16(p + Rev, h.Rev);
  Store16(p + Resvd, h.Resvd);
  Store32(p + SubFieldLen, u32(h.SubFieldLen));
  Store32(p + TimesRead, h.TimesRead);
  Store32(p + MsgIdCrc, h.MsgIdCrc);
  Store32(p + ReplyCrc, h.ReplyCrc);
  Store32(p + ReplyTo, u32(h.ReplyTo));
  Store32(p + ReplyFirst, u32(h.ReplyFirst));
  Store32(p + ReplyNext, u32(h.ReplyNext));
  Store32(p + DateWritten, h.DateWritten);
  Store32(p + DateRcvd, h.DateRcvd);
  Store32(p + DateArrived, h.DateArrived);
  Store32(p + MsgNum, u32(h.MsgNum));
  Store32(p + Attr1, h.Attr1);
  Store32(p + Attr2, h.Attr2);
  Store32(p + TextOfs, u32(h.TextOfs));
  Store32(p + TextLen, u32(h.TextLen));
  Store32(p + PwdCrc, h.PwdCrc);
  Store32(p + Cost, h.Cost);
}

// ---------------------------------------------------------------------------
// Head of one subfield; DatLen bytes of text follow it, with no terminator.
struct JamSubHeadType {
  uint16_t LoID = 0;  // the subfield id
  uint16_t HiID = 0;  // not examined
  int32_t DatLen = 0;
};

namespace jamsub {
inline constexpr size_t LoID = 0, HiID = 2, DatLen = 4, End = 8;
}  // namespace jamsub
static_assert(jamsub::End == JamSubHeadSize);

inline void DecodeJamSubHead(std::span<const uint8_t, JamSubHeadSize> b, JamSubHeadType& s) {
  const uint8_t* p = b.data();
  s.LoID = Load16(p + jamsub::LoID);
  s.HiID = Load16(p + jamsub::HiID);
  s.DatLen = static_cast<int32_t>(Load32(p + jamsub::DatLen));
}

inline void EncodeJamSubHead(const JamSubHeadType& s, std::span<uint8_t, JamSubHeadSize> b) {
  uint8_t* p = b.data();
  Store16(p + jamsub::LoID, s.LoID);
  Store16(p + jamsub::HiID, s.HiID);
  Store32(p + jamsub::DatLen, static_cast<uint32_t>(s.DatLen));
}

// ---------------------------------------------------------------------------
// Index record. Empty (no live message at its number) when MsgToCrc is
// 0xFFFFFFFF or HdrLoc is negative; a deletion writes 0xFFFFFFFF into both.
struct JamIdxType {
  uint32_t MsgToCrc = 0;
  int32_t HdrLoc = 0;
};

namespace jamidx {
inline constexpr size_t MsgToCrc = 0, HdrLoc = 4, End = 8;
}  // namespace jamidx
static_assert(jamidx::End == JamIdxSize);

inline constexpr JamIdxType JamIdxEmpty = {0xFFFFFFFFu, -1};

inline bool IsEmptyIdx(const JamIdxType& r) { return r.MsgToCrc == 0xFFFFFFFFu || r.HdrLoc < 0; }

inline void DecodeJamIdx(std::span<const uint8_t, JamIdxSize> b, JamIdxType& r) {
  r.MsgToCrc = Load32(b.data() + jamidx::MsgToCrc);
  r.HdrLoc = static_cast<int32_t>(Load32(b.data() + jamidx::HdrLoc));
}

inline void EncodeJamIdx(const JamIdxType& r, std::span<uint8_t, JamIdxSize> b) {
  Store32(b.data() + jamidx::MsgToCrc, r.MsgToCrc);
  Store32(b.data() + jamidx::HdrLoc, static_cast<uint32_t>(r.HdrLoc));
}

// What an index record names. The one meaning of a message that the
// purge's walk, the check, the counters, the pack and the repair share: an
// empty record names none; nor does one whose HdrLoc leads to no header that
// loads (behind the base header, whole inside the file, with the signature);
// a header marked deleted is a deletion cut short; any other is a live
// message, under the number its index position gives, whatever number the
// header stores.
enum class JamEntryKind : uint8_t { kEmpty, kNoHeader, kDeleted, kLive };

// `hdr`: the fixed header at the record's HdrLoc, null when its 76 bytes do
// not lie inside the header file.
inline JamEntryKind JudgeJamEntry(const JamIdxType& idx, const JamMsgHdrType* hdr) {
  if (IsEmptyIdx(idx)) return JamEntryKind::kEmpty;
  if (idx.HdrLoc < static_cast<int32_t>(JamHdrSize) || hdr == nullptr || hdr->Signature != JamSignature)
    return JamEntryKind::kNoHeader;
  return (hdr->Attr1 & Jam_Deleted) != 0 ? JamEntryKind::kDeleted : JamEntryKind::kLive;
}

// ---------------------------------------------------------------------------
// Last-read record of ".JLR"; this back end only creates the file, empty.
struct JamLastType {
  uint32_t NameCrc = 0;
  int32_t UserNum = 0;
  int32_t LastRead = 0;
  int32_t HighRead = 0;
};

namespace jamlast {
inline constexpr size_t NameCrc = 0, UserNum = 4, LastRead = 8, HighRead = 12, End = 16;
}  // namespace jamlast
static_assert(jamlast::End == JamLastSize);

inline void DecodeJamLast(std::span<const uint8_t, JamLastSize> b, JamLastType& r) {
  const uint8_t* p = b.data();
  r.NameCrc = Load32(p + jamlast::NameCrc);
  r.UserNum = static_cast<int32_t>(Load32(p + jamlast::UserNum));
  r.LastRead = static_cast<int32_t>(Load32(p + jamlast::LastRead));
  r.HighRead = static_cast<int32_t>(Load32(p + jamlast::HighRead));
}

inline void EncodeJamLast(const JamLastType& r, std::span<uint8_t, JamLastSize> b) {
  uint8_t* p = b.data();
  Store32(p + jamlast::NameCrc, r.NameCrc);
  Store32(p + jamlast::UserNum, static_cast<uint32_t>(r.UserNum));
  Store32(p + jamlast::LastRead, static_cast<uint32_t>(r.LastRead));
  Store32(p + jamlast::HighRead, static_cast<uint32_t>(r.HighRead));
}

}  // namespace quentox
