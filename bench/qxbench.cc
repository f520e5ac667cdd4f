// qxbench: times the whole program on the benchmark's cases (cases.h)
// beside the floor program and, where it is installed, the peer tosser's
// maintenance run, and writes the table.
//
//   qxbench --quentox BIN --floor BIN --work DIR [--out FILE] [--runs N]
//           [--cases a,b,...] [--peer BIN] [--no-peer] [--no-strace]
//
// Every run gets a fresh copy of the case (synced to disk before the clock
// starts). The programs take turns within a round, the order rotating from
// round to round, so that a drift of the machine falls on all of them. Wall
// time is the child's from fork to wait4; CPU time (user + system) and peak
// resident memory come from wait4's rusage. Where strace is installed, one
// more run of the program and of the floor under `strace -c -f` counts the
// system calls, once with the purging area list and once with the keeping
// one (cases.h), which gives the calls of the walk per examined message and
// the calls each deletion adds.
//
// After the first round the messages each program deleted are compared
// (JAM: an empty index record or a header marked deleted; Hudson: an index
// record marked deleted); the table says whether they agree.
//
// A dry case (cases.h) times the program's --dry-run against its real run of
// the same case, which stands in for the floor: the table says whether the
// two report the same totals and whether the dry run left the base as it was.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cases.h"

extern char** environ;

namespace quentox::bench {
namespace {

namespace fs = std::filesystem;

struct Options {
  std::string quentox, baseline, floor, spawn, peer, work, out;
  int runs = 5;
  std::vector<std::string> cases;
  bool strace = true;
  bool no_peer = false;
};

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "qxbench: %s\n", why.c_str());
  std::exit(2);
}

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream in(path);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    std::string p = (dir.empty() ? "." : dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Copies.

void SyncFile(const fs::path& p) {
  int fd = open(p.c_str(), O_RDONLY);
  if (fd >= 0) {
    fdatasync(fd);
    close(fd);
  }
}

// A fresh copy of the case's RA/ at dst/RA. For the peer the JAM files get
// lower-case extensions, the spelling it opens.
void FreshCopy(const std::string& src, const std::string& dst, bool lower_jam_ext) {
  std::error_code ec;
  fs::remove_all(dst, ec);
  fs::create_directories(dst + "/RA", ec);
  for (auto it = fs::recursive_directory_iterator(src + "/RA"); it != fs::recursive_directory_iterator(); ++it) {
    fs::path rel = fs::relative(it->path(), src);
    fs::path to = fs::path(dst) / rel;
    if (it->is_directory()) {
      fs::create_directories(to);
      continue;
    }
    std::string ext = to.extension().string();
    if (lower_jam_ext && (ext == ".JHR" || ext == ".JDT" || ext == ".JDX" || ext == ".JLR")) {
      std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
      to.replace_extension(ext);
    }
    fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing);
    SyncFile(to);
  }
}

// ---------------------------------------------------------------------------
// Running a program.

struct Sample {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  double rss = 0;   // peak resident MiB
  int status = 0;
};

// Runs argv (with env added to this process's environment, less its RA and
// QUENTOX_ variables) through qxspawn, output to the file out.
Sample Spawn(const std::string& spawner, const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& out) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QUENTOX_", 8) == 0 || std::strncmp(*e, "RA=", 3) == 0) continue;
    envs.push_back(*e);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<std::string> all = {spawner, out, "--"};
  all.insert(all.end(), argv.begin(), argv.end());
  std::vector<char*> cargv, cenv;
  for (const std::string& a : all) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) Die("pipe failed");
  pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string report;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Sample s;
  long rss = 0;
  if (std::sscanf(report.c_str(), "%lf %lf %ld %d", &s.wall, &s.cpu, &rss, &s.status) != 4)
    Die("no report from " + spawner + " for " + argv[0]);
  s.rss = static_cast<double>(rss) / 1024.0;
  return s;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------------------
// The programs.

// kBaseline: another build of the program (--baseline), to time a change
// against the program without it in the same rounds.
enum Prog { kQuentox, kBaseline, kFloor, kPeer };
const char* kProgName[] = {"QUENTOX", "QUENTOX baseline", "floor", "crashmaint"};

const char* ProgName(Prog p, const Case& c) { return p == kFloor && c.dry_run ? "real run" : kProgName[p]; }

struct Counts {
  int64_t examined = -1;
  int64_t deleted = -1;
};

