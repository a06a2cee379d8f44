// How a serial line is framed beyond 8N1: its flow control, and the line end an instrument on
// it ends each message with. Plain values, shared by the settings of a URI and the channel.
#pragma once

#include <string_view>

namespace harkopix::gpib {

enum class SerialFlow {
  kNone,
  // The far end is paused with XOFF when our input fills. Its own XON and XOFF are not obeyed,
  // since they would be taken out of the data: a binary hardcopy holds those byte values.
  kXonXoff,
  kRtsCts,  // hardware handshake on RTS and CTS
};

enum class LineEnd { kLf, kCrLf, kCr };

inline std::string_view line_end_bytes(LineEnd eol) {
  switch (eol) {
    case LineEnd::kCrLf:
      return "\r\n";
    case LineEnd::kCr:
      return "\r";
    case LineEnd::kLf:
      break;
  }
  return "\n";
}

}  // namespace harkopix::gpib
