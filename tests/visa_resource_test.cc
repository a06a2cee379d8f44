// VISA resource strings: each form taken, as the interface its back end then reads and the
// address it names; each form refused, word for word; and which texts are VISA at all.
#include "gpib/visa_resource.h"

#include <gtest/gtest.h>

#include <string>

#include "gpib/backend_settings.h"

namespace harkopix::gpib {
namespace {

// "ni488 @7", "vxi11://gw/gpib0 @7", "vxi11://[::1]/inst0": the interface as the back end's
// own settings parser reads it, then the address.
std::string taken_as(const InterfaceUri& u, const std::optional<int>& address) {
  // A settings parser that refuses the URI gives its message in place of the interface, so a wrong
  // parse shows up in the comparison as text.
  std::string s;
  if (u.scheme == "ni488") {
    Ni488Settings settings;
    if (Status st = parse_ni488_settings(u, &settings); !st) return st.message();
    // The library follows with nothing between; it is empty for the GPIB0 resources in the tables,
    // which leaves plain "ni488".
    s = "ni488" + settings.library;
  } else if (u.scheme == "vxi11") {
    Vxi11Settings settings;
    if (Status st = parse_vxi11_settings(u, &settings); !st) return st.message();
    // The port is held apart from the host, so a colon in the host means an IPv6 address. Its
    // brackets are put back, or "::1" with port 4000 would read as "::1:4000".
    const bool v6 = settings.host.find(':') != std::string::npos;
    s = "vxi11://" + (v6 ? "[" + settings.host + "]" : settings.host) +
        (settings.port ? ":" + std::to_string(*settings.port) : "") + "/" + settings.device;
  } else if (u.scheme == "serial") {
    SerialSettings settings;
    if (Status st = parse_serial_settings(u, &settings); !st) return st.message();
    s = settings.label;
  } else {
    // Other schemes are told by name only, with no settings read.
    s = "scheme " + u.scheme;
  }
  // A resource with no address, such as TCPIP::gw::gpib0::INSTR, ends without " @", so the tables
  // can tell a missing address from a wrong one.
  if (address) s += " @" + std::to_string(*address);
  return s;
}

// The table fixes what may vary: keywords in upper or lower case, a board number or INSTR left
// out, a leading zero (07 is 7). GPIB1 comes out as gpib1, while the host GW and the path of a
// serial device keep their case; where no device name is given, inst0 is taken.
TEST(VisaResourceTest, FormsTaken) {
  const struct {
    std::string text;
    std::string taken;
  } cases[] = {
      {"GPIB0::7::INSTR", "ni488 @7"},
      {"GPIB::7", "ni488 @7"},
      {"gpib0::30::instr", "ni488 @30"},
      {"Gpib0::1::Instr", "ni488 @1"},
      {"GPIB0::07::INSTR", "ni488 @7"},
      {"TCPIP0::gw.lab::gpib0,7::INSTR", "vxi11://gw.lab/gpib0 @7"},
      {"TCPIP::10.0.0.5::gpib0,7::INSTR", "vxi11://10.0.0.5/gpib0 @7"},
      {"tcpip::GW::GPIB1,12", "vxi11://GW/gpib1 @12"},
      {"TCPIP::gw::gpib0::INSTR", "vxi11://gw/gpib0"},
      {"TCPIP::scope-3::inst0::INSTR", "vxi11://scope-3/inst0"},
      {"TCPIP::scope-3::INSTR", "vxi11://scope-3/inst0"},
      {"TCPIP::scope_3", "vxi11://scope_3/inst0"},
      {"TCPIP1::scope::INST2", "vxi11://scope/inst2"},
      {"TCPIP::[::1]::gpib0,5::INSTR", "vxi11://[::1]/gpib0 @5"},
      {"TCPIP0::[fe80::1%eth0]::inst0::INSTR", "vxi11://[fe80::1%eth0]/inst0"},
      {"TCPIP::[2001:DB8::10]", "vxi11://[2001:DB8::10]/inst0"},
      {"TCPIP::[::ffff:10.0.0.5]::INSTR", "vxi11://[::ffff:10.0.0.5]/inst0"},
      {"ASRL/dev/ttyUSB0::INSTR", "serial:/dev/ttyUSB0"},
      {"asrl/dev/ttyS0::instr", "serial:/dev/ttyS0"},
      {"ASRL/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X4-if00-port0::INSTR",
       "serial:/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X4-if00-port0"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(is_visa_resource(c.text)) << c.text;
    InterfaceUri u;
    // 99 lies outside the addresses 1 to 30, so a form without an address has to clear it, or the
    // result would end in " @99".
    std::optional<int> address = 99;
    Status s = parse_visa_resource(c.text, &u, &address);
    ASSERT_TRUE(s.is_ok()) << c.text << ": " << s.message();
    EXPECT_EQ(taken_as(u, address), c.taken) << c.text;
    // Messages about the interface name it as the user wrote it.
    EXPECT_EQ(u.context(), "interface \"" + c.text + "\"");
  }
}

TEST(VisaResourceTest, FormsRefused) {
  using namespace std::string_literals;
  // The ending of the messages that refuse a resource type or class, and of those about a surplus
  // part after the address or device. Messages about a bad address or host go without it.
  const std::string taken =
      "the forms taken are GPIB0::N::INSTR (an NI-488 library), TCPIP::host::gpib0,N::INSTR (a "
      "VXI-11 gateway), TCPIP::host::inst0::INSTR (a VXI-11 instrument) and "
      "ASRL/dev/ttyS0::INSTR (the scope's RS-232 port), N the address 1 to 30";
  const struct {
    // The text with a NUL in it needs the s suffix: made from a plain literal, the string would
    // end at the NUL and the character under test would be lost.
    std::string text;
    // Positions count from 1. In GPIB0::7::INSTR::INSTR the board takes 1 to 5, the first "::" 6
    // and 7, the address 8 and the next "::" 9 and 10, so the surplus part is reported at
    // character 11.
    std::string message;  // after `interface "TEXT": `
  } cases[] = {
      {"USB0::0x0699::0x0401::C010::INSTR", "\"USB0\" resources are not taken; " + taken},
      {"ASRL1::INSTR",
       "a serial port is named by its device, not its number: ASRL/dev/ttyS0::INSTR, "
       "ASRL/dev/ttyUSB0::INSTR"},
      {"ASRL::INSTR",
       "a serial port is named by its device, not its number: ASRL/dev/ttyS0::INSTR, "
       "ASRL/dev/ttyUSB0::INSTR"},
      {"ASRLCOM1::INSTR", "\"ASRLCOM1\" resources are not taken; " + taken},
      {"ASRL/dev/tty*x::INSTR",
       "the device \"/dev/tty*x\" holds a character a device path is not written with; give it "
       "as an interface URI: serial:/dev/ttyUSB0"},
      {"ASRL/dev/ttyS0::7::INSTR",
       "at character 17: nothing more is taken after the device; " + taken},
      {"GPIB-VXI0::9::INSTR", "\"GPIB-VXI0\" resources are not taken; " + taken},
      {"TCPIPX::gw::INSTR", "\"TCPIPX\" resources are not taken; " + taken},
      {"TCPIP0::1.2.3.4::5025::SOCKET",
       "the resource class SOCKET is not taken (only INSTR); " + taken},
      {"GPIB0::INTFC", "the resource class INTFC is not taken (only INSTR); " + taken},
      {"USB::0x1::0x2::S::RAW", "\"USB\" resources are not taken; " + taken},
      {"GPIB1::7::INSTR",
       "only board 0 is taken (GPIB0::N::INSTR): the program opens board \"GPIB0\", which the "
       "NI-488 driver's configuration maps to a board (linux-gpib: /etc/gpib.conf)"},
      {"GPIB0::INSTR", "no address; write GPIB0::N::INSTR, N the scope's address 1 to 30"},
      {"GPIB0::0::INSTR", "the address \"0\" is not a number from 1 to 30"},
      {"GPIB0::31::INSTR", "the address \"31\" is not a number from 1 to 30"},
      {"GPIB0::x::INSTR", "the address \"x\" is not a number from 1 to 30"},
      {"GPIB0::-1", "the address \"-1\" is not a number from 1 to 30"},
      {"GPIB0::7::96::INSTR",
       "secondary addresses are not taken: the scope answers at its primary address "
       "(GPIB0::7::INSTR)"},
      {"GPIB0::7::INSTR::INSTR",
       "at character 11: nothing more is taken after the address; " + taken},
      {"GPIB0::::INSTR", "at character 8: nothing stands between two \"::\""},
      {"GPIB0::7::", "at character 11: nothing follows the last \"::\""},
      {"GPIB0::7 ::INSTR", "at character 9: a VISA resource has no spaces"},
      {"GPIB0::7\x1b::INSTR",
       "at character 9: the control character 0x1B cannot stand in a VISA resource"},
      {"GPIB0::7\0::INSTR"s,
       "at character 9: the control character 0x00 cannot stand in a VISA resource"},
      {"TCPIP::INSTR", "no host; write TCPIP::host::inst0::INSTR or TCPIP::host::gpib0,N::INSTR"},
      {"TCPIP::fe80::1::inst0::INSTR",
       "an IPv6 address is written in brackets, as in TCPIP::[fe80::1]::inst0::INSTR"},
      {"TCPIP::[fe80::1::inst0", "at character 8: '[' without ']'"},
      {"TCPIP::[::1]x::inst0", "at character 13: expected \"::\" after ']'"},
      {"TCPIP::[gw]::inst0", "the host [gw] is not an IPv6 address"},
      {"TCPIP::[]::inst0", "the host [] is not an IPv6 address"},
      {"TCPIP::[fe80::1%]::inst0", "the host [fe80::1%] is not an IPv6 address"},
      {"TCPIP::[fe80::1%e/0]::inst0", "the host [fe80::1%e/0] is not an IPv6 address"},
      {"TCPIP::gw/x::inst0", "the host \"gw/x\" is not a host name or an IP address"},
      {"TCPIP::gw:1024::inst0", "the host \"gw:1024\" is not a host name or an IP address"},
      {"TCPIP::gw::hislip0::INSTR",
       "HiSLIP (\"hislip0\") is not taken: HARKOPIX speaks VXI-11 (inst0, gpib0,N)"},
      {"TCPIP::gw::gpib0,31::INSTR", "the address \"31\" is not a number from 1 to 30"},
      {"TCPIP::gw::gpib0,::INSTR", "the address \"\" is not a number from 1 to 30"},
      {"TCPIP::gw::gpib0,7,0::INSTR",
       "secondary addresses are not taken: the scope answers at its primary address (gpib0,7)"},
      {"TCPIP::gw::inst0,7::INSTR", "an instrument's device name takes no address: \"inst0,7\""},
      {"TCPIP::gw::COM1::INSTR",
       "\"COM1\" is neither a VXI-11 instrument (inst0) nor a gateway's GPIB device (gpib0,N)"},
      {"TCPIP::gw::gpib::INSTR",
       "\"gpib\" is neither a VXI-11 instrument (inst0) nor a gateway's GPIB device (gpib0,N)"},
      {"TCPIP::gw::gpib0,7::x::INSTR",
       "at character 21: nothing more is taken after the device name; " + taken},
  };
  for (const auto& c : cases) {
    // Even a refused text has to be known as VISA, or parse_interface() would read it as a URI and
    // answer with a message about URIs.
    ASSERT_TRUE(is_visa_resource(c.text)) << c.text;
    InterfaceUri u;
    // This text and the 99 below are marks: the checks at the end of the loop show that a refusal
    // leaves both outputs as the caller had them.
    u.text = "untouched";
    std::optional<int> address = 99;
    Status s = parse_visa_resource(c.text, &u, &address);
    // One status code covers the whole table; only the message tells the cases apart.
    EXPECT_EQ(s.code(), Status::Code::kInvalid) << c.text;
    // The resource is quoted as given, control characters included, so the expected message is
    // built from the same string.
    EXPECT_EQ(s.message(), "interface \"" + c.text + "\": " + c.message);
    EXPECT_EQ(u.text, "untouched") << c.text;
    EXPECT_EQ(address, 99) << c.text;
  }
}

// Where an interface is written, a VISA resource is told from a URI by its "::" before any
// single ':' or '?'; either is parsed by its own rules, and a URI names no address.
TEST(VisaResourceTest, InterfaceTextIsAResourceOrAUri) {
  const struct {
    std::string text;
    bool visa;
    std::string taken;  // as taken_as() writes it, or the message
  } cases[] = {
      {"GPIB0::7::INSTR", true, "ni488 @7"},
      {"TCPIP::gw::gpib0,4::INSTR", true, "vxi11://gw/gpib0 @4"},
      {"ASRL1::INSTR", true,
       "interface \"ASRL1::INSTR\": a serial port is named by its device, not its number: "
       "ASRL/dev/ttyS0::INSTR, ASRL/dev/ttyUSB0::INSTR"},
      {"vxi11://[::1]:4000/gpib0", false, "vxi11://[::1]:4000/gpib0"},
      {"ni488:/opt/lib/libgpib.so.0", false, "ni488/opt/lib/libgpib.so.0"},
      {"sim?id=ID%20TEK::X", false, "scheme sim"},
      {"::7", false,
       "interface \"::7\": at character 1: a URI starts with its scheme, such as sim or "
       "prologix"},
      {"", false, "interface: the interface URI is empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_visa_resource(c.text), c.visa) << c.text;
    InterfaceUri u;
    // A URI that is taken must clear the 99, or it would show as an address; a text that is
    // refused must leave it, which is checked below.
    std::optional<int> address = 99;
    Status s = parse_interface(c.text, &u, &address);
    // One column serves both outcomes: u is looked at only when the parse succeeded, the message
    // only when it did not.
    EXPECT_EQ(s.is_ok() ? taken_as(u, address) : s.message(), c.taken) << c.text;
    if (!s.is_ok()) {
      EXPECT_EQ(address, 99) << c.text;
    }
  }
  // Empty text counts as a URI in the table above, so the VISA parser is called directly here to
  // get its own message. With no text to quote, that message starts with plain "interface:".
  InterfaceUri u;
  std::optional<int> address;
  EXPECT_EQ(parse_visa_resource("", &u, &address).message(),
            "interface: the VISA resource is empty");
}

}  // namespace
}  // namespace harkopix::gpib
