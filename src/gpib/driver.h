// Driver: one GPIB controller behind the NI-488 calls the program makes. A driver hands out
// its own descriptors from find(); each call returns what NI-488 would leave in ibsta, iberr
// and ibcnt, together with the cause of a failure in plain words. The read-to-file operation
// is not here: it is built once over rd() for every driver (see gpib.h).
// Drivers are used from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/diagnostic_lines.h"
#include "base/status.h"
#include "gpib/ni488_codes.h"

namespace harkopix::gpib {

class BusTrace;  // bus_trace.h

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

// The refusal of a board that cannot listen unaddressed: `what` ("a VXI-11 gateway") cannot,
// and which interfaces can.
inline Status cannot_listen(std::string_view what) {
  return Status::invalid("listening for hardcopies",
                         std::string(what) +
                             " cannot listen to a talker nobody addressed; listen over a "
                             "Prologix or AR488 adapter (prologix:) or the scope's RS-232 port "
                             "(serial:)");
}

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

  // Takes the lock of the device `ud` addresses, for this client alone until unlock(): the
  // gateway waits up to `wait` for another client's lock to go (0: not at all). ERR with ELCK
  // when another client still holds it then; any other failure says why. A back end without
  // locks takes none and succeeds.
  virtual IbResult lock(int ud, std::chrono::milliseconds wait) {
    (void)ud;
    (void)wait;
    return {CMPL, 0, 0, {}};
  }
  // Lets the lock of lock() go; succeeds where none is held.
  virtual IbResult unlock(int ud) {
    (void)ud;
    return {CMPL, 0, 0, {}};
  }

  // What the board reaches, as the back end's settings say; known before anything is opened.
  virtual Reach reach() const { return Reach::kBus; }

  // Listening: the board takes, unaddressed, whatever a talker sends on its own (a scope in
  // talk-only mode whose HARDCOPY button was pressed). listen_only() puts the board in that mode
  // from now on, or from its opening when called before the first find; it fails with kInvalid
  // saying why when the back end cannot listen so (the default), and opens nothing then.
  virtual Status listen_only() { return cannot_listen("this interface"); }
  // In listen-only mode: at most buffer.size() bytes of what the talker sends, as they come,
  // within `wait` (ok with none when nothing came). END when the adapter marked the end of a
  // message (EOI) right after the last byte returned, where it marks ends. `bytes_left`: where
  // the caller expects the talker's message to end, counted from the first byte this call
  // returns (a TIFF header tells it); no more bytes are returned then, and the adapter's mark
  // is looked for there only, since a data byte may equal it.
  virtual IbResult receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait,
                           std::optional<std::uint64_t> bytes_left) {
    (void)buffer;
    (void)wait;
    (void)bytes_left;
    IbResult r;
    r.ibsta = ERR;
    r.iberr = EARG;
    r.cause = cannot_listen("this interface");
    return r;
  }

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
  // Where a back end may write lines of its own into the bus trace (BusTrace::detail: the
  // adapter commands it sends, its RPC calls and their error codes), or nullptr. The tracing
  // driver gives it; the trace outlives the driver.
  virtual void set_trace(BusTrace* /*trace*/) {}
};

}  // namespace harkopix::gpib
