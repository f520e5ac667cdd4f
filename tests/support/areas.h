// Test support: the MESSAGES.RA record tests write most often: an area
// with its three limits, on the JAM base `jam_base` when one is given, else
// a Hudson board (the record's place in the file is its board number).
#pragma once

#include <cstdint>
#include <string>

#include "writers/ra_writer.h"

namespace quentox::testing {

inline writers::RaArea AreaRecord(const std::string& name, uint8_t days, uint8_t recv, uint16_t count,
                                  const std::string& jam_base = "") {
  writers::RaArea a;
  a.Name = name;
  a.Jam = !jam_base.empty();
  a.JAMbase = jam_base;
  a.DaysKill = days;
  a.RecvKill = recv;
  a.CountKill = count;
  return a;
}

}  // namespace quentox::testing
