#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/test_host.h"
#include "support/tempdir.h"

namespace quentox::host {
namespace {

using quentox::testing::TempDir;
using quentox::testing::WriteBytes;

// A process that was running before any question was asked, and opens and
// closes files when told to: what the table of open files read at the
// first question cannot know.
class LateOpener {
 public:
  LateOpener() {
    if (pipe(orders_) != 0 || pipe(done_) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) Serve();
    close(orders_[0]);
    close(done_[1]);
  }
  ~LateOpener() {
    close(orders_[1]);
    close(done_[0]);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  LateOpener(const LateOpener&) = delete;
  LateOpener& operator=(const LateOpener&) = delete;

  pid_t pid() const { return pid_; }
  // Opens the file and keeps it open; true once it is.
  bool Open(const std::string& host_path) { return Order("o" + host_path); }
  // Closes every file it opened.
  bool CloseAll() { return Order("c"); }

 private:
  bool Order(const std::string& order) {
    const std::string line = order + "\n";
    if (write(orders_[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    char answer = 'E';
    return read(done_[0], &answer, 1) == 1 && answer == 'K';
  }

  [[noreturn]] void Serve() {
    close(orders_[1]);
    close(done_[0]);
    std::vector<int> held;
    std::string line;
    char c;
    while (read(orders_[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      bool ok = true;
      if (line[0] == 'o') {
        int fd = open(line.c_str() + 1, O_RDONLY);
        ok = fd >= 0;
        if (ok) held.push_back(fd);
      } else {
        for (int fd : held) close(fd);
        held.clear();
      }
      line.clear();
      char answer = ok ? 'K' : 'E';
      if (write(done_[1], &answer, 1) != 1) break;
    }
    _exit(0);
  }

  int orders_[2];
  int done_[2];
  pid_t pid_ = -1;
};

std::set<std::pair<int64_t, size_t>> Holders(const std::vector<std::string>& names) {
  std::set<std::pair<int64_t, size_t>> seen;
  for (const FileUser& u : H().FilesInUse(names).users) seen.insert({u.pid, u.file});
  return seen;
}

// The table of open files is read once and kept: what a process that was
// already running opens afterwards, in a directory asked about before or
// in one met for the first time, is seen all the same, and what it closed
// is not held against the file. This process's own opens of the same
// files, which the host reports in the same way, hide nothing.
TEST(FilesInUseTest, OpensMadeAfterTheFirstQuestionAreSeen) {
  TempDir d;
  std::filesystem::create_directory(d / "OTHER");
  for (const char* name : {"A.JHR", "A.JDX", "OTHER/B.JHR"}) WriteBytes(d / name, {1});
  const std::string dos = d.path() + "\\";
  const std::vector<std::string> here = {dos + "A.JHR", dos + "A.JDX"};
  const std::vector<std::string> there = {dos + "OTHER\\B.JHR"};
  LateOpener other;

  FileUsers first = H().FilesInUse(here);
  if (!first.known) GTEST_SKIP() << "this host cannot tell who has a file open: " << first.unknown_why;
  EXPECT_TRUE(first.users.empty());

  using Seen = std::set<std::pair<int64_t, size_t>>;
  const int64_t pid = other.pid();
  struct Step {
    const char* what;
    std::string open;  // the file the other process opens, if any
    bool close_all;
    int own_opens;  // of A.JHR by this process, just before
    const std::vector<std::string>* asked;
    Seen expect;
  } steps[] = {
      {"an open after the first question", (d / "A.JDX"), false, 0, &here, Seen{{pid, 1}}},
      {"closed again", "", true, 0, &here, Seen{}},
      {"an open after own opens of the same file", (d / "A.JHR"), false, 3, &here, Seen{{pid, 0}}},
      {"closed after own opens", "", true, 2, &here, Seen{}},
      {"an open in a directory not asked about before", (d / "OTHER/B.JHR"), false, 0, &there,
       Seen{{pid, 0}}},
      {"still held, asked again", "", false, 1, &there, Seen{{pid, 0}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (int k = 0; k < s.own_opens; ++k) {
      Handle mine = kNoHandle;
      ASSERT_EQ(H().Open(dos + "A.JHR", 0x40, &mine).code(), 0);
      EXPECT_EQ(H().Close(mine).code(), 0);
    }
    if (!s.open.empty()) {
      ASSERT_TRUE(other.Open(s.open));
    }
    if (s.close_all) {
      ASSERT_TRUE(other.CloseAll());
    }
    EXPECT_EQ(Holders(*s.asked), s.expect);
  }
}

}  // namespace
}  // namespace quentox::host
