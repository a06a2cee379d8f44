// What each back end takes from its interface URI, parsed into a settings struct by a pure
// function: nothing is opened, loaded, looked up or connected to. Each parser checks the
// URI's host, path and options and fails with kInvalid saying what is wrong, with the
// interface named; a failed parse leaves *out untouched, a good one sets all of it (what the
// URI does not give takes the defaults below, whatever *out held). The makers in driver_factory.h
// parse, then construct the driver from the settings. Plain values and functions; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/status.h"
#include "gpib/interface_uri.h"
#include "gpib/serial_line.h"
#include "protocol/prologix_protocol.h"
#include "sim/sim_options.h"

namespace harkopix::gpib {

// "ni488" or "ni488:/path/lib.so".
struct Ni488Settings {
  std::string uri;      // as given, for messages
  std::string library;  // the library's path; "" to try the usual names in turn

  bool operator==(const Ni488Settings&) const = default;
};

// "prologix:/dev/ttyUSB0[?baud=N]" or "prologix://host[:port]", with reset_delay=SECONDS and
// read_tmo_ms=MS on either.
struct PrologixSettings {
  bool serial = true;
  std::string path;  // the serial device
  std::string host;
  int port = prologix::kTcpPort;
  int baud = prologix::kDefaultBaud;
  // How long the adapter may take to answer ++ver after it is opened.
  std::chrono::duration<double> reset_delay{0};
  int read_tmo_ms = 500;  // the adapter's own read time-out
  std::string label;      // "prologix:/dev/ttyUSB0", "prologix://host:1234"

  bool operator==(const PrologixSettings&) const = default;
};

// "vxi11://host[:port]/gpib0" for a gateway's interface, "vxi11://host[:port]/inst0" for an
// instrument that speaks VXI-11 itself.
struct Vxi11Settings {
  std::string uri;  // as given, for messages
  std::string host;
  std::optional<int> port;  // none: the portmapper is asked
  std::string device;       // "gpib0", "inst0": lower case, without a leading '/'
  bool instrument = false;  // an instN device: one link, the GPIB address is not used

  bool operator==(const Vxi11Settings&) const = default;
};

// "serial:/dev/ttyUSB0[?baud=9600&flow=none&eol=lf]": the scope's own RS-232 port.
struct SerialSettings {
  std::string path;  // the serial device
  int baud = 9600;   // one of kSerialBaudRates
  SerialFlow flow = SerialFlow::kNone;
  LineEnd eol = LineEnd::kLf;  // what ends each message sent to the scope
  std::string label;           // "serial:/dev/ttyUSB0"

  bool operator==(const SerialSettings&) const = default;
};
// The rates the scope's port is set to, 1200 to 38400 bit/s.
inline constexpr int kSerialBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400};

// "sim" or "sim?name=value&...": the simulated scope's options.
using SimSettings = sim::SimOptions;

Status parse_ni488_settings(const InterfaceUri& uri, Ni488Settings* out);
Status parse_prologix_settings(const InterfaceUri& uri, PrologixSettings* out);
Status parse_vxi11_settings(const InterfaceUri& uri, Vxi11Settings* out);
Status parse_serial_settings(const InterfaceUri& uri, SerialSettings* out);
Status parse_sim_settings(const InterfaceUri& uri, SimSettings* out);

}  // namespace harkopix::gpib
