// A purge walk over a large shared Hudson base: 50 000 messages spread over
// ten interleaved boards, one board walked as the age pass and the count
// pass walk it, and one board purged whole.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/fs.h"
#include "host/host.h"
#include "msgbase/hudson/hudson.h"
#include "writers/hudson_writer.h"

namespace quentox {
namespace {

constexpr size_t kMessages = 50000;
const std::vector<uint8_t> kBoards = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// A directory holding the pristine base, made once for the whole run.
class BenchBase {
 public:
  BenchBase() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxbench.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    pristine_ = root_ + "/pristine";
    auto msgs = writers::InterleavedMsgs(1, kMessages, kBoards);
    for (size_t i = 0; i < msgs.size(); ++i) msgs[i].Date = i % 3 == 0 ? "01-15-99" : "06-30-24";
    if (!writers::WriteHudsonBase(pristine_, msgs)) std::abort();
  }
  ~BenchBase() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& pristine() const { return pristine_; }
  // A fresh copy of the pristine base, for a benchmark that changes it.
  std::string Copy() {
    std::string dir = root_ + "/work";
    std::filesystem::remove_all(dir);
    std::filesystem::copy(pristine_, dir);
    return dir;
  }

 private:
  std::string root_;
  std::string pristine_;
};

BenchBase& Base() {
  static BenchBase base;
  return base;
}

void BM_HudsonAgeWalk(benchmark::State& state) {
  host::PosixFileSystem posix;
  host::Host host(posix);
  HudsonMsgObj h(host);
  h.SetMsgPath("003" + Base().pristine());
  if (h.OpenMsgBase() != 0) state.SkipWithError("open failed");
  size_t seen = 0;
  for (auto _ : state) {
    for (h.SeekFirst(1); h.SeekFound(); h.SeekNext()) {
      h.MsgStartUp();
      benchmark::DoNotOptimize(h.GetDate());
      benchmark::DoNotOptimize(h.IsRcvd());
      ++seen;
    }
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kIsRate);
  h.CloseMsgBase();
}
BENCHMARK(BM_HudsonAgeWalk)->Unit(benchmark::kMillisecond);

void BM_HudsonCountWalk(benchmark::State& state) {
  host::PosixFileSystem posix;
  host::Host host(posix);
  HudsonMsgObj h(host);
  h.SetMsgPath("003" + Base().pristine());
  if (h.OpenMsgBase() != 0) state.SkipWithError("open failed");
  size_t seen = 0;
  for (auto _ : state) {
    h.SeekFirst(h.GetHighMsgNum());
    if (!h.SeekFound()) h.SeekPrior();
    for (; h.SeekFound(); h.SeekPrior()) {
      h.MsgStartUp();
      ++seen;
    }
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kIsRate);
  h.CloseMsgBase();
}
BENCHMARK(BM_HudsonCountWalk)->Unit(benchmark::kMillisecond);

// Every message of one board deleted: a lock, a counters read and write, a
// header read and three record writes per message.
void BM_HudsonPurgeBoard(benchmark::State& state) {
  size_t deleted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = Base().Copy();
    host::PosixFileSystem posix;
    host::Host host(posix);
    HudsonMsgObj h(host);
    h.SetMsgPath("005" + dir);
    if (h.OpenMsgBase() != 0) state.SkipWithError("open failed");
    state.ResumeTiming();
    for (h.SeekFirst(1); h.SeekFound(); h.SeekNext()) {
      h.MsgStartUp();
      h.DeleteMsg();
      ++deleted;
    }
    state.PauseTiming();
    h.CloseMsgBase();
    state.ResumeTiming();
  }
  state.counters["deletes/s"] = benchmark::Counter(static_cast<double>(deleted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HudsonPurgeBoard)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quentox
