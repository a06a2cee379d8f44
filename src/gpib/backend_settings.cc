/*
 * Checks the host, path and options of an interface URI, already split into its parts, against
 * what one back end accepts, and fills that back end's settings. The parsers share a shape: values
 * are gathered in a local or temporary struct, and *out is assigned only after the last check has
 * passed. Errors carry the URI's context, so a message names the interface it is about. Defaults
 * come from the settings structs, except the Prologix reset delay, which depends on whether the
 * adapter is serial or on the network.
 */
#include "gpib/backend_settings.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/ascii_case.h"
#include "base/whole_number.h"

namespace harkopix::gpib {
namespace {

namespace pl = prologix;

// How long ++ver is asked after the adapter is opened, unless reset_delay says (AR488 boards
// reset when their serial port opens).
constexpr std::chrono::duration<double> kSerialResetDelay{4.0};
constexpr std::chrono::duration<double> kTcpResetDelay{3.0};

// "1200, 2400, ... or 921600": the baud rates a serial adapter may be given.
std::string baud_rates_text() {
  const std::span<const int> rates = pl::kBaudRates;
  std::string text;
  // The first test wins, so a table with a single rate would give just that number, without " or
  // ".
  for (std::size_t i = 0; i < rates.size(); ++i)
    text += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
  return text;
}

}  // namespace

// Plain "ni488" has an empty path, which passes and is stored as "".
Status parse_ni488_settings(const InterfaceUri& uri, Ni488Settings* out) {
  const std::string context = uri.context();
  if (uri.has_authority)
    return Status::invalid(context,
                           "ni488 takes no host, only the path of a library: "
                           "ni488:/usr/local/lib/libgpib.so.0");
  // A bare file name such as ni488:libgpib.so is refused, while an empty path is let through on
  // purpose.
  if (!uri.path.empty() && uri.path.find('/') == std::string::npos)
    return Status::invalid(context,
                           "the library must be given by its path, with a '/': "
                           "ni488:/usr/local/lib/libgpib.so.0 (plain \"ni488\" searches)");
  Status s = check_option_names(uri, {});
  if (!s.is_ok()) return s;
  *out = Ni488Settings{uri.text, uri.path};
  return Status::ok();
}

// has_authority picks the form: with a host the adapter is on the network, without one the path is
// a serial device. Options that apply to both forms are read after that choice.
Status parse_prologix_settings(const InterfaceUri& uri, PrologixSettings* out) {
  const std::string where = uri.context();
  Status s = check_option_names(uri, {"baud", "reset_delay", "read_tmo_ms"});
  if (!s.is_ok()) return s;
  PrologixSettings settings;
  if (uri.has_authority) {
    if (uri.host.empty()) return Status::invalid(where, "no host after \"prologix://\"");
    if (!uri.path.empty() && uri.path != "/")
      return Status::invalid(where, "a GPIB-ETHERNET address takes no path: prologix://host:1234");
    // The name check above lets baud through for both forms, so the network form has to refuse it
    // here.
    if (uri.option("baud")) return Status::invalid(where, "baud is for serial adapters only");
    settings.serial = false;
    settings.host = uri.host;
    settings.port = uri.port.value_or(pl::kTcpPort);
    // A port left out has already become the default; port 0 parses as a number but is stopped
    // here.
    if (settings.port < 1 || settings.port > 65535)
      return Status::invalid(where, "port " + std::to_string(settings.port) + " is not 1 to 65535");
    settings.reset_delay = kTcpResetDelay;
    const bool v6 = settings.host.find(':') != std::string::npos;
    settings.label = "prologix://" + (v6 ? "[" + settings.host + "]" : settings.host) + ":" +
                     std::to_string(settings.port);
  } else {
    if (uri.path.empty() || uri.path[0] != '/')
      return Status::invalid(where,
                             "give a serial device or a host: prologix:/dev/ttyUSB0 or "
                             "prologix://host:1234");
    settings.path = uri.path;
    settings.reset_delay = kSerialResetDelay;
    settings.label = "prologix:" + settings.path;
    if (auto baud = uri.option("baud")) {
      const std::span<const int> rates = pl::kBaudRates;
      // The number is parsed straight into the local struct, so a refused rate never reaches the
      // caller. Being a whole number is not enough: 9601 parses but is not in the table.
      if (!parse_whole_number(*baud, &settings.baud) ||
          std::find(rates.begin(), rates.end(), settings.baud) == rates.end())
        return Status::invalid(where, "baud=" + *baud + " is not a baud rate the adapter takes (" +
                                          baud_rates_text() + ")");
    }
  }
  // Must come after the branches above, which set the default delay of 3 or 4 seconds that this
  // replaces.
  if (auto delay = uri.option("reset_delay")) {
    char* end = nullptr;
    const double v = std::strtod(delay->c_str(), &end);
    // strtod stops at the first character it cannot use, so "2s" leaves *end at 's' and is
    // refused. An empty value needs its own test, because there *end is already the terminator.
    // The range is written as a negation so that "nan", for which both comparisons are false, is
    // refused too.
    if (delay->empty() || *end != '\0' || !(v >= 0 && v <= 60))
      return Status::invalid(where, "reset_delay=" + *delay + " is not 0 to 60 seconds");
    settings.reset_delay = std::chrono::duration<double>(v);
  }
  // Without the option the struct's default of 500 stands.
  if (auto tmo = uri.option("read_tmo_ms")) {
    if (!parse_whole_number(*tmo, &settings.read_tmo_ms) ||
        settings.read_tmo_ms < pl::kMinReadTmoMs || settings.read_tmo_ms > pl::kMaxReadTmoMs)
      return Status::invalid(where, "read_tmo_ms=" + *tmo + " is not 1 to 3000");
  }
  *out = std::move(settings);
  return Status::ok();
}

// The device name is brought to one form, without its leading slash and in lower case, before it
// is judged: a path of /GPIB0 is stored as "gpib0".
Status parse_vxi11_settings(const InterfaceUri& uri, Vxi11Settings* out) {
  const std::string where = uri.context();
  if (!uri.has_authority || uri.host.empty())
    return Status::invalid(where, "vxi11 needs a host: vxi11://host/gpib0");
  Status s = check_option_names(uri, {});
  if (!s.is_ok()) return s;
  std::string name = uri.path;
  // Only one slash is taken off, so a path of //gpib0 still fails the name test below.
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  name = ascii_lower(name);
  // True for the prefix followed by one or more digits and nothing else: "gpib0" and "inst12"
  // pass, "gpib" fails for want of a digit, and "gpib0,5" fails at the comma.
  const auto numbered = [&name](std::string_view prefix) {
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
  };
  if (name.empty())
    return Status::invalid(where,
                           "no device after the host: vxi11://host/gpib0 for a gateway, "
                           "vxi11://host/inst0 for an instrument");
  const bool instrument = numbered("inst");
  // The message quotes the path as the user typed it, not the lower-case name.
  if (!instrument && !numbered("gpib"))
    return Status::invalid(where, "\"" + uri.path +
                                      "\" is neither a gateway's interface (gpib0) nor an "
                                      "instrument (inst0)");
  // A missing port passes and stays missing; no default is filled in, unlike for Prologix.
  if (uri.port && (*uri.port < 1 || *uri.port > 65535))
    return Status::invalid(where, "port " + std::to_string(*uri.port) + " is not 1 to 65535");
  *out = Vxi11Settings{uri.text, uri.host, uri.port, std::move(name), instrument};
  return Status::ok();
}

Status parse_serial_settings(const InterfaceUri& uri, SerialSettings* out) {
  const std::string where = uri.context();
  Status s = check_option_names(uri, {"baud", "flow", "eol"});
  if (!s.is_ok()) return s;
  if (uri.has_authority || uri.path.empty() || uri.path[0] != '/')
    return Status::invalid(where, "give the scope's serial device: serial:/dev/ttyUSB0");
  SerialSettings settings;
  settings.path = uri.path;
  settings.label = "serial:" + settings.path;
  if (auto baud = uri.option("baud")) {
    const std::span<const int> rates = kSerialBaudRates;
    // The table here is kSerialBaudRates, the scope's own, not the adapter's list used for
    // Prologix.
    if (!parse_whole_number(*baud, &settings.baud) ||
        std::find(rates.begin(), rates.end(), settings.baud) == rates.end())
      return Status::invalid(where, "baud=" + *baud +
                                        " is not a rate of the scope's port, from 1200 to 38400 "
                                        "(1200, 2400, 4800, 9600, 19200 or 38400)");
  }
  // The value must match exactly, in lower case: flow=RTSCTS is refused. Without the option the
  // struct's kNone stands.
  if (auto flow = uri.option("flow")) {
    if (*flow == "none")
      settings.flow = SerialFlow::kNone;
    else if (*flow == "xonxoff")
      settings.flow = SerialFlow::kXonXoff;
    else if (*flow == "rtscts")
      settings.flow = SerialFlow::kRtsCts;
    else
      return Status::invalid(where, "flow=" + *flow + " is not none, xonxoff or rtscts");
  }
  // Matched exactly like flow; an empty value is refused rather than taken as the default.
  if (auto eol = uri.option("eol")) {
    if (*eol == "lf")
      settings.eol = LineEnd::kLf;
    else if (*eol == "crlf")
      settings.eol = LineEnd::kCrLf;
    else if (*eol == "cr")
      settings.eol = LineEnd::kCr;
    else
      return Status::invalid(where, "eol=" + *eol + " is not lf, crlf or cr");
  }
  *out = std::move(settings);
  return Status::ok();
}

Status parse_sim_settings(const InterfaceUri& uri, SimSettings* out) {
  if (!uri.path.empty() || uri.has_authority)
    return Status::invalid(uri.context(),
                           "sim takes no path or host, only options: sim?pad=5&fault=timeout");
  SimSettings options;
  // Names and values of the options are left to the simulator's own parser, which fills a local
  // struct so that a failure halfway cannot reach *out.
  Status s = sim::parse_sim_options(uri.options, &options);
  if (!s.is_ok()) return s.within(uri.context());
  *out = std::move(options);
  return Status::ok();
}

}  // namespace harkopix::gpib
