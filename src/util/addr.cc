#include "util/addr.h"

#include <cstddef>
#include <string>

#include "util/strutil.h"

namespace quentox {

namespace {

// Reads one address part into a 16-bit field: the low 16 bits of its value,
// as the packed address fields hold them. False (and 0) when it is not a
// number.
bool ReadPart(std::string_view part, uint16_t* field) {
  int32_t value = 0;
  bool ok = ReadLong(StripBoth(part, ' '), &value);
  *field = ok ? static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu) : 0;
  return ok;
}

}  // namespace

bool ParseAddr(std::string_view text, const AddrType& defaults, AddrType& result) {
  // The caller may pass one record as both defaults and result.
  const AddrType def = defaults;
  AddrType out;
  bool good = true;

  std::string s = StripBoth(Upper(text), ' ');
  if (size_t at = s.find('@'); at != std::string::npos) s.erase(at);

  if (size_t colon = s.find(':'); colon != std::string::npos) {
    good &= ReadPart(std::string_view(s).substr(0, colon), &out.Zone);
    s.erase(0, colon + 1);
  } else {
    out.Zone = def.Zone;
  }

  if (size_t slash = s.find('/'); slash != std::string::npos) {
    good &= ReadPart(std::string_view(s).substr(0, slash), &out.Net);
    s.erase(0, slash + 1);
  } else {
    out.Net = def.Net;
  }

  // A bad point is dropped quietly: the node itself is still addressed.
  if (size_t dot = s.find('.'); dot != std::string::npos) {
    ReadPart(std::string_view(s).substr(dot + 1), &out.Point);
    s.erase(dot);
  }

  std::string node = StripBoth(s, ' ');
  if (node.empty()) {
    out.Node = def.Node;
  } else {
    good &= ReadPart(node, &out.Node);
  }

  result = out;
  return good;
}

}  // namespace quentox
