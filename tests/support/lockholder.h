// Test support: a second process that holds a byte-range lock on a file until
// it is told to let go, or that only has a file open, for tests about sharing.
#pragma once

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include "support/win_child.h"

namespace quentox::testing {

// Windows: the second process is the holder program (support/win_child.h),
// and its locks are LockFileEx locks (which Windows keeps per open file, the
// kinds below alike).
class LockHolder {
 public:
  enum class Kind { kOpenFileDescription, kProcess };
  LockHolder(const std::string& host_path, long long start, long long len, Kind = Kind::kProcess)
      : child_({"lock", host_path, std::to_string(start), std::to_string(len)}) {}
  bool ok() const { return child_.ok(); }
  long long pid() const { return child_.pid(); }
  void Release() { child_.Stop(); }
  void ReleaseAfter(unsigned ms) { child_.StopAfter(ms); }

 private:
  win::Child child_;
};

class FileHolder {
 public:
  enum class Kind { kOpen, kMapped };
  explicit FileHolder(const std::string& host_path, Kind kind = Kind::kOpen, const std::string& = "")
      : child_(kind == Kind::kOpen ? std::vector<std::string>{"open", host_path}
                                   : std::vector<std::string>{"map", host_path}) {}
  bool ok() const { return child_.ok(); }
  long long pid() const { return child_.pid(); }
  void Release() { child_.Stop(); }

 private:
  win::Child child_;
};

// What a second process gets when it tries an exclusive lock on the range
// through its own open: 0 taken, 1 refused, 2 could not open.
inline int TryLockElsewhere(const std::string& host_path, long long start, long long len) {
  return win::RunHolder({"trylock", host_path, std::to_string(start), std::to_string(len)});
}

}  // namespace quentox::testing
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "support/run_program.h"

namespace quentox::testing {

// A child process that takes hold of something (its `hold` returns
// whether it could), reports that, and keeps it until it is let go: the
// parent closing the pipe, or a byte written to it, ends the child.
class HoldingChild {
 public:
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }

 protected:
  HoldingChild() = default;
  ~HoldingChild() { Stop(); }

  template <typename Hold>
  void Start(Hold hold) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      char status = hold() ? 'H' : 'E';
      if (write(ready[1], &status, 1) != 1) _exit(2);
      char c;
      (void)!read(go[0], &c, 1);  // returns at a byte or when the parent closes
      _exit(0);
    }
    Await(ready, go);
  }

  // The same with a program of its own as the child: it says 'H' or 'E' on
  // its standard output and holds until its standard input ends.
  void StartProgram(const std::string& path, const std::vector<std::string>& args,
                    const std::vector<std::string>& env) {
    ExecVectors exec(path, args, env);
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      dup2(go[0], 0);
      dup2(ready[1], 1);
      for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
      execve(path.c_str(), exec.argv(), exec.envp());
      _exit(127);
    }
    Await(ready, go);
  }

  // Lets the child go and waits until it has ended (what it held is let go
  // then).
  void Stop() {
    if (pid_ <= 0) return;
    close(release_fd_);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  // The parent's side of a start: what the child said of its hold.
  void Await(int ready[2], int go[2]) {
    close(ready[1]);
    close(go[0]);
    release_fd_ = go[1];
    char status = 'E';
    if (read(ready[0], &status, 1) != 1) status = 'E';
    close(ready[0]);
    ok_ = status == 'H';
  }

  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool ok_ = false;
};

class LockHolder : public HoldingChild {
 public:
  enum class Kind { kOpenFileDescription, kProcess };

  // Forks a child that opens `host_path`, locks [start, start+len) with the
  // given kind of fcntl lock and holds it. ok() is false when the child could
  // not take the lock.
  LockHolder(const std::string& host_path, off_t start, off_t len, Kind kind = Kind::kProcess) {
    Start([&] {
      int fd = open(host_path.c_str(), O_RDWR);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = start;
      fl.l_len = len;
      int cmd = kind == Kind::kProcess ? F_SETLK : F_OFD_SETLK;
      return fd >= 0 && fcntl(fd, cmd, &fl) == 0;
    });
  }
  ~LockHolder() { Release(); }

  // Lets the child go and waits until it has ended (its lock is gone then).
  void Release() { Stop(); }
};

// A second process that has a file open (or only mapped into its memory,
// its descriptor closed again), as a reader or a tosser of the BBS would,
// until it is let go. ok() is false when it could not open the file.
class FileHolder : public HoldingChild {
 public:
  enum class Kind { kOpen, kMapped };

  // `name`, when given, is the name the holding process shows the system.
  explicit FileHolder(const std::string& host_path, Kind kind = Kind::kOpen, const std::string& name = "") {
    Start([&] {
      if (!name.empty()) prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
      int fd = open(host_path.c_str(), O_RDONLY);
      if (fd < 0) return false;
      if (kind == Kind::kOpen) return true;
      bool mapped = mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0) != MAP_FAILED;
      close(fd);
      return mapped;
    });
  }
  ~FileHolder() { Release(); }

  void Release() { Stop(); }
};

// Runs `probe` in a child process and returns its exit code (0..255), so a
// test can ask what a second process sees of a lock.
template <typename Probe>
int InChild(Probe probe) {
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) _exit(probe());
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// What a second process gets when it tries an exclusive lock on the range
// through its own descriptor: 0 taken, 1 refused, 2 could not open. `ofd`:
// an open-file-description lock in place of a process's.
inline int TryLockElsewhere(const std::string& host_path, off_t start, off_t len, bool ofd = false) {
  return InChild([&] {
    int fd = open(host_path.c_str(), O_RDWR);
    if (fd < 0) return 2;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &fl) == 0 ? 0 : 1;
  });
}

}  // namespace quentox::testing
#endif
