/*
 * Turns name and value pairs into simulator settings, one pair at a time in list order. Each value
 * is parsed into a local of its own, checked against its range, and only then stored in a working
 * copy of the caller's settings. The first unknown name or bad value ends the parse with an error,
 * and the copy replaces the caller's settings only after every pair has passed.
 */
#include "sim/sim_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/whole_number.h"

namespace harkopix::sim {
namespace {

Status bad(const std::string& name, const std::string& value, const std::string& what) {
  return Status::invalid("simulated scope option " + name + "=" + value, what);
}

// Takes a finite number of zero or more that fills the whole string. Since strtod stops at the
// first character it can't use, "5s" leaves the end pointer short of the string's end and fails.
// "nan", "inf" and an overflowing "1e999" fail the finite test. The result may be written even on
// failure, so callers pass a scratch variable.
bool parse_double(const std::string& v, double* out) {
  if (v.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(v.c_str(), &end);
  return end == v.c_str() + v.size() && std::isfinite(*out) && *out >= 0;
}

}  // namespace

Status parse_sim_options(const std::vector<std::pair<std::string, std::string>>& options,
                         SimOptions* out) {
  // Starting from the caller's values keeps settings that no option names, and a failure part-way
  // leaves them all untouched.
  SimOptions o = *out;
  for (const auto& [name, value] : options) {
    if (name == "pad") {
      std::uint64_t pad = 0;
      if (!parse_whole_number(value, &pad) || pad < 1 || pad > 30)
        return bad(name, value, "the address must be a whole number from 1 to 30");
      o.pad = static_cast<int>(pad);
    } else if (name == "id") {
      o.id_reply = value;
    } else if (name == "delay") {
      double s = 0;
      if (!parse_double(value, &s) || s > kMaxDelaySeconds)
        return bad(name, value, "the delay must be a number of seconds from 0 to 3600");
      o.delay = std::chrono::duration<double>(s);
    } else if (name == "rate") {
      // Zero is refused here, so "no limit" can come only from the value the caller passed in.
      double r = 0;
      if (!parse_double(value, &r) || r < 1 || r > kMaxRate)
        return bad(name, value,
                   "the rate must be a number of bytes per second from 1 to 1000000000");
      o.rate = r;
    } else if (name == "size") {
      std::uint64_t s = 0;
      if (!parse_whole_number(value, &s) || s > kMaxSize)
        return bad(name, value, "the size must be a whole number of bytes from 0 to 1073741824");
      o.size = s;
    } else if (name == "fault") {
      if (value == "noreply")
        o.fault = Fault::kNoReply;
      else if (value == "timeout")
        o.fault = Fault::kTimeout;
      else if (value == "short")
        o.fault = Fault::kShort;
      else if (value == "silent")
        o.fault = Fault::kSilent;
      else if (value == "notek")
        o.fault = Fault::kNoTek;
      else if (value == "drop")
        o.fault = Fault::kDrop;
      else if (value == "endless")
        o.fault = Fault::kEndless;
      else if (value == "none")
        o.fault = Fault::kNone;
      else
        return bad(name, value,
                   "known faults: noreply, timeout, short, silent, notek, drop, endless, or none");
    } else if (name == "fault_only") {
      // Numbering starts at 1, so 0 is refused rather than taken to mean every hardcopy.
      int n = 0;
      if (!parse_whole_number(value, &n) || n < 1 || n > kMaxFaultOnly)
        return bad(name, value, "the hardcopy's number must be a whole number from 1 to 1000000");
      o.fault_only = n;
    } else if (name == "press") {
      // A fresh list makes a repeated option replace the earlier presses instead of adding to
      // them.
      std::vector<std::chrono::duration<double>> presses;
      std::size_t start = 0;
      for (;;) {
        // With no comma left, find gives npos and the minimum turns it into the value's length,
        // which marks the last piece. "5,10" gives pieces at 0-1 and 2-4. An empty piece, as in
        // "5,," or "5,", fails the parse.
        const std::size_t comma = std::min(value.find(',', start), value.size());
        double s = 0;
        if (!parse_double(value.substr(start, comma - start), &s) || s > kMaxDelaySeconds ||
            presses.size() == kMaxPresses)
          return bad(name, value,
                     "the presses must be at most 100 numbers of seconds from 0 to 3600, "
                     "separated by commas");
        presses.emplace_back(s);
        if (comma == value.size()) break;
        start = comma + 1;
      }
      o.presses = std::move(presses);
    } else if (name == "flavour") {
      if (value == "prologix")
        o.flavour = SimOptions::Flavour::kPrologix;
      else if (value == "ar488")
        o.flavour = SimOptions::Flavour::kAr488;
      else
        return bad(name, value, "known adapters: prologix or ar488");
    } else {
      return Status::invalid(
          "simulated scope option \"" + name + "\"",
          "unknown (known: pad, id, delay, rate, size, fault, fault_only, press, flavour)");
    }
  }
  *out = std::move(o);
  return Status::ok();
}

}  // namespace harkopix::sim
