/*
 * Turns a list of messages into the five files of a Hudson base. WriteHudsonBase makes one pass
 * over the list, so index, recipient and header records share a position, and a running block
 * count links each header to its text. HudsonCounters, HudsonRecipient and HudsonHeader derive the
 * records from a message without touching a file. InterleavedMsgs and DateDaysAgo help callers
 * build the list.
 */
#include "writers/hudson_writer.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace quentox::writers {

namespace {

// The order must match the names bound to the streams in WriteHudsonBase.
constexpr const char* kNames[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"};

// Rounds up: with blocks of 255, 256 characters take 2 and an empty text 0.
size_t TextBlocks(const std::string& text) { return (text.size() + MsgTxtType::kCap - 1) / MsgTxtType::kCap; }

template <class Rec>
void Put(std::ofstream& out, const Rec& rec) {
  auto bytes = EncodeRecord(rec);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

MsgInfoType HudsonCounters(const std::vector<HudsonMsg>& msgs) {
  MsgInfoType info;
  if (!msgs.empty()) {
    info.LowMsg = 0xFFFF;
    for (const HudsonMsg& m : msgs) {
      info.LowMsg = std::min(info.LowMsg, m.Num);
      info.HighMsg = std::max(info.HighMsg, m.Num);
      // A deleted message still widens the LowMsg to HighMsg range, but counts as active nowhere.
      if (m.Attr & kAttrDeleted) continue;
      ++info.Active;
      if (m.Board >= 1 && m.Board <= kHudsonBoards) ++info.AreaActive[m.Board - 1];
    }
  }
  return info;
}

MsgToIdxType HudsonRecipient(const HudsonMsg& msg) {
  // Tested first, so a message both deleted and received gets the deleted marker.
  if (msg.Attr & kAttrDeleted) return MsgToIdxType{std::string(kDeletedMarker)};
  if (msg.Attr & kAttrReceived) return MsgToIdxType{std::string(kReceivedMarker)};
  return MsgToIdxType{msg.To};
}

MsgHdrType HudsonHeader(const HudsonMsg& msg, uint16_t start_rec) {
  MsgHdrType h;
  h.MsgNum = msg.Num;
  h.StartRec = start_rec;
  h.NumRecs = static_cast<uint16_t>(TextBlocks(msg.Text));
  h.DestZone = 2;
  h.OrigZone = 2;
  h.MsgAttr = msg.Attr;
  h.NetAttr = msg.NetAttr;
  h.Area = msg.Board;
  h.Time = msg.Time;
  h.Date = msg.Date;
  h.MsgTo = msg.To;
  h.MsgFrom = msg.From;
  h.Subj = msg.Subj;
  return h;
}

bool WriteHudsonBase(const std::string& dir, const std::vector<HudsonMsg>& msgs, const MsgInfoType* info) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream files[5];
  for (size_t i = 0; i < 5; ++i) {
    files[i].open(dir + "/" + kNames[i], std::ios::binary | std::ios::trunc);
    if (!files[i]) return false;
  }
  auto& [info_out, idx_out, toidx_out, hdr_out, txt_out] = files;
  Put(info_out, info != nullptr ? *info : HudsonCounters(msgs));
  uint16_t block = 0;
  for (const HudsonMsg& m : msgs) {
    const bool deleted = (m.Attr & kAttrDeleted) != 0;
    Put(idx_out, MsgIdxType{deleted ? kDeletedMsgNum : m.Num, m.Board});
    Put(toidx_out, HudsonRecipient(m));
    // Must come before the text loop, while `block` is still this message's first block.
    Put(hdr_out, HudsonHeader(m, block));
    // Has to write as many blocks as TextBlocks counts: 300 characters give 255 and 45.
    for (size_t at = 0; at < m.Text.size(); at += MsgTxtType::kCap) {
      Put(txt_out, MsgTxtType{m.Text.substr(at, MsgTxtType::kCap)});
      ++block;
    }
  }
  for (auto& f : files) {
    // Closing flushes buffered data, so a failed write may show only here.
    f.close();
    if (!f) return false;
  }
  return true;
}

std::vector<HudsonMsg> InterleavedMsgs(uint16_t first, size_t count, const std::vector<uint8_t>& boards) {
  std::vector<HudsonMsg> msgs(count);
  for (size_t i = 0; i < count; ++i) {
    msgs[i].Num = static_cast<uint16_t>(first + i);
    // `boards` must not be empty unless `count` is 0.
    msgs[i].Board = boards[i % boards.size()];
  }
  return msgs;
}

std::string DateDaysAgo(int days_ago) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  tm.tm_mday -= days_ago;
  tm.tm_hour = 12;  // away from midnight, so a daylight-saving change cannot move the day
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  // Normalises a day below 1 into an earlier month: March 5 less 10 days is day -5, February 23 in
  // a common year.
  std::mktime(&tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  return buf;
}

}  // namespace quentox::writers
