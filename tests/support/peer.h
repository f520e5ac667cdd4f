// Test support: another program working beside the one under test. A forked
// process calls a step function again and again, pausing between two calls,
// from before the constructor returns until Stop(). Pipes carry every
// hand-over: the peer is under way when the constructor returns (its first
// step done, or the point its step chose), and Stop() returns once the child
// has finished its current step and ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quentox::testing {

// The pause between two messages of a peer writing beside a purge. Every
// append that lands between two of the program's deletions makes its next
// lock attempt wait its 100 ms retry, so the pace sets the run's length more
// than the base's size does; under the sanitizers, where the program runs
// several times slower and meets more appends, the peers write less often.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::microseconds kPeerPace{40000};
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::chrono::microseconds kPeerPace{40000};
#else
inline constexpr std::chrono::microseconds kPeerPace{15000};
#endif
#else
inline constexpr std::chrono::microseconds kPeerPace{15000};
#endif

struct PeerResult {
  bool ok = false;        // every step succeeded and the child ended normally
  uint32_t steps = 0;     // steps that succeeded
  std::string error;      // the failing step's reason, or how the child ended
};

// What a step may ask of its process: to say that the writing has begun
// before its first step ends, and to pause until a time passes or Stop().
class PeerControl {
 public:
  PeerControl(int ready_fd, int stop_fd) : ready_fd_(ready_fd), stop_fd_(stop_fd) {}

  // Tells the parent that the peer is under way; the first successful step
  // does so by itself. Only the first call does anything.
  void Ready() {
    if (ready_fd_ < 0) return;
    char c = 'S';
    if (write(ready_fd_, &c, 1) != 1) _exit(3);
    close(ready_fd_);
    ready_fd_ = -1;
  }

  // Waits `span`, or less when the parent asks the peer to stop; true then.
  bool Pause(std::chrono::microseconds span) {
    const timespec t = {static_cast<time_t>(span.count() / 1000000), static_cast<long>(span.count() % 1000000) * 1000};
    pollfd p = {stop_fd_, POLLIN, 0};
    int r;
    while ((r = ppoll(&p, 1, &t, nullptr)) < 0 && errno == EINTR) {
    }
    return r > 0;
  }

 private:
  int ready_fd_;
  int stop_fd_;
};

class PeerProcess {
 public:
  using Step = std::function<std::string(uint32_t n, PeerControl& control)>;

  // `step(n, control)` does the n-th piece of work (n from 0) and returns ""
  // on success, else the reason; the child ends at the first failure. `pace`
  // is the pause between two steps, cut short by Stop(). The constructor
  // returns once the peer is under way (see started()).
  PeerProcess(const Step& step, std::chrono::microseconds pace) {
    int ready[2], stop[2], result[2];
    // Close-on-exec, so that a program the test starts holds none of them.
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop[1]);
      close(result[0]);
      // An earlier peer's stop pipe held open here would keep that peer
      // from ever seeing its Stop().
      for (int fd : ParentEnds()) close(fd);
      RunChild(step, pace, ready[1], stop[0], result[1]);
    }
    close(ready[1]);
    close(stop[0]);
    close(result[1]);
    stop_fd_ = stop[1];
    result_fd_ = result[0];
    ParentEnds().insert(stop_fd_);
    ParentEnds().insert(result_fd_);
    char c = 0;
    ssize_t n;
    while ((n = read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    started_ = n == 1;
    close(ready[0]);
  }
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // True once the peer said it is under way; false when it failed before
  // (Stop() then tells why).
  bool started() const { return started_; }

  // Tells the child to end after its current step, waits for it and returns
  // what it did. Later calls return the same.
  PeerResult Stop() {
    if (pid_ <= 0) return result_;
    ParentEnds().erase(stop_fd_);
    ParentEnds().erase(result_fd_);
    close(stop_fd_);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(result_fd_, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    close(result_fd_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // The child's last words: "<steps>" or "<steps> <reason>".
    char* end = nullptr;
    result_.steps = static_cast<uint32_t>(std::strtoul(got.c_str(), &end, 10));
    result_.error = end != nullptr && *end == ' ' ? std::string(end + 1) : std::string();
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!exited && result_.error.empty()) result_.error = "the peer process ended abnormally";
    result_.ok = exited && result_.error.empty() && !got.empty();
    return result_;
  }

 private:
  // The pipe ends the test process holds for its running peers.
  static std::set<int>& ParentEnds() {
    static std::set<int> ends;
    return ends;
  }

  [[noreturn]] static void RunChild(const Step& step, std::chrono::microseconds pace, int ready_fd, int stop_fd,
                                    int result_fd) {
    signal(SIGPIPE, SIG_IGN);
    PeerControl control(ready_fd, stop_fd);
    uint32_t done = 0;
    std::string why;
    for (;;) {
      why = step(done, control);
      if (!why.empty()) break;
      ++done;
      control.Ready();
      if (control.Pause(pace)) break;
    }
    std::string words = std::to_string(done) + (why.empty() ? "" : " " + why);
    ssize_t n = write(result_fd, words.data(), words.size());
    _exit(n == static_cast<ssize_t>(words.size()) ? 0 : 4);
  }

  pid_t pid_ = -1;
  int stop_fd_ = -1;
  int result_fd_ = -1;
  bool started_ = false;
  PeerResult result_;
};

// What the peers did beside one run: the steps each did, the first
// failure ("" when none: the peer, its steps and its reason), and how long
// the run took.
struct BesideRun {
  std::vector<uint32_t> steps;
  std::string failure;
  double seconds = 0;
};

// Calls `run` while the peers work, then stops them, in order.
template <class Run>
BesideRun RunBeside(std::vector<std::unique_ptr<PeerProcess>>& peers, Run&& run) {
  BesideRun b;
  auto t0 = std::chrono::steady_clock::now();
  run();
  b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (size_t i = 0; i < peers.size(); ++i) {
    PeerResult w = peers[i]->Stop();
    b.steps.push_back(w.steps);
    if (!w.ok && b.failure.empty())
      b.failure = "peer " + std::to_string(i) + " failed after " + std::to_string(w.steps) + " steps: " + w.error;
  }
  return b;
}

}  // namespace quentox::testing
