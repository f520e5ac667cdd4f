// Test support: the test build started in the background with a plan that
// stops it at a chosen change (QUENTOX_FAULT=pause@N), so that a test can
// act while the program stands at that very step, holding what it holds
// there (its locks, its open files), and then let it go on. Standard
// output and error go to files, so that a stopped program never blocks on
// a pipe.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace quentox::testing {

class PausedProgram {
 public:
  PausedProgram(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    ExecVectors exec(path, args, env);
    const std::string out = out_dir_ / "out", err = out_dir_ / "err", cwd = out_dir_ / "cwd";
    mkdir(cwd.c_str(), 0700);
    pid_ = fork();
    if (pid_ == 0) {
      // A group of its own: a stopped process in a group that the exit of
      // another process leaves orphaned is sent SIGHUP by the kernel, and the
      // test's group holds every program the test starts.
      setpgid(0, 0);
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0)
        _exit(126);
      execve(path.c_str(), exec.argv(), exec.envp());
      _exit(127);
    }
  }
  ~PausedProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  PausedProgram(const PausedProgram&) = delete;
  PausedProgram& operator=(const PausedProgram&) = delete;

  // Waits until the program stops at its pause (true), or ends first
  // (false; Finish() then tells how).
  bool WaitForPause() {
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0) {
      if (errno != EINTR) return false;
    }
    if (WIFSTOPPED(status)) return true;
    Ended(status);
    return false;
  }

  // Stops the running program where it stands (true once it has stopped),
  // or finds it ended (false); Continue() lets it go on without waiting.
  bool StopNow() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGSTOP);
    return WaitForPause();
  }
  void Continue() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  // Lets a stopped program go on, waits for its end and returns what it did.
  ProgramResult Finish() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      Ended(status);
    }
    result_.out = Slurp(out_dir_ / "out");
    result_.err = Slurp(out_dir_ / "err");
    return result_;
  }

 private:
  void Ended(int status) {
    pid_ = -1;
    result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  TempDir out_dir_;
  pid_t pid_ = -1;
  ProgramResult result_;
};

}  // namespace quentox::testing
