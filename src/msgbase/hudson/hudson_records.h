// Records of a Hudson message base: five files in one directory, shared by
// boards 1 to 200 and by every other program of the BBS that reads or writes
// messages.
//
//   MSGINFO.BBS   one MsgInfoType (406 bytes): the counters of the whole base
//   MSGIDX.BBS    one MsgIdxType (3 bytes) per message slot: number and board
//   MSGTOIDX.BBS  one string[35] (36 bytes) per slot: recipient or a marker
//   MSGHDR.BBS    one MsgHdrType (187 bytes) per slot: the header
//   MSGTXT.BBS    MsgTxtType blocks (256 bytes) of message text
//
// Record k of MSGIDX.BBS, MSGTOIDX.BBS and MSGHDR.BBS describes the same
// message; k is the message's position in the base. Numbers are one sequence
// for the whole base and nothing is ever renumbered: a deleted message keeps
// its slots, marked by MsgAttr bit 0x01 in its header, MsgNum 0xFFFF in its
// index record and "* Deleted *" as its recipient.
//
// All integers are little-endian and the records are packed. Each record is
// decoded from and encoded to its exact bytes field by field; a counted
// string field of capacity n takes n + 1 bytes (a length byte, then the
// characters).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace quentox {

inline constexpr uint16_t kHudsonBoards = 200;
// MsgNum of an index record whose message is deleted.
inline constexpr uint16_t kDeletedMsgNum = 0xFFFF;
inline constexpr std::string_view kDeletedMarker = "* Deleted *";
inline constexpr std::string_view kReceivedMarker = "* Received *";

// MsgAttr bits of a header.
inline constexpr uint8_t kAttrDeleted = 0x01;
inline constexpr uint8_t kAttrNetPending = 0x02;
inline constexpr uint8_t kAttrNetMail = 0x04;
inline constexpr uint8_t kAttrPrivate = 0x08;
inline constexpr uint8_t kAttrReceived = 0x10;
inline constexpr uint8_t kAttrEchoPending = 0x20;
inline constexpr uint8_t kAttrLocal = 0x40;

// NetAttr bits of a header.
inline constexpr uint8_t kNetKillSent = 0x01;
inline constexpr uint8_t kNetSent = 0x02;
inline constexpr uint8_t kNetFAttach = 0x04;
inline constexpr uint8_t kNetCrash = 0x08;
inline constexpr uint8_t kNetReqRct = 0x10;
inline constexpr uint8_t kNetReqAud = 0x20;
inline constexpr uint8_t kNetRetRct = 0x40;
inline constexpr uint8_t kNetFileReq = 0x80;

// MSGINFO.BBS: LowMsg @0, HighMsg @2, Active @4, AreaActive[200] @6 (board
// b at 6 + 2 * (b - 1)).
struct MsgInfoType {
  static constexpr size_t kSize = 406;
  using Bytes = std::array<uint8_t, kSize>;

  uint16_t LowMsg = 1;
  uint16_t HighMsg = 0;
  uint16_t Active = 0;
  std::array<uint16_t, kHudsonBoards> AreaActive{};

  static MsgInfoType Decode(std::span<const uint8_t, kSize> b) {
    const uint8_t* p = b.data();
    MsgInfoType r;
    r.LowMsg = Load16(p + 0);
    r.HighMsg = Load16(p + 2);
    r.Active = Load16(p + 4);
    for (size_t b = 0; b < kHudsonBoards; ++b) r.AreaActive[b] = Load16(p + 6 + 2 * b);
    return r;
  }
  void Encode(std::span<uint8_t, kSize> b) const {
    uint8_t* p = b.data();
    Store16(p + 0, LowMsg);
    Store16(p + 2, HighMsg);
    Store16(p + 4, Active);
    for (size_t b = 0; b < kHudsonBoards; ++b) Store16(p + 6 + 2 * b, AreaActive[b]);
  }
  friend bool operator==(const MsgInfoType&, const MsgInfoType&) = default;
};
static_assert(6 + 2 * kHudsonBoards == MsgInfoType::kSize);

// MSGIDX.BBS: MsgNum @0 (0xFFFF = deleted), Area @2 (the board).
struct MsgIdxType {
  static constexpr size_t kSize = 3;
  using Bytes = std::array<uint8_t, kSize>;

  uint16_t MsgNum = 0;
  uint8_t Area = 0;

