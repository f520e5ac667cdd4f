// Test support: runs a built program in a child process with exactly the
// environment given (nothing inherited), and captures its standard output,
// standard error and exit code.
//
// Without a working directory of the caller's, the program runs in a fresh
// empty one, and the test fails when anything is left there: a run that
// drops a file into whatever directory it was started from is a fault.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace quentox::testing {

// The argument and environment vectors of an execve, made before fork so
// that the child allocates nothing. Neither copied nor moved: the pointers
// reach into the strings held here.
class ExecVectors {
 public:
  ExecVectors(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env)
      : args_{path}, env_(env) {
    args_.insert(args_.end(), args.begin(), args.end());
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

struct ProgramResult {
  // The exit code, or 128 + the signal number when a signal ended the child;
  // -1 when the program could not be started at all.
  int exit_code = -1;
  std::string out;
  std::string err;
  // The child was still running at the time limit and was killed.
  bool timed_out = false;
};

// `env` holds "NAME=value" entries; `cwd` is the working directory of the
// child. Standard input is /dev/null. With `limit_seconds` the child is
// killed when it has not ended by then, so that a run that hangs fails its
// test instead of holding the whole suite.
#ifdef _WIN32
// Windows: support/win_child.cc (the exit code of a killed child is 137).
ProgramResult RunProgramIn(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& cwd, int limit_seconds = 0);
#else
inline ProgramResult RunProgramIn(const std::string& path, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env, const std::string& cwd,
                                  int limit_seconds = 0) {
  ProgramResult r;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return r;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  // Everything the child needs is built before fork.
  ExecVectors exec(path, args, env);

  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(path.c_str(), exec.argv(), exec.envp());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Both pipes are drained together, so a child that fills one cannot block.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  while (open_fds > 0) {
    int wait_ms = -1;
    if (limit_seconds > 0 && !r.timed_out) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    int ready = poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.exit_code = 128 + WTERMSIG(status);
  }
  return r;
}
#endif

// As RunProgramIn; without `cwd` in a fresh empty directory that must stay
// empty.
inline ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                                const std::vector<std::string>& env, const std::string& cwd = "",
                                int limit_seconds = 0) {
  if (!cwd.empty()) return RunProgramIn(path, args, env, cwd, limit_seconds);
  TempDir here;
  ProgramResult r = RunProgramIn(path, args, env, here.path(), limit_seconds);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(here.path())) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << path << " left " << left.size() << " name(s) in its working directory, first "
                            << (left.empty() ? "" : left.front());
  return r;
}

}  // namespace quentox::testing
