// quentox-sample [--days N] [--recv N] [--count N] ROOT: writes a small
// RemoteAccess system below ROOT, laid out as drive C: of a DOS machine
// (ROOT/RA/CONFIG.RA and ROOT/RA/MESSAGES.RA), for a first run of the
// program:
//   RA='C:\RA' QUENTOX_DRIVE_C=ROOT quentox
// Its areas use a Hudson base in C:\RA\MSGBASE\ and JAM bases in C:\RA\JAM\.
// The bases come filled: messages spread over the last two years (dated
// from today, so every run of a fresh sample purges something), some of them
// received. One JAM area has no base yet; the program creates it.
//
// The options give every area the same DaysKill, RecvKill or CountKill in
// place of the sample's own settings, to see what other settings would do.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fs.h"
#include "host/host.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"
#include "msgbase/jam/jam_records.h"
#include "util/dates.h"

namespace {

using quentox::writers::RaArea;

// Settings given on the command line, for every area.
struct Overrides {
  std::optional<uint8_t> days, recv;
  std::optional<uint16_t> count;
};

std::vector<RaArea> SampleAreas(const Overrides& o) {
  std::vector<RaArea> areas;
  auto hudson = [&](uint16_t num, const char* name, uint8_t days, uint8_t rcv, uint16_t count) {
    RaArea a;
    a.AreaNum = num;
    a.Name = name;
    a.DaysKill = days;
    a.RecvKill = rcv;
    a.CountKill = count;
    areas.push_back(a);
  };
  auto jam = [&](uint16_t num, const char* name, const char* base, uint8_t days, uint8_t rcv,
                 uint16_t count) {
    hudson(num, name, days, rcv, count);
    areas.back().Jam = true;
    areas.back().JAMbase = base;
  };
  hudson(1, "Local sysop messages", 255, 30, 500);
  hudson(2, "Local general chat", 180, 14, 20);
  jam(3, "FidoNet netmail", "C:\\RA\\JAM\\NETMAIL", 120, 30, 100);
  // An unused record: skipped by the run, yet it keeps its place, so the
  // Hudson area after it is board 5.
  areas.push_back(RaArea{});
  hudson(5, "Local files and programs", 255, 60, 1000);
  jam(6, "General echo", "C:\\RA\\JAM\\GENERAL", 180, 30, 40);
  jam(7, "International echo of long-winded talk", "C:\\RA\\JAM\\LONGNAME", 90, 14, 50);
  // No base is written for this one: the first run creates it.
  jam(8, "New echo, no base yet", "C:\\RA\\JAM\\NEWECHO", 30, 7, 100);
  for (RaArea& a : areas) {
    if (a.Name.empty()) continue;
    if (o.days) a.DaysKill = *o.days;
    if (o.recv) a.RecvKill = *o.recv;
    if (o.count) a.CountKill = *o.count;
  }
  return areas;
}

// A setting's value: a whole decimal number from 0 to `max`, or why not.
struct Setting {
  std::optional<unsigned long> value;
  bool number = false;  // a number at all (perhaps out of range)
};

Setting Number(std::string_view text, unsigned long max) {
  Setting s;
  std::string_view digits = text;
  bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return s;
  s.number = true;
  unsigned long v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v > max) return s;  // and stays out of range, however long it goes on
  }
  if (negative && v != 0) return s;
  s.value = v;
  return s;
}

constexpr char kUsage[] =
    "usage: quentox-sample [--days N] [--recv N] [--count N] ROOT\n"
    "Writes a sample RemoteAccess system below ROOT (drive C: of a DOS machine),\n"
    "its Hudson and JAM bases filled with messages of the last two years.\n"
    "  --days N   DaysKill of every area (0 to 255)\n"
    "  --recv N   RecvKill of every area (0 to 255)\n"
    "  --count N  CountKill of every area (0 to 65535)\n"
    "Then: RA='C:\\RA' QUENTOX_DRIVE_C=ROOT quentox --dry-run\n";

// 120 messages, oldest first, two years to two weeks old, taking the
// Hudson boards 1, 2 and 5 in turn; every fourth one received.
std::vector<quentox::writers::HudsonMsg> SampleHudsonMessages() {
  const uint8_t boards[] = {1, 2, 5};
  const char* subjects[] = {"Welcome aboard", "New files this week", "Re: modem settings",
                            "Door game scores", "Weekend meeting"};
  std::vector<quentox::writers::HudsonMsg> msgs;
  for (uint16_t i = 0; i < 120; ++i) {
    quentox::writers::HudsonMsg m;
    m.Num = static_cast<uint16_t>(i + 1);
    m.Board = boards[i % 3];
    m.Date = quentox::writers::DateDaysAgo(730 - i * 6);
    if (i % 4 == 0) m.Attr = quentox::kAttrReceived;
    m.From = i % 2 == 0 ? "Sysop" : "A. User";
    m.To = i % 2 == 0 ? "All" : "Sysop";
    m.Subj = subjects[i % 5];
    m.Text = "Sample message " + std::to_string(i + 1) + ".\r";
    msgs.push_back(m);
  }
  return msgs;
}