// What a program reports having examined and deleted.
Counts ParseCounts(Prog p, const std::string& out, bool real_run = false) {
  Counts c;
  if ((p == kQuentox || p == kBaseline) && out.find("Total: Purged ") == std::string::npos) {
    // A check or a repair: every live message is examined, none deleted.
    std::stringstream in(out);
    std::string line;
    c.examined = 0;
    c.deleted = 0;
    while (std::getline(in, line)) {
      long long n = 0;
      if (size_t at = line.find("; "); at != std::string::npos && std::sscanf(line.c_str() + at, "; %lld messages", &n) == 1)
        c.examined += n;
      else if (size_t ok = line.find("OK, "); ok != std::string::npos && std::sscanf(line.c_str() + ok, "OK, %lld message", &n) == 1)
        c.examined += n;
    }
    if (out.find("Total: Fixed ") != std::string::npos) c.examined = -1;
  } else if (p == kQuentox || p == kBaseline || real_run) {
    size_t at = out.rfind("Total: Purged ");
    long long d = 0, e = 0;
    if (at != std::string::npos && std::sscanf(out.c_str() + at, "Total: Purged %lld of %lld", &d, &e) == 2) {
      c.deleted = d;
      c.examined = e;
    }
  } else if (p == kFloor) {
    long long e = 0, d = 0;
    if (std::sscanf(out.c_str(), "examined %lld deleted %lld", &e, &d) == 2) {
      c.examined = e;
      c.deleted = d;
    }
  } else {
    // " N messages deleted by number|date, M messages left" per area; what
    // it examined it does not say.
    std::stringstream in(out);
    std::string line;
    c.deleted = 0;
    while (std::getline(in, line)) {
      long long d = 0;
      if (std::sscanf(line.c_str(), " %lld messages deleted by", &d) == 1) c.deleted += d;
    }
  }
  return c;
}

