#include "gpib/ni488_codes.h"

#include <array>

namespace harkopix::gpib {

std::chrono::microseconds timeout_duration(int code) {
  using std::chrono::microseconds;
  static constexpr std::array<long long, 18> kMicros = {
      0,      10,     30,      100,     300,      1000,     3000,      10000,     30000,
      100000, 300000, 1000000, 3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};
  if (code == TNONE) return microseconds::max();
  if (code < 0 || code > T1000s) return microseconds::zero();
  return microseconds(kMicros[code]);
}

const char* iberr_name(int iberr) {
  switch (iberr) {
    case EDVR:
      return "EDVR";
    case ECIC:
      return "ECIC";
    case ENOL:
      return "ENOL";
    case EADR:
      return "EADR";
    case EARG:
      return "EARG";
    case ESAC:
      return "ESAC";
    case EABO:
      return "EABO";
    case ENEB:
      return "ENEB";
    case EDMA:
      return "EDMA";
    case EOIP:
      return "EOIP";
    case ECAP:
      return "ECAP";
    case EFSO:
      return "EFSO";
    case EBUS:
      return "EBUS";
    case ESTB:
      return "ESTB";
    case ESRQ:
      return "ESRQ";
    case ETAB:
      return "ETAB";
    default:
      return "E?";
  }
}

}  // namespace harkopix::gpib
