// mkbig ROOT JAM_AREAS MSGS_PER_JAM_AREA HUDSON_MSGS: writes a large
// RemoteAccess system below ROOT (drive C: of the run, like quentox-sample) for
// whole-process timing: 50 Hudson boards sharing HUDSON_MSGS messages, and
// JAM_AREAS JAM areas of MSGS_PER_JAM_AREA messages each, dated evenly over
// the last 700 days, every third one received. The settings (DaysKill 200,
// RecvKill 100, CountKill 800 for Hudson boards and 1500 for JAM areas)
// delete a good part on the first run; later runs walk what is left.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

using namespace quentox::writers;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: mkbig ROOT JAM_AREAS MSGS_PER_JAM_AREA HUDSON_MSGS\n");
    return 2;
  }
  const std::string root = argv[1];
  const int jam_areas = std::atoi(argv[2]);
  const int jam_msgs = std::atoi(argv[3]);
  const int hudson_msgs = std::atoi(argv[4]);
  if (jam_areas < 0 || jam_msgs < 0 || hudson_msgs < 0 || hudson_msgs > 65000) {
    std::fprintf(stderr, "mkbig: counts must be positive, and at most 65000 Hudson messages\n");
    return 2;
  }
  std::filesystem::create_directories(root + "/RA/MSGBASE");
  std::filesystem::create_directories(root + "/RA/JAM");

  std::vector<RaArea> areas;
  std::vector<uint8_t> boards;
  for (int b = 1; b <= 50; ++b) {
    boards.push_back(static_cast<uint8_t>(b));
    RaArea a;
    a.AreaNum = static_cast<uint16_t>(b);
    a.Name = "Hudson board " + std::to_string(b);
    a.DaysKill = 200;
    a.RecvKill = 100;
    a.CountKill = 800;
    areas.push_back(a);
  }
  std::vector<HudsonMsg> msgs = InterleavedMsgs(1, static_cast<size_t>(hudson_msgs), boards);
  for (size_t i = 0; i < msgs.size(); ++i) {
    msgs[i].Date = DateDaysAgo(700 - static_cast<int>(i * 700 / msgs.size()));
    if (i % 3 == 0) msgs[i].Attr |= 0x10;  // received
  }
  if (!WriteHudsonBase(root + "/RA/MSGBASE", msgs)) {
    std::fprintf(stderr, "mkbig: cannot write the Hudson base\n");
    return 1;
  }

  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  for (int j = 0; j < jam_areas; ++j) {
    std::string name = "ECHO" + std::to_string(j);
    RaArea a;
    a.AreaNum = static_cast<uint16_t>(100 + j);
    a.Name = "JAM echo " + std::to_string(j);
    a.Jam = true;
    a.JAMbase = "C:\\RA\\JAM\\" + name;
    a.DaysKill = 200;
    a.RecvKill = 100;
    a.CountKill = 1500;
    areas.push_back(a);
    JamLayout layout;
    for (int k = 0; k < jam_msgs; ++k) {
      JamMsg m;
      m.DateWritten = now - static_cast<uint32_t>(700 - k * 700 / jam_msgs) * 86400u;
      m.Attr1 = (k % 3 == 0) ? 0x00000008u : 0;  // received
      m.Subfields = {JamFrom("Some One"), JamTo("All"), JamSubject("Subject " + std::to_string(k)),
                     JamMsgId("1:2/3 " + std::to_string(k)), JamSeenBy("1/2 3 4 5"), JamPath("1/2 3")};
      m.Text = "Hello there.\r";
      layout.Msgs.push_back(m);
    }
    WriteJamBase(root + "/RA/JAM/" + name, layout);
  }
  RaConfig config;
  config.MsgBasePath = "C:\\RA\\MSGBASE\\";
  if (!WriteRaSystem(root + "/RA", config, areas)) {
    std::fprintf(stderr, "mkbig: cannot write CONFIG.RA and MESSAGES.RA\n");
    return 1;
  }
  std::printf("Large RemoteAccess system written to %s/RA (RA=C:\\RA, drive C: = %s)\n", root.c_str(),
              root.c_str());
  return 0;
}
