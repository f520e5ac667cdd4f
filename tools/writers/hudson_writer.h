// Writes Hudson message bases for the tests, the benchmarks and the sample
// system: messages with chosen numbers, boards, date texts, attributes and
// recipients, in any file order (so boards can interleave and numbers can
// run out of order), deleted entries among them, and counters that agree
// with the messages unless the caller gives others. Never part of the
// product.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_records.h"

namespace quentox::writers {

struct HudsonMsg {
  uint16_t Num = 0;
  uint8_t Board = 1;
  std::string Date = "01-01-24";
  std::string Time = "12:00";
  // MsgAttr bits. kAttrDeleted makes a deleted entry: index MsgNum 0xFFFF
  // with the board kept, and "* Deleted *" as the recipient record.
  // kAttrReceived writes "* Received *" as the recipient record.
  uint8_t Attr = 0;
  uint8_t NetAttr = 0;
  std::string To = "All";
  std::string From = "Sysop";
  std::string Subj = "Hello";
  // Split into text blocks of 255 characters; an empty text takes none.
  std::string Text = "Some text.\r";
};

// The counters of a consistent base holding these messages: LowMsg the
// lowest number (1 when there is none), HighMsg the highest, Active and the
// board counters the messages not marked deleted (boards 1 to 200 only).
MsgInfoType HudsonCounters(const std::vector<HudsonMsg>& msgs);

// The header record the writer stores for a message whose text begins at
// block start_rec.
MsgHdrType HudsonHeader(const HudsonMsg& msg, uint16_t start_rec);

// The MSGTOIDX.BBS record of a message: its recipient, or the marker its
// attributes call for.
MsgToIdxType HudsonRecipient(const HudsonMsg& msg);

// Writes the five files into the host directory `dir` (made when missing),
// replacing any earlier ones; the messages go in file order. `info`, when
// given, is written in place of the consistent counters. False when a file
// cannot be written.
bool WriteHudsonBase(const std::string& dir, const std::vector<HudsonMsg>& msgs,
                     const MsgInfoType* info = nullptr);

// `count` messages numbered from `first` up, in file order, their boards
// taken in turn from `boards`; every other field as in HudsonMsg.
std::vector<HudsonMsg> InterleavedMsgs(uint16_t first, size_t count, const std::vector<uint8_t>& boards);

// "MM-DD-YY" of the local date `days_ago` days before today.
std::string DateDaysAgo(int days_ago);

}  // namespace quentox::writers