  static MsgIdxType Decode(std::span<const uint8_t, kSize> b) {
    return MsgIdxType{Load16(b.data()), b[2]};
  }
  void Encode(std::span<uint8_t, kSize> b) const {
    Store16(b.data(), MsgNum);
    b[2] = Area;
  }
  friend bool operator==(const MsgIdxType&, const MsgIdxType&) = default;
};
static_assert(2 + 1 == MsgIdxType::kSize);

// MSGTOIDX.BBS: one string[35], the recipient or a marker.
struct MsgToIdxType {
  static constexpr size_t kCap = 35;
  static constexpr size_t kSize = kCap + 1;
  using Bytes = std::array<uint8_t, kSize>;

  std::string Name;

  static MsgToIdxType Decode(std::span<const uint8_t, kSize> b) {
    return MsgToIdxType{LoadCounted(b.data(), kCap)};
  }
  void Encode(std::span<uint8_t, kSize> b) const { StoreCounted(b.data(), kCap, Name); }
  friend bool operator==(const MsgToIdxType&, const MsgToIdxType&) = default;
};

// MSGHDR.BBS, 187 bytes:
//   MsgNum @0, ReplyTo @2, SeeAlso @4, Extra @6, StartRec @8, NumRecs @10,
//   DestNet @12, DestNode @14, OrigNet @16, OrigNode @18 (signed),
//   DestZone @20, OrigZone @21, Cost @22, MsgAttr @24, NetAttr @25, Area @26,
//   Time string[5] @27, Date string[8] @33, MsgTo string[35] @42,
//   MsgFrom string[35] @78, Subj string[72] @114.
struct MsgHdrType {
  static constexpr size_t kSize = 187;
  using Bytes = std::array<uint8_t, kSize>;

  static constexpr size_t kOffMsgAttr = 24;
  static constexpr size_t kOffArea = 26;
  static constexpr size_t kOffTime = 27;
  static constexpr size_t kOffDate = 33;
  static constexpr size_t kOffMsgTo = 42;
  static constexpr size_t kOffMsgFrom = 78;
  static constexpr size_t kOffSubj = 114;
  static constexpr size_t kCapTime = 5;
  static constexpr size_t kCapDate = 8;
  static constexpr size_t kCapName = 35;
  static constexpr size_t kCapSubj = 72;

  uint16_t MsgNum = 0;
  uint16_t ReplyTo = 0;
  uint16_t SeeAlso = 0;
  uint16_t Extra = 0;
  uint16_t StartRec = 0;
  uint16_t NumRecs = 0;
  int16_t DestNet = 0;
  int16_t DestNode = 0;
  int16_t OrigNet = 0;
  int16_t OrigNode = 0;
  uint8_t DestZone = 0;
  uint8_t OrigZone = 0;
  uint16_t Cost = 0;
  uint8_t MsgAttr = 0;
  uint8_t NetAttr = 0;
  uint8_t Area = 0;
  std::string Time;
  std::string Date;
  std::string MsgTo;
  std::string MsgFrom;
  std::string Subj;

