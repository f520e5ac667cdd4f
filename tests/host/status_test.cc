#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "host/status.h"

// Allocations counted for the whole test program, so that a test can show
// what a step allocated.
namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quentox::host {
namespace {

Failure Denied() {
  return Failure{"open", "C:\\RA\\JAM\\GENERAL.JHR", "/srv/bbs/RA/JAM/GENERAL.JHR", 5, "Permission denied",
                 "check the permissions"};
}

TEST(StatusTest, OkAndBareCodesAllocateNothingAndCarryNoAccount) {
  const long before = g_allocations.load();
  Status ok;
  Status zero = 0;
  Status copy = ok;
  Status bare = 33;
  Status bare_copy = bare;
  copy = bare_copy;
  EXPECT_EQ(g_allocations.load(), before);

  EXPECT_TRUE(ok.ok());
  EXPECT_TRUE(zero.ok());
  EXPECT_FALSE(bare.ok());
  EXPECT_EQ(bare.code(), 33);
  EXPECT_EQ(copy.code(), 33);
  for (const Status* s : {&ok, &zero, &bare}) {
    EXPECT_EQ(s->failure(), nullptr);
    EXPECT_EQ(s->Text(), "");
  }
  // A bare code does not come back out of a Status by itself.
  static_assert(!std::is_convertible_v<Status, uint16_t>);
  static_assert(!std::is_convertible_v<Status, bool>);
  static_assert(std::is_convertible_v<uint16_t, Status>);
}

TEST(StatusTest, AFailureCarriesItsWordsAndPathsAndCopiesShareThem) {
  Status s(Denied());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.code(), 5);
  ASSERT_NE(s.failure(), nullptr);
  EXPECT_EQ(s.failure()->dos_path, "C:\\RA\\JAM\\GENERAL.JHR");
  EXPECT_EQ(s.failure()->host_path, "/srv/bbs/RA/JAM/GENERAL.JHR");
  EXPECT_EQ(s.Text(),
            "open C:\\RA\\JAM\\GENERAL.JHR (/srv/bbs/RA/JAM/GENERAL.JHR): Permission denied; check the permissions");

  const long before = g_allocations.load();
  std::vector<Status> copies(3, s);
  Status assigned;
  assigned = copies[1];
  EXPECT_EQ(g_allocations.load() - before, 1);  // the vector's storage alone
  for (const Status& c : copies) EXPECT_EQ(c.failure(), s.failure());
  EXPECT_EQ(assigned.failure(), s.failure());
  EXPECT_EQ(assigned.Text(), s.Text());

  // The account outlives the Status it was built in.
  Status kept;
  {
    Status inner(Failure{"write", "C:\\RA\\MSGBASE\\MSGTXT.BBS", "", 101, "No space left on device", ""});
    kept = inner;
  }
  EXPECT_EQ(kept.code(), 101);
  EXPECT_EQ(kept.Text(), "write C:\\RA\\MSGBASE\\MSGTXT.BBS: No space left on device");

  // A write cut short by a full disk succeeds as far as it went and says why.
  Status short_write(0, Failure{"write", "C:\\RA\\MSGBASE\\MSGTXT.BBS", "", 101, "No space left on device", ""});
  EXPECT_TRUE(short_write.ok());
  ASSERT_NE(short_write.failure(), nullptr);
  EXPECT_EQ(short_write.failure()->code, 101);
}

TEST(StatusTest, FirstAccountKeepsTheFirstFailureWithWordsUntilReset) {
  FirstAccount first;
  EXPECT_TRUE(first.First().ok());
  EXPECT_EQ(first.Keep(0), 0);
  EXPECT_EQ(first.Keep(33), 33);  // told by code alone: nothing to tell the sysop yet
  EXPECT_EQ(first.First().failure(), nullptr);
  EXPECT_EQ(first.Keep(Status(Denied())), 5);
  EXPECT_EQ(first.Keep(Status(Failure{"create", "C:\\RA\\X", "", 3, "No such file or directory", ""})), 3);
  EXPECT_EQ(first.First().code(), 5);
  EXPECT_EQ(first.First().failure()->what, "open");
  first.Reset();
  EXPECT_TRUE(first.First().ok());
  EXPECT_EQ(first.First().failure(), nullptr);
}

}  // namespace
}  // namespace quentox::host
