// Other programs of the BBS for the tests: a node or a tosser that adds one
// message at a time to a base that may be purged at the same moment. Each
// append takes the base lock (waiting for it), reads the counters afresh,
// appends the message's records at the ends of the files in the order such
// programs use, raises the counters and writes them back before it lets go.
// Never part of the product.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"

namespace quentox::writers {

// The kind of fcntl lock the other program takes: DOS programs in an
// emulator and older tools take classic (per-process) locks, newer ones
// open-file-description locks. On Linux the two conflict with each other.
enum class PeerLock { kOpenFileDescription, kProcess };

const char* PeerLockName(PeerLock lock);

// Appends to the Hudson base in a host directory. The five files are opened
// once, for the appender's lifetime, so that a classic lock is never dropped
// by closing another descriptor of MSGINFO.BBS.
class HudsonAppender {
 public:
  HudsonAppender(const std::string& dir, PeerLock lock);
  ~HudsonAppender();
  HudsonAppender(const HudsonAppender&) = delete;
  HudsonAppender& operator=(const HudsonAppender&) = delete;

  // False when a file could not be opened; error() says which.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Appends `msg` as the base's next message: its Num is ignored and it gets
  // HighMsg + 1. The text goes to MSGTXT.BBS, then the header to MSGHDR.BBS,
  // the index record to MSGIDX.BBS and the recipient to MSGTOIDX.BBS; then
  // HighMsg, Active and the board's counter rise (LowMsg is set when the
  // base held no number yet). Returns the number given, or 0 when the base
  // has no number or text block left or a call failed (error() says why).
  uint16_t Append(const HudsonMsg& msg);

  // Called, when set, with the lock held after the header is written and
  // before the index record is: the moment at which MSGHDR.BBS holds one
  // record more than MSGIDX.BBS and MSGTOIDX.BBS.
  std::function<void()> between_appends;

 private:
  uint16_t Fail(const std::string& what);  // notes why; returns 0

  enum { kInfo, kIdx, kToIdx, kHdr, kTxt, kFiles };
  int fd_[kFiles] = {-1, -1, -1, -1, -1};
  PeerLock lock_;
  std::string error_;
};

// Appends to the JAM base at a host path without extension (the .JHR,
// .JDT and .JDX files, upper- or lower-case extensions).
class JamAppender {
 public:
  JamAppender(const std::string& base, PeerLock lock);
  ~JamAppender();
  JamAppender(const JamAppender&) = delete;
  JamAppender& operator=(const JamAppender&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Appends `msg` (not an Empty one) as the message of the next index
  // position: the fixed header and subfields to the .JHR, the text to the
  // .JDT, the index record to the .JDX; ActiveMsgs (for a message not
  // marked deleted) and ModCounter rise in the base header. Returns the
  // message number, or -1 when a call failed (error() says why).
  int32_t Append(const JamMsg& msg);

 private:
  int32_t Fail(const std::string& what);  // notes why; returns -1

  enum { kJhr, kJdt, kJdx, kFiles };
  int fd_[kFiles] = {-1, -1, -1};
  PeerLock lock_;
  std::string error_;
};

}  // namespace quentox::writers
