#include "gpib/driver_factory.h"

namespace harkopix::gpib {

Status make_vxi11_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* /*driver*/) {
  return Status::unavailable("interface \"" + uri.text + "\"",
                             "the vxi11 back end is not built into this program yet");
}

}  // namespace harkopix::gpib
