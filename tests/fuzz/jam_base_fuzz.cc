// Fuzz target: a JAM base. The base header, the fixed headers with their
// subfields, the index and the other files come from the input; the base is
// opened through the area opener, every message is loaded and read through
// the getters, both passes purge it with the input's limits, and it is
// closed.
//
// Input: see the JAM case in fuzz_input.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/drive_area.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch.h"

using namespace quentox;
using namespace quentox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const JamCase c = JamCase::Read(in);
  const std::string dir = Scratch::Get().Fresh();
  const std::string stem = (c.area.flags & kFlagLowerCase) ? "base" : "BASE";
  for (int i = 0; i < 4; ++i) {
    if (c.Absent(i)) continue;
    std::string ext = kJamExts[i];
    if (c.area.flags & kFlagLowerCase) ext = LowerName(ext);
    WriteHostFile(dir + "/" + stem + ext, c.files[i]);
  }
  const std::string path = (c.area.flags & kFlagDrive) ? std::string(Scratch::kDosCase) + "\\BASE" : dir + "/BASE";
  DriveArea("J" + path, c.area);
  return 0;
}
