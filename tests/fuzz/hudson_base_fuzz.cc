// Fuzz target: a Hudson base. All five files come from the input; the base
// is opened through the area opener as the board the input names, read
// header by header, purged by both passes with the input's limits, and
// closed.
//
// Input: see the Hudson case in fuzz_input.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/drive_area.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch.h"
#include "purge/text.h"

using namespace quentox;
using namespace quentox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const HudsonCase c = HudsonCase::Read(in);
  const std::string dir = Scratch::Get().Fresh();
  for (int i = 0; i < 5; ++i) {
    if (c.Absent(i)) continue;
    std::string name = kHudsonNames[i];
    if (c.area.flags & kFlagLowerCase) name = LowerName(name);
    WriteHostFile(dir + "/" + name, c.files[i]);
  }
  const std::string path = (c.area.flags & kFlagDrive) ? std::string(Scratch::kDosCase) + "\\" : dir + "/";
  DriveArea("H" + Digit3(c.board) + path, c.area);
  return 0;
}
