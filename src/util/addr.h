// Network addresses of the form zone:net/node.point[@domain].
#pragma once

#include <cstdint>
#include <string_view>

namespace quentox {

struct AddrType {
  uint16_t Zone = 0;
  uint16_t Net = 0;
  uint16_t Node = 0;
  uint16_t Point = 0;
  friend bool operator==(const AddrType&, const AddrType&) = default;
};

// Fills every field of `result`; the defaults supply zone, net and node
// where the text leaves them out (never the point). False when a zone, net or
// node part was present but not a valid number (that field is then 0).
bool ParseAddr(std::string_view text, const AddrType& defaults, AddrType& result);

}  // namespace quentox
