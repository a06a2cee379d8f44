/*
 * Picks a back end by a linear search of one constant table and hands the URI to the maker in the
 * matching row; the error for an unmatched scheme is built from the same table.
 */
#include "gpib/driver_factory.h"

#include <string>

namespace harkopix::gpib {
namespace {

// Schemes must be distinct and lower case: the match is exact and the first one wins.
constexpr Backend kBackends[] = {
    {"ni488", make_ni488_driver, "an NI-488 library (linux-gpib, NI-488.2)"},
    {"prologix", make_prologix_driver, "a Prologix or AR488 adapter on a serial device or TCP"},
    {"vxi11", make_vxi11_driver, "a VXI-11 LAN/GPIB gateway, or an instrument that speaks it"},
    {"serial", make_serial_driver, "the scope's own RS-232 port on a serial device"},
    {"sim", make_sim_driver, "the built-in simulated scope"},
};

// The schemes, in the table's order and separated by ", ", for the unknown-scheme message.
std::string known_schemes() {
  std::string text;
  for (const Backend& b : kBackends) {
    if (!text.empty()) text += ", ";
    text += b.scheme;
  }
  return text;
}

}  // namespace

// The span views static storage, so it stays valid after the call.
std::span<const Backend> backends() { return kBackends; }

Status make_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver) {
  // The maker's failure is returned as it is; no other row is tried.
  for (const Backend& b : kBackends)
    if (uri.scheme == b.scheme) return b.make(uri, driver);
  return Status::invalid(uri.context(),
                         "unknown scheme \"" + uri.scheme + "\" (known: " + known_schemes() + ")");
}

}  // namespace harkopix::gpib
