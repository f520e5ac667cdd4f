// Test support: RemoteAccess systems for the program tests. The area
// records of MESSAGES.RA with their purge limits, and the environment that
// lays a system written below a host directory out as drive C: with
// RA = C:\RA, optionally with the test build's clock set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/fake_clock.h"
#include "writers/ra_writer.h"

namespace quentox::testing {

// An area's DaysKill, RecvKill and CountKill.
struct Kill {
  uint8_t days = 0;
  uint8_t recv = 0;
  uint16_t count = 0;
};

// A Hudson area: its board is its record's place in MESSAGES.RA.
inline writers::RaArea HudsonArea(const std::string& name, Kill kill = {}) {
  writers::RaArea a;
  a.Name = name;
  a.DaysKill = kill.days;
  a.RecvKill = kill.recv;
  a.CountKill = kill.count;
  return a;
}

// A JAM area on the base at the DOS path `base` (no extension; may be empty).
inline writers::RaArea JamArea(const std::string& name, const std::string& base, Kill kill = {}) {
  writers::RaArea a = HudsonArea(name, kill);
  a.Jam = true;
  a.JAMbase = base;
  return a;
}

// A run's environment: drive C: is `root`, RA names `ra` on it.
inline std::vector<std::string> DriveC(const std::string& root, const std::string& ra = "C:\\RA") {
  return {"RA=" + ra, "QUENTOX_DRIVE_C=" + root};
}

// The same for the test build, with its clock reading `now`.
inline std::vector<std::string> DriveCAt(const std::string& root, const host::ClockReading& now) {
  std::vector<std::string> env = DriveC(root);
  env.push_back(TestNowVariable(now));
  return env;
}

}  // namespace quentox::testing
