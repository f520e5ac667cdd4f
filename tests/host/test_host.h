// The host the tests of this room work on. A TestHost made by a test (or
// its fixture) is the one H() answers for its lifetime: a fresh host over
// the host's own file system, with no listing kept and no notice given yet, or
// one built from the host before over another file system (a dry run's, a
// counting one), as a run builds its dry host.
#pragma once

#include <memory>

#include "host/fs.h"
#include "host/host.h"

namespace quentox::host {

class TestHost {
 public:
  TestHost();
  explicit TestHost(FileSystem& fs);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  Host& host() { return *host_; }

 private:
  std::unique_ptr<Host> host_;
  TestHost* previous_;
};

// The host of the last TestHost made that still lives; without one, a host
// of the test program's own.
Host& H();

// The host's own file system of the test program (POSIX or Windows).
FileSystem& TestNative();

}  // namespace quentox::host
