// Fuzz target: the number and address parsers, on texts from the input.
//
// Input: default zone, net and node u16 each, then the text. Besides the
// sanitizers, a number read is written and read back to itself, and an
// address parsed is written in full and parsed back to itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.h"
#include "purge/text.h"
#include "util/addr.h"
#include "util/strutil.h"

using quentox::AddrType;
using quentox::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  AddrType defaults;
  defaults.Zone = in.U16();
  defaults.Net = in.U16();
  defaults.Node = in.U16();
  const std::string_view text = in.Rest();

  const int32_t n = quentox::Str2Long(text);
  FUZZ_CHECK(quentox::Str2Long(quentox::Long2Str(n)) == n);
  int32_t read = 0;
  if (quentox::ReadLong(text, &read)) FUZZ_CHECK(quentox::Str2Long(text) == read);

  const std::optional<int32_t> v = quentox::ValNumber(text);
  const uint16_t x = quentox::ValX(text);
  if (v && *v >= 0 && *v <= 0xFFFF) {
    FUZZ_CHECK(x == *v);
  } else {
    FUZZ_CHECK(x == 0);
  }
  if (v) FUZZ_CHECK(quentox::ValNumber(quentox::Long2Str(*v)) == v);

  AddrType addr;
  quentox::ParseAddr(text, defaults, addr);
  std::string full = std::to_string(addr.Zone) + ":" + std::to_string(addr.Net) + "/" +
                     std::to_string(addr.Node) + "." + std::to_string(addr.Point);
  AddrType again;
  FUZZ_CHECK(quentox::ParseAddr(full, AddrType(), again));
  FUZZ_CHECK(again == addr);
  // One record as both the defaults and the result.
  AddrType same = defaults;
  quentox::ParseAddr(text, same, same);
  FUZZ_CHECK(same == addr);
  return 0;
}
