#include "gpib/driver_factory.h"

namespace harkopix::gpib {

Status make_ni488_driver(const InterfaceUri& uri, std::unique_ptr<Driver>* /*driver*/) {
  return Status::unavailable("interface \"" + uri.text + "\"",
                             "the ni488 back end is not built into this program yet");
}

}  // namespace harkopix::gpib