  static MsgHdrType Decode(std::span<const uint8_t, kSize> b) {
    const uint8_t* p = b.data();
    MsgHdrType r;
    r.MsgNum = Load16(p + 0);
    r.ReplyTo = Load16(p + 2);
    r.SeeAlso = Load16(p + 4);
    r.Extra = Load16(p + 6);
    r.StartRec = Load16(p + 8);
    r.NumRecs = Load16(p + 10);
    r.DestNet = static_cast<int16_t>(Load16(p + 12));
    r.DestNode = static_cast<int16_t>(Load16(p + 14));
    r.OrigNet = static_cast<int16_t>(Load16(p + 16));
    r.OrigNode = static_cast<int16_t>(Load16(p + 18));
    r.DestZone = p[20];
    r.OrigZone = p[21];
    r.Cost = Load16(p + 22);
    r.MsgAttr = p[kOffMsgAttr];
    r.NetAttr = p[25];
    r.Area = p[kOffArea];
    r.Time = LoadCounted(p + kOffTime, kCapTime);
    r.Date = LoadCounted(p + kOffDate, kCapDate);
    r.MsgTo = LoadCounted(p + kOffMsgTo, kCapName);
    r.MsgFrom = LoadCounted(p + kOffMsgFrom, kCapName);
    r.Subj = LoadCounted(p + kOffSubj, kCapSubj);
    return r;
  }
  void Encode(std::span<uint8_t, kSize> b) const {
    uint8_t* p = b.data();
    Store16(p + 0, MsgNum);
    Store16(p + 2, ReplyTo);
    Store16(p + 4, SeeAlso);
    Store16(p + 6, Extra);
    Store16(p + 8, StartRec);
    Store16(p + 10, NumRecs);
    Store16(p + 12, static_cast<uint16_t>(DestNet));
    Store16(p + 14, static_cast<uint16_t>(DestNode));
    Store16(p + 16, static_cast<uint16_t>(OrigNet));
    Store16(p + 18, static_cast<uint16_t>(OrigNode));
    p[20] = DestZone;
    p[21] = OrigZone;
    Store16(p + 22, Cost);
    p[kOffMsgAttr] = MsgAttr;
    p[25] = NetAttr;
    p[kOffArea] = Area;
    StoreCounted(p + kOffTime, kCapTime, Time);
    StoreCounted(p + kOffDate, kCapDate, Date);
    StoreCounted(p + kOffMsgTo, kCapName, MsgTo);
    StoreCounted(p + kOffMsgFrom, kCapName, MsgFrom);
    StoreCounted(p + kOffSubj, kCapSubj, Subj);
  }
  friend bool operator==(const MsgHdrType&, const MsgHdrType&) = default;
};
static_assert(MsgHdrType::kOffTime == 27 && MsgHdrType::kOffDate == MsgHdrType::kOffTime + 1 + MsgHdrType::kCapTime);
static_assert(MsgHdrType::kOffMsgTo == MsgHdrType::kOffDate + 1 + MsgHdrType::kCapDate);
static_assert(MsgHdrType::kOffMsgFrom == MsgHdrType::kOffMsgTo + 1 + MsgHdrType::kCapName);
static_assert(MsgHdrType::kOffSubj == MsgHdrType::kOffMsgFrom + 1 + MsgHdrType::kCapName);
static_assert(MsgHdrType::kOffSubj + 1 + MsgHdrType::kCapSubj == MsgHdrType::kSize);

// MSGTXT.BBS: one string[255] of message text per block.
struct MsgTxtType {
  static constexpr size_t kCap = 255;
  static constexpr size_t kSize = kCap + 1;
  using Bytes = std::array<uint8_t, kSize>;

  std::string Text;

  static MsgTxtType Decode(std::span<const uint8_t, kSize> b) {
    return MsgTxtType{LoadCounted(b.data(), kCap)};
  }
  void Encode(std::span<uint8_t, kSize> b) const { StoreCounted(b.data(), kCap, Text); }
  friend bool operator==(const MsgTxtType&, const MsgTxtType&) = default;
};
static_assert(MsgTxtType::kSize == 256);

// What a slot (record k of the three parallel files) holds. The one meaning
// of a message that the purge's walk, the check, the counters, the pack and
// the repair share, as the walk sees it: an index entry numbered 0xFFFF is
// deleted; one of a board outside 1 to 200 is on no board; one whose header
// carries another number is visited, but its header is not loaded and it
// names no message (kNoHeader); one whose header is marked deleted is a
// deletion cut short; any other is a live message of the index entry's
// board.
enum class HudsonSlotKind : uint8_t { kDeleted, kNoBoard, kNoHeader, kHalfDeleted, kLive };

inline bool HudsonBoardValid(uint16_t board) { return board >= 1 && board <= kHudsonBoards; }

inline HudsonSlotKind JudgeHudsonSlot(uint16_t idx_num, uint16_t idx_board, uint16_t hdr_num, uint8_t hdr_attr) {
  if (idx_num == kDeletedMsgNum) return HudsonSlotKind::kDeleted;
  if (!HudsonBoardValid(idx_board)) return HudsonSlotKind::kNoBoard;
  if (hdr_num != idx_num) return HudsonSlotKind::kNoHeader;
  return (hdr_attr & kAttrDeleted) != 0 ? HudsonSlotKind::kHalfDeleted : HudsonSlotKind::kLive;
}

// Whether the header the walk found in a slot is the one of the entry it
// walked to (the purge judges and deletes only such a header).
inline bool HudsonHeaderOfEntry(uint16_t idx_num, uint16_t hdr_num) { return hdr_num == idx_num; }

// The exact bytes of a record.
template <class Rec>
typename Rec::Bytes EncodeRecord(const Rec& r) {
  typename Rec::Bytes b{};
  r.Encode(b);
  return b;
}

}  // namespace quentox