struct Setup {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

std::string WritePeerPrefs(const Case& c, const std::string& root) {
  std::string path = root + "/crashmail.prefs";
  std::ofstream out(path);
  out << "SYSOP \"Bench\"\nAKA 2:280/1.0\nDOMAIN \"FidoNet\"\n\n";
  for (int a = 0; a < c.areas; ++a) {
    out << "AREA \"" << JamAreaTag(a) << "\" 2:280/1.0 JAM \"" << JamBasePath(c, root, a) << "\"\n"
        << "KEEPDAYS " << int{kDaysKill} << "\nKEEPNUM " << kCountKill << "\n\n";
  }
  return path;
}

Setup SetupFor(Prog p, const Options& o, const Case& c, const std::string& root) {
  std::vector<std::string> env = {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root};
  // A dry case runs the program with --dry-run, its floor being the real
  // run; a maintenance case gives its command to the program and the floor.
  std::vector<std::string> args;
  if (c.dry_run) args.push_back("--dry-run");
  if (!c.command.empty()) args.push_back(c.command);
  auto with = [&](const std::string& bin, const std::vector<std::string>& more) {
    std::vector<std::string> argv = {bin};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  };
  switch (p) {
    case kQuentox:
      return {with(o.quentox, args), env};
    case kBaseline:
      return {with(o.baseline, args), env};
    case kFloor:
      if (c.dry_run) return {{o.quentox}, env};
      return {with(o.floor, args), env};
    case kPeer:
      return {{o.peer, "MAINT", "SETTINGS", WritePeerPrefs(c, root)}, {}};
  }
  return {};
}

// ---------------------------------------------------------------------------
// What a run deleted.

struct Deleted {
  int64_t count = 0;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the positions
  void Add(int64_t pos) {
    ++count;
    for (int i = 0; i < 8; ++i) {
      hash ^= static_cast<uint8_t>(pos >> (8 * i));
      hash *= 1099511628211ull;
    }
  }
  bool operator==(const Deleted&) const = default;
};

std::string FileOf(const std::string& base, const char* upper, const char* lower) {
  std::string p = base + upper;
  if (fs::exists(p)) return p;
  return base + lower;
}

uint32_t Le32(const std::string& s, size_t at) {
  if (at + 4 > s.size()) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

Deleted DeletedIn(const Case& c, const std::string& root) {
  Deleted d;
  if (c.hudson) {
    std::string idx = Slurp(root + "/RA/MSGBASE/MSGIDX.BBS");
    for (size_t k = 0; k + 3 <= idx.size(); k += 3) {
      if (static_cast<uint8_t>(idx[k]) == 0xFF && static_cast<uint8_t>(idx[k + 1]) == 0xFF)
        d.Add(static_cast<int64_t>(k / 3));
    }
    return d;
  }
  int64_t pos = 0;
  for (int a = 0; a < c.areas; ++a) {
    std::string base = JamBasePath(c, root, a);
    std::string jdx = Slurp(FileOf(base, ".JDX", ".jdx"));
    std::string jhr = Slurp(FileOf(base, ".JHR", ".jhr"));
    for (size_t k = 0; k + 8 <= jdx.size(); k += 8, ++pos) {
      uint32_t crc = Le32(jdx, k);
      int32_t loc = static_cast<int32_t>(Le32(jdx, k + 4));
      if (crc == 0xFFFFFFFFu || loc < 0 || (Le32(jhr, static_cast<size_t>(loc) + 52) & 0x80000000u) != 0)
        d.Add(pos);
    }
  }
  return d;
}

// ---------------------------------------------------------------------------
// System calls.

// Two runs under strace on one fresh copy: the purge, then a second run on
// what it left, which walks the survivors and deletes nothing (unless an area
// holds more than CountKill messages). The second gives the calls of the walk
// per examined message (its age pass and count pass together); the
// difference of the two, per deletion, is what a deleted message costs in
// all: its reading in the age pass and its deletion.
struct Calls {
  int64_t purge = -1, second = -1;
  Counts purge_counts, second_counts;
};

int64_t StraceTotal(const std::string& summary) {
  std::stringstream in(summary);
  std::string line;
  size_t calls_end = std::string::npos;
  int64_t total = -1;
  while (std::getline(in, line)) {
    if (size_t at = line.find(" calls "); at != std::string::npos && line.find("syscall") != std::string::npos)
      calls_end = at + 6;
    if (calls_end == std::string::npos || line.size() < calls_end || line.find(" total") == std::string::npos) continue;
    size_t begin = line.find_last_of(' ', calls_end - 1);
    total = std::atoll(line.substr(begin + 1, calls_end - begin - 1).c_str());
  }
  return total;
}

Calls CountCalls(Prog p, const Options& o, const Case& c, const std::string& pristine, const std::string& strace) {
  Calls calls;
  const std::string root = o.work + "/run";
  FreshCopy(pristine, root, false);
  for (bool second : {false, true}) {
    Setup s = SetupFor(p, o, c, root);
    std::string summary = o.work + "/strace.txt";
    std::vector<std::string> argv = {strace, "-c", "-f", "-o", summary, "--"};
    argv.insert(argv.end(), s.argv.begin(), s.argv.end());
    std::string out = o.work + "/strace-out.txt";
    Spawn(o.spawn, argv, s.env, out);
    (second ? calls.second : calls.purge) = StraceTotal(Slurp(summary));
    (second ? calls.second_counts : calls.purge_counts) = ParseCounts(p, Slurp(out));
  }
  return calls;
}

// ---------------------------------------------------------------------------
// Figures.

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Fmt(double v, int prec = 3) {
  if (std::isnan(v)) return "n/a";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", prec, v);
  return buf;
}

// "median (min to max)"
std::string Spread(const std::vector<double>& v, int prec = 3) {
  if (v.empty()) return "n/a";
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return Fmt(Median(v), prec) + " (" + Fmt(*lo, prec) + " to " + Fmt(*hi, prec) + ")";
}

struct ProgResult {
  std::vector<double> wall, cpu, rss;
  Counts counts;
  std::optional<Deleted> deleted;
  std::optional<Calls> calls;
  bool failed = false;
  bool untouched = false;  // a dry run's: the base as the case holds it
};

struct CaseResult {
  const Case* c = nullptr;
  std::map<Prog, ProgResult> progs;
};

std::string Count(int64_t n) { return n < 0 ? "n/a" : std::to_string(n); }

std::string CallsPer(int64_t calls, int64_t n) {
  if (calls < 0 || n <= 0) return "n/a";
  return Fmt(static_cast<double>(calls) / static_cast<double>(n), 2);
}

std::string Table(const std::vector<CaseResult>& results, const Options& o) {
  std::ostringstream t;
  t << "Whole-program runs, " << o.runs << " per program and case, alternating; fresh copies; medians "
    << "with the lowest and highest run in brackets. Seconds; memory is peak resident size. Deleted: as the "
    << "program reports it (crashmaint does not say what it examined). Calls (strace -c -f, cases up to "
    << "200,000 messages): the walk's per examined message, from a second run over what the purge left; per "
    << "deleted message, its reading and its deletion together.\n\n";
  t << "| case | program | wall s | CPU s | peak RSS MiB | examined | deleted | us per examined | "
       "calls per examined (walk) | calls per deleted message | calls per area (whole run) |\n";
  t << "|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const CaseResult& r : results) {
    for (const auto& [p, pr] : r.progs) {
      double per = pr.counts.examined > 0 ? Median(pr.wall) * 1e6 / static_cast<double>(pr.counts.examined) : NAN;
      std::string walk = "n/a", del = "n/a", area = "n/a";
      if (pr.calls) {
        const Calls& k = *pr.calls;
        walk = CallsPer(k.second, k.second_counts.examined);
        if (k.second >= 0 && k.second_counts.deleted == 0) del = CallsPer(k.purge - k.second, k.purge_counts.deleted);
        area = CallsPer(k.purge, r.c->areas);
      }
      t << "| " << r.c->title << " | " << ProgName(p, *r.c) << (pr.failed ? " (FAILED)" : "") << " | " << Spread(pr.wall)
        << " | " << Spread(pr.cpu) << " | " << Fmt(Median(pr.rss), 1) << " (max " << Fmt(*std::max_element(pr.rss.begin(), pr.rss.end()), 1) << ")"
        << " | " << Count(pr.counts.examined) << " | " << Count(pr.counts.deleted) << " | " << Fmt(per, 2) << " | " << walk << " | "
        << del << " | " << area << " |\n";
    }
  }
  t << "\nRatios of wall time, run by run (QUENTOX's run divided by the other program's run of the same round): "
       "median (lowest to highest). On a --dry-run case the floor is the program's real run.\n\n";
  const bool baseline = !o.baseline.empty();
  t << "| case | QUENTOX / floor | QUENTOX / crashmaint |" << (baseline ? " QUENTOX / baseline |" : "")
    << " same messages deleted |\n|---|---|---|" << (baseline ? "---|" : "") << "---|\n";
  for (const CaseResult& r : results) {
    auto ratio = [&](Prog other) -> std::string {
      auto q = r.progs.find(kQuentox), x = r.progs.find(other);
      if (q == r.progs.end() || x == r.progs.end()) return "n/a";
      std::vector<double> v;
      for (size_t i = 0; i < std::min(q->second.wall.size(), x->second.wall.size()); ++i)
        v.push_back(q->second.wall[i] / x->second.wall[i]);
      return Spread(v, 2);
    };
    std::string same;
    auto q = r.progs.find(kQuentox);
    if (r.c->dry_run && q != r.progs.end()) {
      auto real = r.progs.find(kFloor);
      bool eq = real != r.progs.end() && q->second.counts.deleted == real->second.counts.deleted &&
                q->second.counts.examined == real->second.counts.examined && q->second.counts.deleted >= 0;
      same = std::string("real run: ") + (eq ? "same totals" : "NOT the same totals") +
             "; base untouched: " + (q->second.untouched ? "yes" : "NO");
    }
    for (Prog other : {kBaseline, kFloor, kPeer}) {
      if (r.c->dry_run) break;
      auto x = r.progs.find(other);
      if (q == r.progs.end() || x == r.progs.end() || !q->second.deleted || !x->second.deleted) continue;
      if (!same.empty()) same += "; ";
      bool eq = *q->second.deleted == *x->second.deleted;
      same += std::string(kProgName[other]) + (eq ? ": yes" : ": NO (") +
              (eq ? "" : std::to_string(q->second.deleted->count) + " against " + std::to_string(x->second.deleted->count) + ")");
    }
    t << "| " << r.c->title << " | " << ratio(kFloor) << " | " << ratio(kPeer) << " | ";
    if (baseline) t << ratio(kBaseline) << " | ";
    t << (same.empty() ? "n/a" : same) << " |\n";
  }
  return t.str();
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--quentox") o.quentox = next();
    else if (a == "--floor") o.floor = next();
    else if (a == "--baseline") o.baseline = next();
    else if (a == "--spawn") o.spawn = next();
    else if (a == "--peer") o.peer = next();
    else if (a == "--no-peer") o.no_peer = true;
    else if (a == "--work") o.work = next();
    else if (a == "--out") o.out = next();
    else if (a == "--runs") o.runs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--no-strace") o.strace = false;
    else if (a == "--cases") {
      std::stringstream in(next());
      std::string name;
      while (std::getline(in, name, ',')) if (!name.empty()) o.cases.push_back(name);
    } else Die("unknown argument " + a);
  }
  if (o.quentox.empty() || o.floor.empty() || o.spawn.empty() || o.work.empty())
    Die("--quentox, --floor, --spawn and --work are needed");
  o.work = fs::absolute(o.work).string();
  if (o.out.empty()) o.out = o.work + "/bench-table.md";
  if (o.peer.empty() && !o.no_peer) {
    if (const char* env = std::getenv("CRASHMAINT")) o.peer = env;
    else if (auto found = FindOnPath("crashmaint")) o.peer = *found;
  }
  if (o.no_peer) o.peer.clear();
  return o;
}

}  // namespace
}  // namespace quentox::bench

