// The program as the tests run it: the product's own main, with two seams
// the product never opens. QUENTOX_TEST_NOW ("YYYY-MM-DD HH:MM:SS") sets the
// clock and makes waits take no time (QUENTOX_TEST_REAL_WAITS=1 keeps their
// real time; QUENTOX_TEST_SETTLED=NS has the directories last changed by
// NS, nanoseconds since 1970, read as long after that change);
// QUENTOX_FAULT ("kill@N", "pause@N", "fail@N:CODE", "fail@N+:CODE") strikes at the N-th change to the disk ("open:NAME:CODE",
// "read:NAME:CODE" at every open or read of the file NAME); QUENTOX_FAULT_COUNT
// names a file that receives the number of changes made, however the run
// ends (but for a kill); QUENTOX_TEST_SEEN_USERS=1 takes the processes the
// host shows for all there are (testing::SeenUsersFs).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/fs.h"
#include "purge/options.h"
#include "support/fake_clock.h"
#include "support/fault_fs.h"
#include "support/host_fs.h"
#include "support/in_use.h"

namespace {

quentox::testing::FaultFs* faults = nullptr;

void WriteCount() {
  const char* path = std::getenv("QUENTOX_FAULT_COUNT");
  if (path == nullptr || faults == nullptr) return;
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "%llu\n", static_cast<unsigned long long>(faults->changes()));
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quentox;
  host::FileSystem* fs = &testing::HostFs();
  std::optional<testing::FakeClockFs> clock;
  if (const char* now = std::getenv("QUENTOX_TEST_NOW")) {
    int y, mo, d, h, mi, s;
    if (std::sscanf(now, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) {
      std::fprintf(stderr, "QUENTOX_TEST_NOW wants YYYY-MM-DD HH:MM:SS\n");
      return 125;
    }
    clock.emplace(testing::Reading(y, mo, d, h, mi, s), *fs);
    clock->WaitForReal(std::getenv("QUENTOX_TEST_REAL_WAITS") != nullptr);
    if (const char* settled = std::getenv("QUENTOX_TEST_SETTLED")) clock->SettledUpTo(std::atoll(settled));
    fs = &*clock;
  }
  std::optional<testing::SeenUsersFs> seen;
  if (const char* v = std::getenv("QUENTOX_TEST_SEEN_USERS"); v != nullptr && std::string(v) == "1") {
    seen.emplace(*fs);
    fs = &*seen;
  }
  std::optional<testing::FaultFs> fault;
  const char* plan_text = std::getenv("QUENTOX_FAULT");
  std::optional<testing::FaultPlan> plan =
      plan_text != nullptr ? testing::ParseFaultPlan(plan_text) : testing::FaultPlan{testing::FaultPlan::Action::kFail, 0};
  if (!plan) {
    std::fprintf(stderr, "QUENTOX_FAULT wants kill@N, pause@N, fail@N:CODE, fail@N+:CODE, open:NAME:CODE or read:NAME:CODE\n");
    return 125;
  }
  // Without a plan the changes are still counted (a plan that never strikes).
  fault.emplace(*plan, *fs);
  faults = &*fault;
  fs = &*fault;
  std::atexit(WriteCount);
  int rc = QuentoxMain(argc, argv, *fs);
  WriteCount();
  faults = nullptr;  // the objects above end with main; exit handlers must not reach them
  return rc;
}
