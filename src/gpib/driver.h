// Driver: one GPIB controller behind the NI-488 calls the program makes. A driver hands out
// its own descriptors from find(); each call returns what NI-488 would leave in ibsta, iberr
// and ibcnt, together with the cause of a failure in plain words. The read-to-file operation
// is not here: it is built once over rd() for every driver (see gpib.h).
// Drivers are used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/diagnostic_lines.h"
#include "base/status.h"
#include "gpib/ni488_codes.h"

namespace harkopix::gpib {

// What one NI-488 call leaves behind. `cause` is ok exactly when ERR is not set in ibsta.
struct IbResult {
  int ibsta = 0;
  int iberr = 0;
  long ibcnt = 0;
  Status cause;

  bool failed() const { return (ibsta & ERR) != 0; }
};

// What a driver's board reaches: a bus of devices at primary addresses 1 to 30, or one
// instrument of its own (a VXI-11 instrument's inst0), which every address reaches.
enum class Reach { kBus, kOneInstrument };
// The address the program uses for one instrument of its own, where any would do.
inline constexpr int kOneInstrumentAddress = 1;

class Driver {
 public:
  virtual ~Driver() = default;

  // A descriptor for the board or device of that name, or -1 with the cause in `result`.
  virtual int find(std::string_view name, IbResult& result) = 0;
  virtual IbResult sic(int board) = 0;
  virtual IbResult tmo(int ud, int code) = 0;
  virtual IbResult clr(int ud) = 0;
  virtual IbResult pad(int ud, int address) = 0;
  // Sends the whole buffer as one message, EOI with its last byte.
  virtual IbResult wrt(int ud, std::span<const std::uint8_t> data) = 0;
  // Receives at most buffer.size() bytes; END in ibsta when the message ended with them.
  virtual IbResult rd(int ud, std::span<std::uint8_t> buffer) = 0;
  // rd() when the caller expects the message to end after `bytes_left` more bytes, counted from
  // the first byte this read returns (the read-to-file operation learns the size from the
  // message's own header). A driver that can tell the end of a message only by waiting
  // (Prologix) ends the read at once when just that many came and the message ended with them;
  // the hint may be wrong, which costs no more than that wait. The others ignore it.
  virtual IbResult rd_expecting(int ud, std::span<std::uint8_t> buffer, std::uint64_t bytes_left) {
    (void)bytes_left;
    return rd(ud, buffer);
  }

  // What the board reaches, as the back end's settings say; known before anything is opened.
  virtual Reach reach() const { return Reach::kBus; }

  // The block size the read-to-file operation asks rd() for.
  virtual std::size_t preferred_block_size() const { return std::size_t{64} * 1024; }
  // Whether a read returns as soon as the message ends, however much it asked for (VXI-11's
  // END): then the read-to-file operation asks for whole blocks from the first byte, without
  // first reading just enough to tell the size.
  virtual bool reads_end_with_the_message() const { return false; }

  // Where the lines that reach standard error can be read back (nullptr: nowhere, they go
  // where standard error goes). A driver over a library that writes its diagnostics there
  // words its causes from them; the others have no use for it. Outlives the driver.
  virtual void set_diagnostics(DiagnosticLines* /*lines*/) {}
  // The name under which the lines a driver's library writes are shown ("linux-gpib"), or ""
  // when the driver does not know its library by name.
  virtual std::string library_name() const { return {}; }
};

}  // namespace harkopix::gpib
