// The back ends, picked by the scheme of the interface URI. Each maker checks the URI's path
// and options and fails with kInvalid saying what is wrong; it does not yet reach the
// controller (that happens at the first find of "GPIB0").
#pragma once

#include <memory>

#include "base/status.h"
#include "gpib/driver.h"
#include "gpib/interface_uri.h"

namespace harkopix::gpib {

Status make_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);

// One per back end, each in its own driver_*.cc.
Status make_sim_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);
Status make_ni488_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);
Status make_prologix_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);
Status make_vxi11_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver);

}  // namespace harkopix::gpib
