// Fuzz target: CONFIG.RA and MESSAGES.RA. The record decoders on the
// input's bytes, then the area list read from a system written from them.
//
// Input: see the RemoteAccess case in fuzz_input.h.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/scratch.h"
#include "host/fs.h"
#include "host/host.h"
#include "purge/arealist.h"
#include "purge/ra_records.h"
#include "support/host_fs.h"

namespace {

using namespace quentox;
using namespace quentox::fuzz;

void CheckMessageRecord(const MESSAGErecord& m) {
  FUZZ_CHECK(m.Name.size() <= MESSAGErecord::kNameCap);
  FUZZ_CHECK(m.OriginLine.size() <= MESSAGErecord::kOriginLineCap);
  FUZZ_CHECK(m.JAMbase.size() <= MESSAGErecord::kJAMbaseCap);
}

// What the area list promises of every record it holds.
void CheckArea(const MRA& a) {
  FUZZ_CHECK(a.realname.size() <= MRA::kCap);
  if (a.NoBase) FUZZ_CHECK(!a.base);
  if (!a.base) return;
  const std::string id = a.base->Identifier();
  FUZZ_CHECK(id.size() <= MRA::kCap);
  // The text form reads back as the same base.
  FUZZ_CHECK(ParseAreaIdentifier(id) == a.base);
  if (a.base->IsHudson()) {
    FUZZ_CHECK(a.base->board() >= 1 && a.base->board() <= 255);
    for (int i = 1; i <= 3; ++i) FUZZ_CHECK(id[i] >= '0' && id[i] <= '9');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const size_t config_len = in.U16();
  const uint8_t flags = in.U8();
  const std::vector<uint8_t> config = in.UpTo(config_len);
  const std::string_view rest = in.Rest();
  const std::vector<uint8_t> messages(rest.begin(), rest.end());

  // The decoders on the bytes as they stand.
  std::array<uint8_t, kConfigRecSize> raw_config{};
  std::copy_n(config.begin(), std::min(config.size(), raw_config.size()), raw_config.begin());
  CONFIGrecord c = DecodeConfigRecord(raw_config);
  FUZZ_CHECK(c.MsgBasePath.size() <= kConfigMsgBasePathCap);
  for (size_t at = 0; at < messages.size(); at += kMessageRecSize) {
    std::array<uint8_t, kMessageRecSize> raw{};
    std::copy_n(messages.begin() + at, std::min(kMessageRecSize, messages.size() - at), raw.begin());
    CheckMessageRecord(DecodeMessageRecord(raw));
  }

  // The area list from files holding those bytes.
  const std::string dir = Scratch::Get().Fresh();
  const bool lower = flags & kFlagLowerCase;
  if (!(flags & kFlagNoConfig)) WriteHostFile(dir + (lower ? "/config.ra" : "/CONFIG.RA"), config);
  if (!(flags & kFlagNoMessages)) WriteHostFile(dir + (lower ? "/messages.ra" : "/MESSAGES.RA"), messages);
  std::string ra = (flags & kFlagDrive) ? std::string(Scratch::kDosCase) : dir;
  if (flags & kFlagTrailingSep) ra += (flags & kFlagDrive) ? '\\' : '/';

  RASystem sys;
  std::string where;
  host::Host host(quentox::testing::HostFs());
  uint16_t code = ReadAreaList(host, ra, sys, where);
  if (code != 0) {
    FUZZ_CHECK(!where.empty());
    return 0;
  }
  FUZZ_CHECK(messages.size() % kMessageRecSize == 0);
  FUZZ_CHECK(sys.MRAIDs.Count() == messages.size() / kMessageRecSize);
  for (size_t i = 0; i < sys.MRAIDs.Count(); ++i) CheckArea(*sys.MRAIDs.At(i));
  return 0;
}
