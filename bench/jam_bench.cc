// The purge's walks over a large JAM base: the age pass forward and the
// count pass backward, each loading every header, and a pass that deletes
// every message (one base lock per deletion, as the purge takes it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/fs.h"
#include "host/host.h"
#include "msgbase/jam/jam_msg.h"
#include "writers/jam_writer.h"

namespace {

using quentox::JamMsgObj;
namespace host = quentox::host;
namespace writers = quentox::writers;

class BenchDir {
 public:
  BenchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxbench.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  std::string Base() const { return path_ + "/BIG"; }

 private:
  std::string path_;
};

// Every tenth record empty, the rest with the usual subfields.
void WriteBigBase(const std::string& base, int count) {
  writers::JamLayout layout;
  layout.Msgs.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    writers::JamMsg m;
    if (i % 10 == 9) {
      m.Empty = true;
    } else {
      m.DateWritten = 1600000000u + static_cast<uint32_t>(i) * 60;
      m.Subfields = {writers::JamFrom("Some Sender"), writers::JamTo("All"),
                     writers::JamSubject("A subject line of ordinary length"),
                     writers::JamMsgId("2:280/1 " + std::to_string(i)),
                     writers::JamSeenBy("280/1 2 3 4 5 6 7 8 9 10"), writers::JamPath("280/1")};
    }
    layout.Msgs.push_back(std::move(m));
  }
  writers::WriteJamBase(base, layout);
}

void OpenBase(JamMsgObj& m, const std::string& base) {
  m.SetMsgPath(base);
  if (m.OpenMsgBase() != 0) std::abort();
}

// Runs `pass` over a freshly opened base in every iteration; `pass`
// returns the number of messages it visited.
template <class Pass>
void RunPass(benchmark::State& state, Pass pass) {
  BenchDir dir;
  WriteBigBase(dir.Base(), static_cast<int>(state.range(0)));
  int64_t seen = 0;
  for (auto _ : state) {
    host::PosixFileSystem posix;
    host::Host host(posix);
    JamMsgObj m(host);
    OpenBase(m, dir.Base());
    seen += pass(m);
    m.CloseMsgBase();
  }
  state.SetItemsProcessed(seen);
}

void BM_AgePassWalk(benchmark::State& state) {
  RunPass(state, [](JamMsgObj& m) {
    int64_t seen = 0;
    for (m.SeekFirst(1); m.SeekFound(); m.SeekNext()) {
      m.MsgStartUp();
      benchmark::DoNotOptimize(m.GetDate());
      benchmark::DoNotOptimize(m.IsRcvd());
      ++seen;
    }
    return seen;
  });
}
BENCHMARK(BM_AgePassWalk)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CountPassWalk(benchmark::State& state) {
  RunPass(state, [](JamMsgObj& m) {
    int64_t seen = 0;
    m.SeekFirst(m.GetHighMsgNum());
    if (!m.SeekFound()) m.SeekPrior();
    for (; m.SeekFound(); m.SeekPrior()) {
      m.MsgStartUp();
      ++seen;
    }
    return seen;
  });
}
BENCHMARK(BM_CountPassWalk)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DeleteEveryMessage(benchmark::State& state) {
  BenchDir dir;
  int64_t deleted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteBigBase(dir.Base(), static_cast<int>(state.range(0)));
    state.ResumeTiming();
    host::PosixFileSystem posix;
    host::Host host(posix);
    JamMsgObj m(host);
    OpenBase(m, dir.Base());
    for (m.SeekFirst(1); m.SeekFound(); m.SeekNext()) {
      m.MsgStartUp();
      m.DeleteMsg();
      ++deleted;
    }
    m.CloseMsgBase();
  }
  state.SetItemsProcessed(deleted);
}
BENCHMARK(BM_DeleteEveryMessage)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
