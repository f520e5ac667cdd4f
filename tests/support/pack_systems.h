// Test support: the two systems the pack tests run the test build over,
// each with one base that a purge leaves a third deleted, and the test
// build run over them with its clock set and, when asked, a fault plan
// (tests/support/program_main.cc).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/base_contents.h"
#include "support/fake_clock.h"
#include "support/ra_system.h"
#include "support/run_program.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace quentox::testing {

inline const host::ClockReading kPackToday = Reading(2026, 12, 22, 3, 0, 0);
inline constexpr char kPackNow[] = "2026-12-22 03:00:00";
// A system whose one base a pack rewrites, purged before the pack so that
// a third of its messages are deleted.
struct System {
  std::string name;
  std::function<void(const std::string& root)> write;
  std::function<LiveMessages(const std::string& root)> live;
  std::string dir;                 // the base's directory below the root
  std::vector<std::string> files;  // the files the pack rewrites, in it
  std::string lock_file;
  off_t lock_byte;
};

inline System JamSystem() {
  System s;
  s.name = "jam";
  s.dir = "RA/JAM";
  s.files = {"BIG.JHR", "BIG.JDX", "BIG.JDT"};
  s.lock_file = "BIG.JHR";
  s.lock_byte = 0;
  s.write = [](const std::string& root) {
    writers::RaConfig c;
    c.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(root + "/RA", c, {JamArea("Big", "C:\\RA\\JAM\\BIG", {60, 60, 1000})}));
    std::filesystem::create_directories(root + "/RA/JAM");
    writers::JamLayout layout;
    for (int i = 0; i < 400; ++i) {
      writers::JamMsg m;
      if (i % 41 == 7) {
        m.Empty = true;
      } else {
        m.DateWritten = UnixDayFrom(kPackToday, -((i * 13) % 90));
        m.Subfields = {writers::JamFrom("Sender " + std::to_string(i)),
                       writers::JamSubject("Subject " + std::to_string(i)),
                       writers::JamSeenBy(std::string(static_cast<size_t>(i % 50), '1'))};
        m.Text = std::string(static_cast<size_t>(50 + (i * 37) % 900), static_cast<char>('a' + i % 26)) + "\r";
      }
      layout.Msgs.push_back(m);
    }
    writers::WriteJamBase(root + "/RA/JAM/BIG", layout);
    writers::WriteFileBytes(root + "/RA/JAM/BIG.JLR", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  };
  s.live = [](const std::string& root) { return JamLive(root + "/RA/JAM/BIG"); };
  return s;
}

inline System HudsonSystem() {
  System s;
  s.name = "hudson";
  s.dir = "RA/MSGBASE";
  s.files = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"};
  s.lock_file = "MSGINFO.BBS";
  s.lock_byte = 406;
  s.write = [](const std::string& root) {
    writers::RaConfig c;
    c.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(
        root + "/RA", c,
        {HudsonArea("One", {60, 60, 1000}), HudsonArea("Two", {60, 60, 1000}),
         HudsonArea("Three", {60, 60, 1000})}));
    std::vector<writers::HudsonMsg> msgs = writers::InterleavedMsgs(1, 400, {1, 2, 3});
    for (size_t i = 0; i < msgs.size(); ++i) {
      msgs[i].Date = DateTextFrom(kPackToday, -static_cast<int>((i * 13) % 90));
      msgs[i].Text = std::string(50 + (i * 37) % 900, static_cast<char>('a' + i % 26));
    }
    ASSERT_TRUE(writers::WriteHudsonBase(root + "/RA/MSGBASE", msgs));
  };
  s.live = [](const std::string& root) { return HudsonLive(root + "/RA/MSGBASE"); };
  return s;
}

// The test build's environment over the system at `root`.
inline std::vector<std::string> PackEnv(const std::string& root, const std::string& fault = "",
                                        const std::string& count_file = "") {
  std::vector<std::string> env = {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root, std::string("QUENTOX_TEST_NOW=") + kPackNow};
  if (!fault.empty()) env.push_back("QUENTOX_FAULT=" + fault);
  if (!count_file.empty()) env.push_back("QUENTOX_FAULT_COUNT=" + count_file);
  return env;
}

inline ProgramResult RunTestBuild(const std::string& root, std::vector<std::string> args,
                                  const std::string& fault = "", const std::string& count_file = "") {
  return RunProgram(QUENTOX_TEST_BIN, args, PackEnv(root, fault, count_file));
}

// The base's own files, by name, as bytes.
inline std::map<std::string, std::vector<uint8_t>> BaseFiles(const System& s, const std::string& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const std::string& f : s.files) files[f] = ReadBytes(root + "/" + s.dir + "/" + f);
  return files;
}

}  // namespace quentox::testing
