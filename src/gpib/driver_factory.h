// The back ends, one row each in a table: the scheme of the interface URI that picks it, its
// maker, and one short line saying what it drives. make_driver() dispatches by the table and
// its unknown-scheme message names the schemes from it, so a back end is added in one place.
// Each maker parses the URI into its back end's settings (backend_settings.h), failing with
// kInvalid saying what is wrong, then constructs the driver; it does not yet reach the
// controller (that happens at the first find of "GPIB0"). The table is constant; all of this
// is thread-safe.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "gpib/driver.h"
#include "gpib/interface_uri.h"

namespace harkopix::gpib {

using DriverMaker = Status (*)(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);

struct Backend {
  std::string_view scheme;  // lower case, as InterfaceUri holds it
  DriverMaker make;
  std::string_view description;  // one short line, such as "the built-in simulated scope"
};

// Every back end, in the order messages and help texts list them.
std::span<const Backend> backends();

// The driver of the back end that uri.scheme names. An unknown scheme fails with kInvalid
// naming the known ones; *driver is set only on success.
Status make_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);

// One per back end, each in its own driver_*.cc.
Status make_sim_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);
Status make_ni488_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);
Status make_prologix_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);
Status make_vxi11_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);
Status make_serial_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);

}  // namespace harkopix::gpib
