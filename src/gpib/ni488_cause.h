// How the ni488 back end words the outcome of one library call: from the status words the
// library left (ibsta, iberr, ibcnt), the error table of ni488_codes.h, and for a failed find
// in linux-gpib what the library wrote to standard error meanwhile, which tells a missing
// configuration file, a missing or forbidden device file and a name the configuration lacks
// apart. A pure function; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gpib/driver.h"

namespace harkopix::gpib {

// What the library left after one call.
struct StatusWords {
  int ibsta = 0;
  int iberr = 0;
  long ibcnt = 0;
};

// Whose library it is. linux-gpib's lines and habits are known; NI-488.2's writes nothing
// this program knows to read, so its causes come from the codes alone.
enum class Ni488Library { kLinuxGpib, kOther };

struct Ni488Call {
  std::string doing;         // what the call was for: "finding GPIB0", "writing to the device"
  std::string found_name;    // for ibfind, the name looked up ("GPIB0"); "" for the others
  bool find_failed = false;  // ibfind gave -1: a failure even when the library forgot ERR
};

// The IbResult of the call, with the Status code and words of a failure. `said` holds the
// lines the library wrote to standard error during the call, or nothing when they were not
// captured (they went to standard error as they were). A count of bytes never carries a
// system error code: with EDVR it is 0.
IbResult ni488_outcome(const Ni488Call& call, const StatusWords& words, Ni488Library library,
                       const std::optional<std::vector<std::string>>& said);

}  // namespace harkopix::gpib
