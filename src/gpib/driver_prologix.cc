#include "gpib/driver_factory.h"

namespace harkopix::gpib {

Status make_prologix_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* /*driver*/) {
  return Status::unavailable("interface \"" + uri.text + "\"",
                             "the prologix back end is not built into this program yet");
}

}  // namespace harkopix::gpib
