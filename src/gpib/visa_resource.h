// VISA resource strings, as lab software and instrument manuals write them, taken as the
// interface URIs of our back ends (driver_factory.h), with the GPIB address they name:
//
//   GPIB0::7::INSTR                  ni488                address 7
//   TCPIP0::host::gpib0,7::INSTR     vxi11://host/gpib0   address 7 (a LAN/GPIB gateway)
//   TCPIP::host::gpib0::INSTR        vxi11://host/gpib0   no address
//   TCPIP::host::inst0::INSTR        vxi11://host/inst0   no address (an instrument)
//   ASRL/dev/ttyUSB0::INSTR          serial:/dev/ttyUSB0  no address (the scope's RS-232 port)
//
// As in VISA, letter case does not matter, the board number of GPIB may be left out (GPIB::7),
// so may "::INSTR", and a TCPIP resource without a device name is inst0; an IPv6 host is
// written in brackets (TCPIP::[fe80::1]::inst0::INSTR). The board number of TCPIPn is taken
// and not used: the system's routing picks the network interface. Only board 0 of GPIB is
// taken, since the program opens board "GPIB0". A serial port is taken by its device's path
// (as pyvisa-py writes it on Linux), not by number (ASRL1). Every other form (USB, SOCKET,
// HiSLIP, secondary addresses, ...) is refused with a message that lists the forms taken.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "base/status.h"
#include "gpib/interface_uri.h"

namespace harkopix::gpib {

// True when `text` is written as a VISA resource rather than as a URI: its first ':' begins a
// "::", with something before it and no '?' there ("GPIB0::7", "USB0::...", "ASRL1::INSTR").
bool is_visa_resource(std::string_view text);

// Parses a VISA resource. On success *uri is the back end's interface (uri->text the resource
// as given, which messages name it by) and *address the GPIB primary address the resource
// names, 1 to 30, or none. Fails with kInvalid naming the resource and saying what is wrong
// and which forms are taken; on failure *uri and *address are left untouched.
Status parse_visa_resource(std::string_view text, InterfaceUri* uri, std::optional<int>* address);

// An interface as HARKOPIX_GPIB, the configuration file's `interface =` and the command line
// give it: a VISA resource (is_visa_resource) or an interface URI, for which *address is
// none. Failures as parse_visa_resource() and parse_interface_uri() give them.
Status parse_interface(std::string_view text, InterfaceUri* uri, std::optional<int>* address);

}  // namespace harkopix::gpib
