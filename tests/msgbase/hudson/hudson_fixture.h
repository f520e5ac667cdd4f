// Helpers shared by the Hudson tests: a base written into a temporary
// directory, an object bound to one of its boards, whole-file snapshots of
// the five files, and probes of the base lock from another process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/hudson/hudson.h"
#include "support/tempdir.h"
#include "writers/hudson_writer.h"

namespace quentox::testing {

inline const std::vector<std::string> kHudsonFiles = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS",
                                                      "MSGHDR.BBS", "MSGTXT.BBS"};

// The bytes of every file in a directory, by name.
using DirSnapshot = std::map<std::string, std::vector<uint8_t>>;

inline DirSnapshot Snapshot(const std::string& dir) {
  DirSnapshot snap;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) snap[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  return snap;
}

// A fresh object bound to `board` of the base in `dir`.
inline std::unique_ptr<HudsonMsgObj> BindHudson(const std::string& dir, int board) {
  auto obj = std::make_unique<HudsonMsgObj>();
  char num[8];
  std::snprintf(num, sizeof num, "%03d", board);
  obj->SetMsgPath(num + dir);
  return obj;
}

// Reads the counters record of the base in `dir`.
inline MsgInfoType ReadInfo(const std::string& dir) {
  auto bytes = ReadBytes(dir + "/MSGINFO.BBS");
  EXPECT_EQ(bytes.size(), MsgInfoType::kSize);
  bytes.resize(MsgInfoType::kSize);
  return MsgInfoType::Decode(std::span<const uint8_t, MsgInfoType::kSize>(bytes.data(), MsgInfoType::kSize));
}

// Tries to take the one-byte base lock from a child process with a classic
// fcntl lock, which conflicts with the locks of every other process (OFD or
// classic). True when the byte was free.
inline bool BaseLockFree(const std::string& dir) {
  std::string path = dir + "/MSGINFO.BBS";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kBaseLockStart;
    fl.l_len = kBaseLockLen;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another program of the BBS holding the base lock: a child process that
// takes the byte (OFD or classic lock), runs `under_lock` with its
// descriptor of MSGINFO.BBS while holding it, keeps it for `hold` and then
// lets go. The constructor returns once the lock is held. (`under_lock` must
// use that descriptor: closing any other descriptor of the file would drop
// a classic lock.)
class LockHolder {
 public:
  LockHolder(const std::string& dir, std::chrono::milliseconds hold, bool ofd = true,
             std::function<void(int fd)> under_lock = {}) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    std::string path = dir + "/MSGINFO.BBS";
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int fd = open(path.c_str(), O_RDWR);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = kBaseLockStart;
      fl.l_len = kBaseLockLen;
      if (fd < 0 || fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &fl) != 0) _exit(2);
      char ok = 'L';
      if (write(fds[1], &ok, 1) != 1) _exit(3);
      if (under_lock) under_lock(fd);
      std::this_thread::sleep_for(hold);
      fl.l_type = F_UNLCK;
      fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &fl);
      _exit(0);
    }
    close(fds[1]);
    char got = 0;
    held_ = read(fds[0], &got, 1) == 1 && got == 'L';
    close(fds[0]);
  }
  ~LockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool held() const { return held_; }
  // Waits for the child to let go by itself; true when it ended cleanly.
  bool Join() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Ends the child at once (its lock goes with it).
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Replaces, for the lifetime of the swap, the descriptor through which this
// process has `path` open with a new one opened with `flags`: a way to make
// the object's own writes (O_RDONLY) or reads (O_WRONLY) of one file fail
// while every other step works.
class FdSwap {
 public:
  FdSwap(const std::string& path, int flags) {
    std::string want = std::filesystem::canonical(path).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      auto target = std::filesystem::read_symlink(entry.path(), ec);
      if (!ec && target.string() == want) {
        fd_ = std::stoi(entry.path().filename().string());
        break;
      }
    }
    if (fd_ < 0) return;
    saved_ = dup(fd_);
    int repl = open(path.c_str(), flags);
    dup2(repl, fd_);
    close(repl);
  }
  ~FdSwap() {
    if (fd_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
    }
  }
  bool found() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

// How many descriptors of this process refer to files in `dir`.
inline int OpenFilesIn(const std::string& dir) {
  std::string want = std::filesystem::canonical(dir).string() + "/";
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind(want, 0) == 0) ++n;
  }
  return n;
}

// A counted string field as it must appear on disk: length byte,
// characters, zeros up to the capacity.
inline std::vector<uint8_t> Counted(const std::string& s, size_t cap) {
  std::vector<uint8_t> out(cap + 1, 0);
  out[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), out.begin() + 1);
  return out;
}

// The record at `index` of a file of fixed-size records.
inline std::vector<uint8_t> RecordAt(const std::vector<uint8_t>& file, size_t size, size_t index) {
  if ((index + 1) * size > file.size()) return {};
  return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(index * size),
                              file.begin() + static_cast<std::ptrdiff_t>((index + 1) * size));
}

}  // namespace quentox::testing
