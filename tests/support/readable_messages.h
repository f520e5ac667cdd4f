// Test support: the messages a reader of the formats can find in a base,
// damaged or not, read from the bytes of its files with nothing of the
// program's own readers: the yardstick by which a repair must lose nothing.
//
// JAM: a header that loads (the JAM signature, its 76 bytes inside the
// header file, not marked deleted) is a message when a non-empty index
// record leads to it, under the number of that record's position; a header
// that no such record leads to (found by walking the header file, header
// behind header) is a message under the number it stores when no record
// leads to another header of that number and no earlier such header claims
// it; where BaseMsgNum is below 1 (numbers begin at 1) the base header is
// damaged and no position gives a number. Hudson (by_index false): every header of MSGHDR.BBS not marked
// deleted, numbered 1 to 65534, of a board 1 to 200; a number two of them
// carry is the first one's. Hudson (by_index true): what the BBS and the
// purge walk, the index entries that are live and lead to a header of their
// number and board.
//
// Each message carries its bytes but those a repair mends where they lead
// outside the files (JAM: MsgNum, SubFieldLen and TextLen; Hudson: MsgNum
// and NumRecs), and then its subfields and its text as far as they lie
// inside their files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quentox::testing {

struct ReadableMessage {
  int64_t number = -1;  // -1: a number another message carries too
  uint16_t board = 0;   // Hudson; 0 for JAM
  std::vector<uint8_t> content;
};

// `base`: the host path of a JAM base without its extension (the files
// found whatever the case of their names).
std::vector<ReadableMessage> ReadableJam(const std::string& base);
// `dir`: the host directory of a Hudson base.
std::vector<ReadableMessage> ReadableHudson(const std::string& dir, bool by_index);

// The messages of `before` that `after` lacks (the same content and board,
// and the same number where `before` has one), in words; empty when none.
std::vector<std::string> Lost(const std::vector<ReadableMessage>& before, const std::vector<ReadableMessage>& after);

// The bases below a directory: the host paths of the JAM bases (a header
// file's path without extension) and the Hudson base directories (those
// holding a MSGHDR.BBS).
struct BasesBelow {
  std::vector<std::string> jam, hudson;
};
BasesBelow FindBases(const std::string& root);

}  // namespace quentox::testing
