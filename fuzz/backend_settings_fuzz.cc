// Each back end's settings parser on any interface URI. The parsers are pure: the same URI
// gives the same answer whatever the settings held before, a failure is kInvalid naming the
// interface and leaves the settings untouched, and settings that are given keep the promises
// the back ends rely on (a serial device is a path, a port is in range, a VXI-11 device is a
// gateway's interface or an instrument, a serial rate is one the port takes, ...).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "gpib/backend_settings.h"

namespace harkopix::gpib {
namespace {

// Settings no URI gives, to see that a failed parse leaves them and a good one replaces all
// (compared whole: each struct's operator== is defaulted, so a new member is compared too).
void make_odd(Ni488Settings* s) { *s = {"odd", "odd"}; }

void make_odd(PrologixSettings* s) {
  s->serial = false;
  s->path = s->host = s->label = "odd";
  s->port = -1;
  s->baud = -1;
  s->reset_delay = std::chrono::duration<double>(-1);
  s->read_tmo_ms = -1;
}

void make_odd(Vxi11Settings* s) { *s = {"odd", "odd", -1, "odd", true}; }

void make_odd(SerialSettings* s) {
  s->path = s->label = "odd";
  s->baud = -1;
  s->flow = SerialFlow::kRtsCts;
  s->eol = LineEnd::kCr;
}

void make_odd(SimSettings* s) {
  s->pad = -1;
  s->id_reply = "odd";
  s->delay = std::chrono::duration<double>(-1);
  s->rate = -1;
  s->size = 1;
  s->fault = sim::Fault::kDrop;
  s->presses = {std::chrono::duration<double>(-1)};
  s->flavour = static_cast<sim::SimOptions::Flavour>(7);
}

bool digits_after(std::string_view text, std::string_view prefix) {
  return text.size() > prefix.size() && text.starts_with(prefix) &&
         text.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
}

void check_promises(const InterfaceUri& u, const Ni488Settings& s) {
  FUZZ_CHECK(s.uri == u.text);
  FUZZ_CHECK(s.library.empty() || s.library.find('/') != std::string::npos);
}

void check_promises(const InterfaceUri&, const PrologixSettings& s) {
  if (s.serial) {
    FUZZ_CHECK(!s.path.empty() && s.path[0] == '/');
    FUZZ_CHECK(s.label == "prologix:" + s.path);
    FUZZ_CHECK(s.baud > 0);
  } else {
    FUZZ_CHECK(!s.host.empty());
    FUZZ_CHECK(s.port >= 1 && s.port <= 65535);
    FUZZ_CHECK(s.label.starts_with("prologix://") &&
               s.label.ends_with(":" + std::to_string(s.port)));
  }
  FUZZ_CHECK(s.read_tmo_ms >= 1 && s.read_tmo_ms <= 3000);
  FUZZ_CHECK(s.reset_delay.count() >= 0 && s.reset_delay.count() <= 60);
}

void check_promises(const InterfaceUri& u, const Vxi11Settings& s) {
  FUZZ_CHECK(s.uri == u.text);
  FUZZ_CHECK(!s.host.empty());
  FUZZ_CHECK(!s.port || (*s.port >= 1 && *s.port <= 65535));
  FUZZ_CHECK(s.instrument ? digits_after(s.device, "inst") : digits_after(s.device, "gpib"));
}

void check_promises(const InterfaceUri&, const SerialSettings& s) {
  FUZZ_CHECK(!s.path.empty() && s.path[0] == '/');
  FUZZ_CHECK(s.label == "serial:" + s.path);
  FUZZ_CHECK(s.baud >= 1200 && s.baud <= 38400);
}

void check_promises(const InterfaceUri&, const SimSettings& s) {
  FUZZ_CHECK(!s.pad || (*s.pad >= 1 && *s.pad <= 30));
  FUZZ_CHECK(s.delay.count() >= 0 && s.delay.count() <= 3600);
  FUZZ_CHECK(s.rate == 0 || s.rate >= 1);
  FUZZ_CHECK(s.presses.size() <= sim::kMaxPresses);
  for (const auto& t : s.presses) FUZZ_CHECK(t.count() >= 0 && t.count() <= sim::kMaxDelaySeconds);
}

template <typename Settings>
void check_parser(const InterfaceUri& u, Status (*parse)(const InterfaceUri&, Settings*)) {
  Settings plain;
  Settings strange;
  make_odd(&strange);
  Settings from_strange = strange;
  const Status a = parse(u, &plain);
  const Status b = parse(u, &from_strange);
  FUZZ_CHECK(a.code() == b.code() && a.message() == b.message());
  if (!a.is_ok()) {
    FUZZ_CHECK(a.code() == Status::Code::kInvalid);
    FUZZ_CHECK(a.message().starts_with(u.context() + ": "));
    FUZZ_CHECK(from_strange == strange);
    return;
  }
  FUZZ_CHECK(plain == from_strange);
  check_promises(u, plain);
}

}  // namespace
}  // namespace harkopix::gpib

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace harkopix::gpib;
  InterfaceUri u;
  if (!parse_interface_uri(harkopix::fuzz::as_text(data, size), &u).is_ok()) return 0;
  // Every parser on every URI: none looks at the scheme, which the factory has chosen by.
  check_parser(u, parse_ni488_settings);
  check_parser(u, parse_prologix_settings);
  check_parser(u, parse_vxi11_settings);
  check_parser(u, parse_serial_settings);
  check_parser(u, parse_sim_settings);
  return 0;
}
