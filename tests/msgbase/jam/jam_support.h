// Shared pieces of the JAM tests: a fixture with a base in a temporary
// directory under a clock of its own, byte helpers, and "another program":
// a forked process that changes the files under the base lock with plain
// POSIX calls.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/jam/jam_msg.h"
#include "support/descriptors.h"
#include "support/fake_clock.h"
#include "support/lockholder.h"
#include "support/tempdir.h"
#include "util/bytes.h"
#include "writers/jam_writer.h"

namespace quentox::testing {

using writers::JamMsg;
using writers::JamSub;

inline JamMsg LiveMsg(uint32_t date = 1000000000u, uint32_t attr = 0, std::vector<JamSub> subs = {}) {
  JamMsg m;
  m.DateWritten = date;
  m.Attr1 = attr;
  m.Subfields = std::move(subs);
  return m;
}

inline JamMsg EmptyMsg() {
  JamMsg m;
  m.Empty = true;
  return m;
}

inline uint32_t Get32(const std::vector<uint8_t>& b, size_t off) { return Load32(b.data() + off); }
inline void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { Store32(b.data() + off, v); }

// Overwrites bytes of a file in place, as another program would.
inline void PatchFile(const std::string& path, size_t off, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.is_open()) << path;
  f.seekp(static_cast<std::streamoff>(off));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}
inline void Patch32(const std::string& path, size_t off, uint32_t v) {
  std::vector<uint8_t> b(4);
  Store32(b.data(), v);
  PatchFile(path, off, b);
}

#ifndef _WIN32  // fcntl peers
// Takes an exclusive lock on byte 0 of a file, as another BBS program does
// (classic fcntl lock, or an open-file-description lock).
inline bool LockByte0(int fd, bool wait, bool ofd = false) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  int cmd = ofd ? (wait ? F_OFD_SETLKW : F_OFD_SETLK) : (wait ? F_SETLKW : F_SETLK);
  return ::fcntl(fd, cmd, &fl) == 0;
}

// Runs `body` in a forked process that holds the base lock while it runs
// (waiting for it first), and waits for that process to end. The body
// returns true on success; the child's failure fails the test.
inline void OtherProgramUnderLock(const std::string& jhr, const std::function<bool(int fd)>& body) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(jhr.c_str(), O_RDWR);
    bool ok = fd >= 0 && LockByte0(fd, true) && body(fd);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

#endif

// True when another process could take byte 0 right now.
inline bool Byte0IsFree(const std::string& path) { return TryLockElsewhere(path, 0, 1) == 0; }

// Another program holding the base lock (byte 0 of the .JHR).
inline LockHolder::Kind LockKind(bool ofd) {
  return ofd ? LockHolder::Kind::kOpenFileDescription : LockHolder::Kind::kProcess;
}

// The clock of the JAM fixtures, with an odd second (a DOS date drops it).
inline const host::ClockReading kJamNow = Reading(2033, 5, 18, 14, 22, 37);

class JamTest : public ::testing::Test {
 protected:
  // Its waits take no time; it counts them and every lock attempt.
  ScopedFakeClock fake_{kJamNow};
  FakeClockFs& clock() { return fake_.clock(); }
  host::Host& host = fake_.host();

  TempDir dir;
  std::string base = dir / "GENERAL";

  writers::JamWritten Write(const writers::JamLayout& layout) { return writers::WriteJamBase(base, layout); }
  writers::JamWritten Write(std::vector<JamMsg> msgs) {
    writers::JamLayout layout;
    layout.Msgs = std::move(msgs);
    return Write(layout);
  }

  std::unique_ptr<JamMsgObj> Open() {
    auto m = std::make_unique<JamMsgObj>(host);
    m->SetMsgPath(base);
    EXPECT_EQ(m->OpenMsgBase(), 0);
    return m;
  }

  // The four files' bytes, in the order JHR, JDT, JDX, JLR.
  std::vector<std::vector<uint8_t>> Snapshot(const writers::JamWritten& w) {
    return {ReadBytes(w.Jhr), ReadBytes(w.Jdt), ReadBytes(w.Jdx), ReadBytes(w.Jlr)};
  }
};

}  // namespace quentox::testing
