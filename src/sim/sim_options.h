// The simulated scope's settings, from the options of a "sim" interface URI or from
// harkopix-scope's command line (the same names): pad=N, id=TEXT, delay=SECONDS,
// rate=BYTES_PER_SECOND, size=BYTES, fault=noreply|timeout|short|silent|notek|drop|endless|none,
// fault_only=N, press=SECONDS,..., flavour=prologix|ar488.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

namespace harkopix::sim {

enum class Fault {
  kNone,
  kNoReply,  // listens at no address at all
  kTimeout,  // the hardcopy stops part-way and the message never ends
  kShort,    // the hardcopy message ends early
  kSilent,   // nothing at all after "COPY START"
  kNoTek,    // the identification reply holds no "TEK"
  kDrop,     // the connection is dropped part-way through the hardcopy (servers only)
  kEndless,  // the hardcopy goes on past its end with zeros and never ends
};

// The ranges the numeric options are held to, so that no value can overflow the pacing or make
// a hardcopy larger than a test needs. 10^9 bytes a second is faster than any bus the scope is
// reached over (and lets the pacing count bytes in 64 bits for centuries); 1 GiB is far more
// than any test pads a hardcopy to; an hour's delay outlasts every time-out of the program.
inline constexpr double kMaxRate = 1e9;
inline constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 30;
inline constexpr double kMaxDelaySeconds = 3600;
inline constexpr int kMaxFaultOnly = 1000000;
// The most front-panel presses the press option lists; each one is 0 to kMaxDelaySeconds.
inline constexpr std::size_t kMaxPresses = 100;

struct SimOptions {
  std::optional<int> pad;  // answers only at this address; any address when empty
  std::string id_reply = "ID TEK/11801B,V2.3,FV:1.0";
  std::chrono::duration<double> delay{0};  // before the first byte of a hardcopy; 0 to 3600 s
  double rate = 0;         // bytes per second of a hardcopy, 1 to kMaxRate; 0 is no limit
  std::uint64_t size = 0;  // pad the hardcopy to this many bytes, at most kMaxSize
  Fault fault = Fault::kNone;
  // A fault of the hardcopy (timeout, short, silent, drop, endless) hits only the hardcopy of
  // this number (1 for the first one asked for, 1 to kMaxFaultOnly); every one when empty.
  std::optional<int> fault_only;
  // When the front panel's HARDCOPY button is pressed, as times after the start of
  // harkopix-scope, in the order given (front_panel.h); none when empty.
  std::vector<std::chrono::duration<double>> presses;
  // The adapter harkopix-scope's Prologix emulation plays: a Prologix controller, which marks
  // EOI with its eot byte in listen-only mode too, or an AR488, which marks nothing there.
  enum class Flavour { kPrologix, kAr488 };
  Flavour flavour = Flavour::kPrologix;

  bool operator==(const SimOptions&) const = default;
};

// Options as name and decoded value, in order; a later one overrides an earlier one. Fails
// with kInvalid naming the option and its range (or what else is wrong with it).
Status parse_sim_options(const std::vector<std::pair<std::string, std::string>>& options,
                         SimOptions* out);

}  // namespace harkopix::sim
