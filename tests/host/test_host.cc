/*
 * Live hosts form a stack linked through previous_, with in_use at its top.
 */
#include "host/test_host.h"

#include "support/host_fs.h"

namespace quentox::host {

namespace {
TestHost* in_use = nullptr;
}  // namespace

FileSystem& TestNative() { return quentox::testing::HostFs(); }

Host& H() {
  if (in_use != nullptr) return in_use->host();
  static Host plain(TestNative());
  return plain;
}

TestHost::TestHost() : host_(std::make_unique<Host>(TestNative())), previous_(in_use) { in_use = this; }

// H() is called before in_use changes, so it still answers the host before.
TestHost::TestHost(FileSystem& fs) : host_(std::make_unique<Host>(H(), fs)), previous_(in_use) { in_use = this; }

// Hosts must end in the reverse order of their making.
TestHost::~TestHost() { in_use = previous_; }

}  // namespace quentox::host
