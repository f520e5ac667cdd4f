// Test support on Windows: a second process, which Windows cannot fork.
// It is the holder program (tests/support/holder_main.cc) started with a
// command: it takes hold of something (a lock, an open file), says on its
// standard output whether it could, and keeps it until its standard input
// is closed or receives a byte. No windows.h here: its macros would rename
// the host layer's functions in every test that includes this.
#pragma once

#include <string>
#include <vector>

namespace quentox::testing::win {

class Child {
 public:
  // Starts the holder with `args` and waits until it says whether it holds.
  explicit Child(const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool ok() const { return ok_; }
  long long pid() const { return pid_; }
  // Lets the child go and waits until it has ended.
  void Stop();
  // Has the child let go after `ms` milliseconds while this process goes on.
  void StopAfter(unsigned ms);

 private:
  void* process_ = nullptr;
  void* go_ = nullptr;  // the write end of the child's standard input
  void* timer_ = nullptr;
  long long pid_ = -1;
  bool ok_ = false;
};

// Runs the holder with `args` to its end and returns its exit code (-1 when
// it could not be started).
int RunHolder(const std::vector<std::string>& args);

}  // namespace quentox::testing::win
