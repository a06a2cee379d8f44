// Gpib: the eight NI-488 operations the program makes, over whichever driver serves board
// "GPIB0". The driver is given made, or made at the first find by the source it is given
// (which resolves the configuration then, see cli/configuration.h), and kept for the whole
// run. Each operation returns its ibsta, iberr and ibcnt at once, with the cause of a failure
// in words; nothing is kept in global status variables. Used from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/byte_source.h"
#include "base/diagnostic_lines.h"
#include "gpib/bus_trace.h"
#include "gpib/driver.h"

namespace harkopix::gpib {

struct FindResult {
  int ud = -1;  // negative when not found
  IbResult result;
};

// Sees each block of a read-to-file operation as it arrives, with the bytes received so far.
using BlockObserver = std::function<void(std::span<const std::uint8_t> block, std::uint64_t total)>;

// What a message has told of its own length so far.
struct MessageLength {
  std::optional<std::uint64_t> size;  // the whole message's size, once the bytes tell it
  // While the size is not known: how many bytes from the start could tell more (0: no idea).
  std::uint64_t telling = 0;
};

// Judges the message of a read-to-file operation from what has come, which it may read back
// from the file at any offset: after each block, where a failure stops the reading (a message
// that goes on past what it said it would hold, data of the wrong kind), and once the device
// ended the message, where a failure keeps the file from being stored (empty, cut short).
class MessageJudge {
 public:
  virtual ~MessageJudge() = default;
  virtual Status on_block(const ByteSource& received) = 0;
  virtual Status at_end(const ByteSource& received) = 0;
  // What the blocks so far told of the message's length. The reading asks for no more than
  // could tell it while it is not known, and tells the driver where the message should end
  // once it is (Driver::rd_expecting). The default knows nothing.
  virtual MessageLength length() const { return {}; }
};

// Makes the driver at the first find: sets *driver, or fails saying why (shown as the cause of
// the failed find). Sets *origin to where the interface came from (InterfaceChoice::origin)
// once that is known, also when the driver could not be made.
using DriverSource = std::function<Status(std::unique_ptr<Driver>* driver, std::string* origin)>;

class Gpib {
 public:
  // Makes its driver with `source` at the first find; a failed one is tried again at the next.
  explicit Gpib(DriverSource source);
  // Uses the given driver (made from --interface, or a test's); `origin` says where its
  // interface came from, as InterfaceChoice::origin does.
  explicit Gpib(std::unique_ptr<Driver> driver, std::string origin = {});

  FindResult ibfind(std::string_view name);
  IbResult ibsic(int board);
  IbResult ibtmo(int ud, int code);
  IbResult ibclr(int ud);
  IbResult ibpad(int ud, int address);
  IbResult ibwrt(int ud, std::string_view message);
  // Reads into the buffer in place; bytes not received keep what they held.
  IbResult ibrd(int ud, std::span<std::uint8_t> buffer);
  // The device lock of a shared interface (Driver::lock, Driver::unlock): ERR with ELCK when
  // another client held it through `wait`; a back end without locks succeeds at once.
  IbResult iblock(int ud, std::chrono::milliseconds wait);
  IbResult ibunlock(int ud);
  // Receives one message into `file`: it appears, holding every byte, only when the device
  // ended the message, `judge` (when given) found it whole, and the file was written and
  // closed; on any failure the file of that name, if there was one, is left as it was and
  // nothing else remains. ibcnt counts the bytes received, also on failure; END in ibsta says
  // that the device ended its message (a reading stopped early, by the judge or a request to
  // stop, leaves the device still talking). The judge's length() shapes the reads: small ones
  // until the size is told, then reads that tell the driver where the message should end.
  // Only a regular file is replaced (a symbolic link is followed to it): anything else at the
  // name fails before a byte is read (AtomicFile::create_replacing).
  IbResult ibrdf(int ud, const std::filesystem::path& file, const BlockObserver& observer = {},
                 MessageJudge* judge = nullptr);
  // The same into `out`, which the caller created and commits (under a name of its choosing,
  // AtomicFile::commit_new) or reads back: on success it holds the whole message, still under
  // its temporary name; on failure it is discarded.
  IbResult ibrdf(int ud, AtomicFile& out, const BlockObserver& observer = {},
                 MessageJudge* judge = nullptr);

  // Listen-only mode (Driver::listen_only): kInvalid saying why when the interface cannot listen
  // so; may come before the first find, which then opens the board in that mode. Before the
  // driver is made (a driver source) it is asked of the driver as soon as it is made, and a
  // refusal then fails the find.
  Status listen_only();
  // What a talker sent in listen-only mode, once the board is found (Driver::receive).
  IbResult receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait,
                   std::optional<std::uint64_t> bytes_left);

  // Where the lines that reach standard error can be read back, for the driver to word its
  // causes from what its library said (Driver::set_diagnostics); nullptr for nowhere. Must
  // outlive this object.
  void set_diagnostics(DiagnosticLines* lines);
  // Writes every operation from now on into `trace` (bus_trace.h): the driver, made or to be
  // made, is wrapped in a TracingDriver, and each read-to-file operation gets its line after
  // its reads; a find that fails before a driver is made gets its line too. nullptr, or a
  // second call, changes nothing. Must outlive this object.
  void set_trace(BusTrace* trace);
  // The name the driver's library goes by ("linux-gpib"), or "" (Driver::library_name).
  std::string library_name() const;
  // What the board reaches (Driver::reach); a bus while no driver is made.
  Reach reach() const { return driver_ ? driver_->reach() : Reach::kBus; }
  // Where the interface came from (InterfaceChoice::origin: "--interface", "HARKOPIX_GPIB", a
  // configuration file and line, "default"), for the advice under a failed find; "" when that
  // is not known (before the first find, or the configuration could not be read).
  const std::string& interface_origin() const { return origin_; }

 private:
  // The message into `out`, uncommitted; the read-to-file operations' one loop.
  IbResult receive_message(int ud, AtomicFile& out, const BlockObserver& observer,
                           MessageJudge* judge);
  // One read of ibrdf into `block`, shaped by what the message told of its length.
  IbResult read_block(int ud, std::span<std::uint8_t> block, std::uint64_t received,
                      const MessageLength& length);
  // Wraps the driver in a TracingDriver when there is a trace and it is not wrapped yet.
  void trace_driver();

  DriverSource source_;
  std::unique_ptr<Driver> driver_;
  std::string origin_;
  DiagnosticLines* diagnostics_ = nullptr;
  BusTrace* trace_ = nullptr;
  TracingDriver* tracing_ = nullptr;  // the driver, when it is traced
  bool listening_ = false;            // listen_only() was asked for
};

}  // namespace harkopix::gpib
