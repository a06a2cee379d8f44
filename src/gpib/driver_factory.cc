#include "gpib/driver_factory.h"

namespace harkopix::gpib {

Status make_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* driver) {
  if (uri.scheme == "sim") return make_sim_driver(uri, driver);
  if (uri.scheme == "ni488") return make_ni488_driver(uri, driver);
  if (uri.scheme == "prologix") return make_prologix_driver(uri, driver);
  if (uri.scheme == "vxi11") return make_vxi11_driver(uri, driver);
  return Status::invalid(
      uri.context(), "unknown scheme \"" + uri.scheme + "\" (known: ni488, prologix, vxi11, sim)");
}

}  // namespace harkopix::gpib
