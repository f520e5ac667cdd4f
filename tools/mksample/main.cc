// mksample ROOT: writes a small RemoteAccess system below ROOT, laid out as
// drive C: of a DOS machine (ROOT/RA/CONFIG.RA and ROOT/RA/MESSAGES.RA), for
// a first run of the program:
//   RA='C:\RA' QUENTOX_DRIVE_C=ROOT quentox
// Its areas use a Hudson base in C:\RA\MSGBASE\ and JAM bases in C:\RA\JAM\;
// the program creates the bases that are missing.
#include <cstdio>
#include <string>
#include <vector>

#include "../writers/ra_writer.h"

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
  std::printf("Sample RemoteAccess system written to %s (RA=C:\\RA, drive C: = %s)\n",
              ra_dir.c_str(), argv[1]);
  return 0;
}