// Messages spread over the last two years, every third one received and
// every eleventh record empty, so that each JAM area has something to purge
// by age, by the received rule and by count.
void WriteJamSample(quentox::host::Host& host, const std::string& host_base, const std::string& echo, int count) {
  namespace w = quentox::writers;
  uint32_t now = quentox::ToUnixDate(quentox::GetDosDate(host));
  w::JamLayout layout;
  layout.Created = now - 800u * 86400u;
  for (int i = 0; i < count; ++i) {
    w::JamMsg m;
    if (i % 11 == 10) {
      m.Empty = true;
    } else {
      uint32_t days = static_cast<uint32_t>((count - 1 - i) * 730 / count);
      std::string n = std::to_string(i + 1);
      m.DateWritten = now - days * 86400u - static_cast<uint32_t>(i % 24) * 3600u;
      m.Attr1 = i % 3 == 0 ? quentox::Jam_Rcvd : 0;
      m.Subfields = {w::JamFrom("Sender " + n), w::JamTo(i % 2 ? "All" : "Sysop"),
                     w::JamSubject(echo + " message " + n), w::JamMsgId("2:280/1 " + n),
                     w::JamSeenBy("280/1 2 3"), w::JamPath("280/1")};
      m.Text = "Text of message " + n + "\r";
    }
    layout.Msgs.push_back(m);
  }
  w::WriteJamBase(host_base, layout);
}

}  // namespace

int main(int argc, char** argv) {
  Overrides o;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool is_setting = arg == "--days" || arg == "--recv" || arg == "--count";
    if (is_setting && i + 1 < argc) {
      const unsigned long max = arg == "--count" ? 65535 : 255;
      Setting v = Number(argv[++i], max);
      if (!v.value) {
        if (v.number) {
          std::fprintf(stderr, "quentox-sample: %s wants 0 to %lu; %s is out of range\n%s", argv[i - 1], max, argv[i],
                       kUsage);
        } else {
          std::fprintf(stderr, "quentox-sample: %s wants a number from 0 to %lu, not '%s'\n%s", argv[i - 1], max,
                       argv[i], kUsage);
        }
        return 2;
      }
      if (arg == "--days") o.days = static_cast<uint8_t>(*v.value);
      if (arg == "--recv") o.recv = static_cast<uint8_t>(*v.value);
      if (arg == "--count") o.count = static_cast<uint16_t>(*v.value);
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!is_setting && !arg.starts_with("-") && root == nullptr) {
      root = argv[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (root == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string ra_dir = std::string(root) + "/RA";
  quentox::writers::RaConfig config;
  config.MsgBasePath = "C:\\RA\\MSGBASE\\";
  if (!quentox::writers::WriteRaSystem(ra_dir, config, SampleAreas(o))) {
    std::fprintf(stderr, "quentox-sample: cannot write %s\n", ra_dir.c_str());
    return 1;
  }
  if (!quentox::writers::WriteHudsonBase(ra_dir + "/MSGBASE", SampleHudsonMessages())) {
    std::fprintf(stderr, "quentox-sample: cannot write the Hudson base in %s/MSGBASE\n", ra_dir.c_str());
    return 1;
  }
  std::string jam_dir = ra_dir + "/JAM";
  std::filesystem::create_directories(jam_dir);
  // Written afresh over an earlier sample: the area without a base loses the
  // one a run made for it.
  for (const char* name : {"NEWECHO.JHR", "NEWECHO.JDT", "NEWECHO.JDX", "NEWECHO.JLR",
                           "newecho.jhr", "newecho.jdt", "newecho.jdx", "newecho.jlr"})
    std::filesystem::remove(jam_dir + "/" + name);
  // The clock the JAM samples are dated by.
#ifdef _WIN32
  quentox::host::WindowsFileSystem native;
#else
  quentox::host::PosixFileSystem native;
#endif
  quentox::host::Host host(native);
  WriteJamSample(host, jam_dir + "/NETMAIL", "Netmail", 30);
  WriteJamSample(host, jam_dir + "/GENERAL", "General", 120);
  WriteJamSample(host, jam_dir + "/LONGNAME", "International", 80);
  std::printf("Sample RemoteAccess system written to %s (RA=C:\\RA, drive C: = %s)\n",
              ra_dir.c_str(), root);
  return 0;
}