int main(int argc, char** argv) {
  using namespace quentox::bench;
  Options o = Parse(argc, argv);
  std::optional<std::string> strace = o.strace ? FindOnPath("strace") : std::nullopt;
  std::printf("qxbench: %d runs per program; floor %s; peer %s; strace %s\n", o.runs, o.floor.c_str(),
              o.peer.empty() ? "not installed (crashmaint)" : o.peer.c_str(),
              strace ? strace->c_str() : "not used");

  std::vector<CaseResult> results;
  for (const Case& c : AllCases()) {
    if (!o.cases.empty() && std::find(o.cases.begin(), o.cases.end(), c.name) == o.cases.end()) continue;
    // A case runs on the copy of the system it names (a dry case on that of
    // its real twin), written once.
    const std::string pristine = o.work + "/cases/" + SystemOf(c);
    const auto named = std::find_if(AllCases().begin(), AllCases().end(),
                                    [&](const Case& s) { return s.name == SystemOf(c); });
    const Case& system = named != AllCases().end() ? *named : c;
    std::printf("%s: writing the case...\n", c.name.c_str());
    std::fflush(stdout);
    if (!WriteCase(system, pristine)) Die("cannot write case " + system.name);

    std::vector<Prog> progs = {kQuentox, kFloor};
    if (!o.baseline.empty()) progs.insert(progs.begin() + 1, kBaseline);
    // The peer's maintenance is a purge: it is timed on the real purges alone.
    if (!o.peer.empty() && !c.hudson && !c.dry_run && c.command.empty()) progs.push_back(kPeer);
    CaseResult r;
    r.c = &c;
    const std::string root = o.work + "/run";
    if (!Writes(c)) FreshCopy(pristine, root, false);
    for (int round = 0; round < o.runs; ++round) {
      for (size_t i = 0; i < progs.size(); ++i) {
        Prog p = progs[(i + static_cast<size_t>(round)) % progs.size()];
        if (Writes(c)) FreshCopy(pristine, root, p == kPeer);
        Setup s = SetupFor(p, o, c, root);
        std::string out = o.work + "/" + ProgName(p, c) + ".out";
        Sample sm = Spawn(o.spawn, s.argv, s.env, out);
        ProgResult& pr = r.progs[p];
        pr.wall.push_back(sm.wall);
        pr.cpu.push_back(sm.cpu);
        pr.rss.push_back(sm.rss);
        if (!WIFEXITED(sm.status) || WEXITSTATUS(sm.status) != 0) pr.failed = true;
        if (round == 0) {
          pr.counts = ParseCounts(p, Slurp(out), c.dry_run && p == kFloor);
          pr.deleted = DeletedIn(c, root);
          if (c.dry_run) pr.untouched = *pr.deleted == DeletedIn(c, pristine);
        }
      }
    }
    // strace slows every call down a great deal: the million-message area
    // would take minutes, so it is counted on the smaller cases only.
    if (strace && !c.dry_run && (c.hudson ? c.msgs : c.msgs * c.areas) <= 200000) {
      for (Prog p : {kQuentox, kBaseline, kFloor}) {
        if (r.progs.count(p)) r.progs[p].calls = CountCalls(p, o, c, pristine, *strace);
      }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    results.push_back(r);
    std::printf("%s", Table({r}, o).c_str());
    std::fflush(stdout);
  }
  std::string table = Table(results, o);
  std::ofstream(o.out) << table;
  std::printf("\n%s\nThe table is in %s\n", table.c_str(), o.out.c_str());
  return 0;
}
