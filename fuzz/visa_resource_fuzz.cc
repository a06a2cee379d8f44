// The VISA resource parser on any text. A failed parse is kInvalid naming the resource and
// leaves the interface and the address untouched; a resource taken is an interface the back
// end's own settings parser takes (ni488, vxi11 to a gpibN or instN device on a host, or serial
// to a device's path), with
// an address from 1 to 30 where one is named, and always one for GPIB. Letter case changes
// nothing but the host's, and the resource written back in its plain form parses to the same.
// Where an interface is written, a text that is no VISA resource is parsed as a URI.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii_case.h"
#include "fuzz_check.h"
#include "gpib/backend_settings.h"
#include "gpib/visa_resource.h"

namespace harkopix::gpib {
namespace {

struct Taken {
  bool ok = false;
  std::string message;  // on failure
  InterfaceUri uri;
  std::optional<int> address;
};

InterfaceUri untouched_uri() {
  InterfaceUri u;
  u.text = "untouched";
  u.scheme = "untouched";
  return u;
}

Taken parse(std::string_view text) {
  Taken t;
  t.uri = untouched_uri();
  t.address = -7;
  const Status s = parse_visa_resource(text, &t.uri, &t.address);
  if (!s.is_ok()) {
    FUZZ_CHECK(s.code() == Status::Code::kInvalid);
    FUZZ_CHECK(t.uri == untouched_uri() && t.address == -7);
    FUZZ_CHECK(text.empty() ? s.context() == "interface"
                            : s.context() == "interface \"" + std::string(text) + "\"");
    t.message = s.message();
    return t;
  }
  t.ok = true;
  return t;
}

// The device the settings name and the address, which letter case must not change.
std::string device_of(const Taken& t) {
  Vxi11Settings v;
  if (t.uri.scheme == "vxi11" && parse_vxi11_settings(t.uri, &v).is_ok()) return v.device;
  return t.uri.scheme;
}

// What the back end takes from a VXI-11 resource, without the text it was written as (the
// same for every other scheme).
Vxi11Settings vxi11_of(const Taken& t) {
  Vxi11Settings v;
  if (t.uri.scheme == "vxi11" && parse_vxi11_settings(t.uri, &v).is_ok()) v.uri.clear();
  return v;
}

// The resource in its plain form: GPIB0::N::INSTR, TCPIP0::host::device[,N]::INSTR,
// ASRL/path::INSTR.
std::string plain_form(const Taken& t) {
  if (t.uri.scheme == "ni488") return "GPIB0::" + std::to_string(*t.address) + "::INSTR";
  if (t.uri.scheme == "serial") return "ASRL" + t.uri.path + "::INSTR";
  const bool v6 = t.uri.host.find(':') != std::string::npos;
  std::string s = "TCPIP0::" + (v6 ? "[" + t.uri.host + "]" : t.uri.host) + "::" + t.uri.path;
  if (t.address) s += "," + std::to_string(*t.address);
  return s + "::INSTR";
}

}  // namespace
}  // namespace harkopix::gpib

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace harkopix;
  using namespace harkopix::gpib;
  const std::string_view text = fuzz::as_text(data, size);

  const Taken t = parse(text);
  const Taken lower = parse(ascii_lower(std::string(text)));
  FUZZ_CHECK(lower.ok == t.ok);
  if (t.ok) {
    FUZZ_CHECK(is_visa_resource(text));
    FUZZ_CHECK(t.uri.text == text);
    FUZZ_CHECK(!t.address || (*t.address >= 1 && *t.address <= 30));
    if (t.uri.scheme == "ni488") {
      Ni488Settings n;
      FUZZ_CHECK(parse_ni488_settings(t.uri, &n).is_ok() && n.library.empty());
      FUZZ_CHECK(t.address.has_value());
    } else if (t.uri.scheme == "serial") {
      SerialSettings serial;
      FUZZ_CHECK(parse_serial_settings(t.uri, &serial).is_ok());
      FUZZ_CHECK(!t.address && serial.path == t.uri.path && serial.baud == 9600);
    } else {
      FUZZ_CHECK(t.uri.scheme == "vxi11");
      Vxi11Settings v;
      FUZZ_CHECK(parse_vxi11_settings(t.uri, &v).is_ok());
      FUZZ_CHECK(!v.port && !v.host.empty());
      FUZZ_CHECK(!v.instrument || !t.address);
    }
    FUZZ_CHECK(device_of(lower) == device_of(t) && lower.address == t.address);
    FUZZ_CHECK(ascii_iequals(lower.uri.host, t.uri.host));

    const Taken again = parse(plain_form(t));
    FUZZ_CHECK(again.ok);
    FUZZ_CHECK(again.uri.scheme == t.uri.scheme && vxi11_of(again) == vxi11_of(t) &&
               again.address == t.address && again.uri.path == t.uri.path);
  }

  // Where an interface is written: a VISA resource by its rules, anything else as a URI.
  InterfaceUri u = untouched_uri();
  std::optional<int> address = -7;
  const Status s = parse_interface(text, &u, &address);
  if (is_visa_resource(text)) {
    FUZZ_CHECK(s.is_ok() == t.ok && (t.ok || s.message() == t.message));
  } else {
    InterfaceUri direct;
    FUZZ_CHECK(s.is_ok() == parse_interface_uri(text, &direct).is_ok());
    if (s.is_ok()) FUZZ_CHECK(!address && u.text == text);
  }
  if (!s.is_ok()) FUZZ_CHECK(address == -7 && u == untouched_uri());
  return 0;
}
