// The bus trace (--trace FILE), for bringing up real hardware: one line for each NI-488
// operation the program makes, written when the call returns, and lines of the back end's own:
//
//     0.004130   0.000210 ibwrt ud=1 DEV1 pad=7 "id?" -> ibsta=0x0100 <CMPL> ibcnt=3
//     0.004455             prologix: sent ++read eoi
//     0.004400   2.000000 ibrd ud=1 DEV1 pad=7 max=40 -> ibsta=0xc100 <ERR TIMO CMPL>
//                           iberr=EABO ibcnt=0 cause="reading from ...: ..." (one line)
//
// A call's line gives the seconds since the trace began when the call was made, the seconds it
// took, the operation and what it was given (the descriptor, the name it was found by, the
// primary address once ibpad set it), then after "->" what it returned: ibsta in hex and the
// names of its bits, iberr by name and the back end's own words when it failed, ibcnt, and the
// bytes. Text (a write, a read) is shown in double quotes with printable ASCII as it is and
// every other byte escaped (\r, \n, \t, \", \\, \xNN), so that no byte an instrument sends
// can reach the file raw; the reads of a read-to-file (ibrdf) show their first 32 bytes in hex,
// and the ibrdf line itself comes after its reads. A back end's line (detail()) has its time
// alone and comes before the line of the call it served.
//
// BusTrace owns the file; TracingDriver wraps any Driver and writes the lines (Gpib installs
// it, see Gpib::set_trace). Both are used from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "gpib/driver.h"

namespace harkopix::gpib {

// How many bytes of a read-to-file's read are shown in hex, and of a text at most.
inline constexpr std::size_t kTraceHexBytes = 32;
inline constexpr std::size_t kTraceTextBytes = 256;

class BusTrace {
 public:
  // Told once of the first write that fails (a full disk); the trace writes nothing after it,
  // and the run goes on.
  using FailureReport = std::function<void(const Status&)>;

  // Writes to `fd`, which it closes at the end. The clock starts now.
  BusTrace(int fd, FailureReport told);
  ~BusTrace();
  BusTrace(const BusTrace&) = delete;
  BusTrace& operator=(const BusTrace&) = delete;

  // Creates or empties the regular file `path` (create_log_file: a FIFO, a device or a
  // directory there is refused, kInvalid saying so); the clock starts then. A failure told
  // later names the file.
  static Status open(const std::filesystem::path& path, FailureReport told,
                     std::unique_ptr<BusTrace>* out);

  // The time since the trace began; a call's line gives the time it was made.
  std::chrono::steady_clock::duration elapsed() const;
  // A line without a time: "# " and `text` (shown safely).
  void note(std::string_view text);
  // A call's line: when it was made, how long it took, then `text` (already shown safely).
  void call(std::chrono::steady_clock::duration made, std::chrono::steady_clock::duration took,
            std::string_view text);
  // A back end's own line (a Prologix command sent, a VXI-11 call's error): the time, then
  // "  FROM: TEXT" indented, with `text` shown safely.
  void detail(std::string_view from, std::string_view text);

  // Whether a write failed (and the trace stopped there).
  bool failed() const { return failed_; }

 private:
  void write_line(const std::string& line);

  int fd_;
  FailureReport told_;
  std::chrono::steady_clock::time_point start_;
  bool failed_ = false;
};

// "0x2100 <END CMPL>": ibsta in hex and the names of its bits, highest first.
std::string ibsta_text(int ibsta);
// `bytes` in double quotes, printable ASCII as it is and every other byte escaped; at most
// `max` bytes of it, then "+N" for the bytes left out.
std::string quoted_bytes(std::span<const std::uint8_t> bytes, std::size_t max = kTraceTextBytes);
// The first `max` bytes of `bytes` in hex ("49492a00"), "..." after them when there are more.
std::string hex_bytes(std::span<const std::uint8_t> bytes, std::size_t max = kTraceHexBytes);
// An interface URI for the trace: a password in it ("user:secret@") replaced by "***".
std::string uri_for_trace(std::string_view uri);

class TracingDriver final : public Driver {
 public:
  TracingDriver(std::unique_ptr<Driver> inner, BusTrace* trace);

  // Every virtual of Driver, each forwarded to the inner driver: the ones that reach the bus
  // with a line in the trace, the others as they are. A virtual added to Driver gets its
  // forwarding here (tests/driver_forwarding_test.py fails until it has one).
  int find(std::string_view name, IbResult& result) override;
  IbResult sic(int board) override;
  IbResult tmo(int ud, int code) override;
  IbResult clr(int ud) override;
  IbResult pad(int ud, int address) override;
  IbResult wrt(int ud, std::span<const std::uint8_t> data) override;
  IbResult rd(int ud, std::span<std::uint8_t> buffer) override;
  IbResult rd_expecting(int ud, std::span<std::uint8_t> buffer, std::uint64_t bytes_left) override;
  IbResult lock(int ud, std::chrono::milliseconds wait) override;
  IbResult unlock(int ud) override;
  Status listen_only() override;
  IbResult receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait,
                   std::optional<std::uint64_t> bytes_left) override;
  Reach reach() const override;
  std::size_t preferred_block_size() const override;
  bool reads_end_with_the_message() const override;
  void set_diagnostics(DiagnosticLines* lines) override;
  std::string library_name() const override;
  void set_trace(BusTrace* trace) override;

  // A read-to-file operation (Gpib::ibrdf) begins: the reads until its end are shown as its
  // reads, in hex. end_file_read() writes its own line, begun when begin_file_read() was called.
  void begin_file_read(int ud);
  void end_file_read(int ud, const IbResult& result);

 private:
  struct Found {
    std::string name;
    std::optional<int> pad;
  };
  // "ud=1 DEV1 pad=7": the descriptor and what is known of it (the address but for ibpad's
  // own line, which gives the new one).
  std::string target(int ud, bool with_pad = true) const;
  // Calls `op`, then writes the line "OPERATION ARGUMENTS -> RESULT[ SHOWN]".
  template <typename Op>
  IbResult traced(const std::string& operation, Op op,
                  const std::function<std::string(const IbResult&)>& shown = {});
  IbResult read(int ud, std::span<std::uint8_t> buffer, std::optional<std::uint64_t> bytes_left);

  std::unique_ptr<Driver> inner_;
  BusTrace* trace_;
  std::map<int, Found> found_;
  bool in_file_read_ = false;
  std::chrono::steady_clock::duration file_read_made_{};
};

// The line of a find: also for one that failed before any driver was made (Gpib::ibfind).
std::string find_line(std::string_view name, int ud, const IbResult& result);
// " -> ibsta=... [iberr=...] ibcnt=N": what a call returned, without the bytes and cause.
std::string result_text(const IbResult& result);
// " cause=\"...\"" for a failed call, "" otherwise.
std::string cause_text(const IbResult& result);

}  // namespace harkopix::gpib
