// mksample ROOT: writes a small RemoteAccess system below ROOT, laid out as
// drive C: of a DOS machine (ROOT/RA/CONFIG.RA and ROOT/RA/MESSAGES.RA), for
// a first run of the program:
//   RA='C:\RA' QUENTOX_DRIVE_C=ROOT quentox
// Its areas use a Hudson base in C:\RA\MSGBASE\ and JAM bases in C:\RA\JAM\;
// the program creates the bases that are missing. The bases come filled:
// messages spread over the last two years, some of them received, so that a
// first run has something to purge.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../writers/hudson_writer.h"
#include "../writers/jam_writer.h"
#include "../writers/ra_writer.h"
#include "msgbase/jam/jam_records.h"
#include "util/dates.h"

namespace {

using quentox::writers::RaAreaSpec;

std::vector<RaAreaSpec> SampleAreas() {
  std::vector<RaAreaSpec> areas;
  auto hudson = [&](uint16_t num, const char* name, uint8_t days, uint8_t rcv, uint16_t count) {
    RaAreaSpec a;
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
  hudson(1, "Local sysop messages", 90, 30, 500);
  hudson(2, "Local general chat", 60, 14, 200);
  jam(3, "FidoNet netmail", "C:\\RA\\JAM\\NETMAIL", 30, 7, 100);
  // An unused record: skipped by the run, yet it keeps its place, so the
  // Hudson area after it is board 5.
  areas.push_back(RaAreaSpec{});
  hudson(5, "Local files and programs", 120, 60, 1000);
  jam(6, "General echo", "C:\\RA\\JAM\\GENERAL", 45, 10, 300);
  jam(7, "International echo of long-winded talk", "C:\\RA\\JAM\\LONGNAME", 14, 7, 50);
  return areas;
}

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
void WriteJamSample(const std::string& host_base, const std::string& echo, int count) {
  namespace w = quentox::writers;
  uint32_t now = quentox::ToUnixDate(quentox::GetDosDate());
  w::JamBaseSpec spec;
  spec.Created = now - 800u * 86400u;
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
    spec.Msgs.push_back(m);
  }
  w::WriteJamBase(host_base, spec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: mksample ROOT\n", stderr);
    return 2;
  }
  std::string ra_dir = std::string(argv[1]) + "/RA";
  quentox::writers::RaConfigSpec config;
  config.MsgBasePath = "C:\\RA\\MSGBASE\\";
  if (!quentox::writers::WriteRaSystem(ra_dir, config, SampleAreas())) {
    std::fprintf(stderr, "mksample: cannot write %s\n", ra_dir.c_str());
    return 1;
  }
  if (!quentox::writers::WriteHudsonBase(ra_dir + "/MSGBASE", SampleHudsonMessages())) {
    std::fprintf(stderr, "mksample: cannot write the Hudson base in %s/MSGBASE\n", ra_dir.c_str());
    return 1;
  }
  std::string jam_dir = ra_dir + "/JAM";
  std::filesystem::create_directories(jam_dir);
  WriteJamSample(jam_dir + "/NETMAIL", "Netmail", 30);
  WriteJamSample(jam_dir + "/GENERAL", "General", 120);
  WriteJamSample(jam_dir + "/LONGNAME", "International", 80);
  std::printf("Sample RemoteAccess system written to %s (RA=C:\\RA, drive C: = %s)\n",
              ra_dir.c_str(), argv[1]);
  return 0;
}
