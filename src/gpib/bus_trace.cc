/*
 * Turns calls on an instrument bus into lines of text and writes them to one file descriptor.
 * BusTrace holds the descriptor, the start of the clock and a flag that stops writing after a
 * failure; free functions make status words and raw bytes printable. TracingDriver notes the time,
 * calls the driver it wraps and then writes the line, so lines the inner driver writes meanwhile
 * come first. What find() and pad() learn about a descriptor labels its later lines. Reads made
 * between begin_file_read() and end_file_read() are shown as hex instead of quoted text.
 */
#include "gpib/bus_trace.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/log_file.h"
#include "base/write_all.h"
#include "gpib/bus_driver.h"
#include "gpib/ni488_codes.h"

namespace harkopix::gpib {
namespace {

using Clock = std::chrono::steady_clock;

// Pads on the left so that columns line up: width 12 leaves five digits before the point
// (99999.999999). A longer time is not cut but pushes the rest of the line right.
std::string seconds(Clock::duration d, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%*.6f", width, std::chrono::duration<double>(d).count());
  return text;
}

// The names of the time-out codes, by their numbers.
constexpr const char* kTimeoutNames[] = {"TNONE", "T10us", "T30us", "T100us", "T300us", "T1ms",
                                         "T3ms",  "T10ms", "T30ms", "T100ms", "T300ms", "T1s",
                                         "T3s",   "T10s",  "T30s",  "T100s",  "T300s",  "T1000s"};

// The code is the index into the table, so 13 gives "T10s". A number outside it, such as 18 or -1,
// is shown as "code 18" or "code -1" because the program may pass what it likes.
std::string timeout_name(int code) {
  if (code >= 0 && code < static_cast<int>(std::size(kTimeoutNames))) return kTimeoutNames[code];
  return "code " + std::to_string(code);
}

// A view, not a copy: the text must outlive the span. Unsigned bytes matter to quoted_bytes, whose
// range test would misjudge a negative char.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

BusTrace::BusTrace(int fd, FailureReport told)
    : fd_(fd), told_(std::move(told)), start_(Clock::now()) {}

BusTrace::~BusTrace() {
  if (fd_ >= 0) ::close(fd_);
}

// On failure *out is left as it was and `told` is not called; the caller has the returned Status.
// The report is wrapped here because write_line knows no file name.
Status BusTrace::open(const std::filesystem::path& path, FailureReport told,
                      std::unique_ptr<BusTrace>* out) {
  int fd = -1;
  Status s = create_log_file(path, "the trace file", &fd);
  if (!s.is_ok()) return s;
  // The failure names the file and says that the run is not harmed by it.
  auto report = [told = std::move(told), name = path.string()](const Status& failure) {
    // An empty function is allowed, and calling one would throw.
    if (told)
      told(Status::with_code(failure.code(), "writing the trace file " + name,
                             failure.detail() + "; the trace ends there, and the run goes on"));
  };
  *out = std::make_unique<BusTrace>(fd, std::move(report));
  return Status::ok();
}

Clock::duration BusTrace::elapsed() const { return Clock::now() - start_; }

void BusTrace::note(std::string_view text) {
  // The limit is the text's own length, so nothing is cut and no "+N" follows the closing quote;
  // dropping one character at each end then removes just the quotes.
  std::string shown = quoted_bytes(as_bytes(text), text.size());
  // The quotes are only for the bytes that are not text.
  write_line("# " + shown.substr(1, shown.size() - 2));
}

// The first column is when the call began, though the line is written after it returned. Times in
// the file can therefore step back: a detail line at 0.004455 may stand above the call that was
// made at 0.004400.
void BusTrace::call(Clock::duration made, Clock::duration took, std::string_view text) {
  write_line(seconds(made, 12) + " " + seconds(took, 10) + " " + std::string(text));
}

void BusTrace::detail(std::string_view from, std::string_view text) {
  const std::string shown = quoted_bytes(as_bytes(text), kTraceTextBytes);
  write_line(seconds(elapsed(), 12) + std::string(11, ' ') + "  " + std::string(from) + ": " +
             shown.substr(1, shown.size() - 2));
}

void BusTrace::write_line(const std::string& line) {
  if (failed_ || fd_ < 0) return;
  // One write for the whole line: a file that ends part-way holds whole lines before it.
  Status s = write_all(fd_, line + "\n", "writing the trace");
  if (s.is_ok()) return;
  // Set before the report runs, so a report that itself writes to the trace returns at once
  // instead of failing and reporting again.
  failed_ = true;
  if (told_) told_(s);
}

std::string ibsta_text(int ibsta) {
  static constexpr struct {
    int bit;
    const char* name;
  } kBits[] = {{ERR, "ERR"},   {TIMO, "TIMO"},   {END, "END"},     {SRQI, "SRQI"},
               {RQS, "RQS"},   {SPOLL, "SPOLL"}, {EVENT, "EVENT"}, {CMPL, "CMPL"},
               {LOK, "LOK"},   {REM, "REM"},     {CIC, "CIC"},     {ATN, "ATN"},
               {TACS, "TACS"}, {LACS, "LACS"},   {DTAS, "DTAS"},   {DCAS, "DCAS"}};
  char hex[16];
  // The mask keeps the 16 status bits, so a negative int with its sign extended still prints as
  // four hex digits.
  std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(ibsta) & 0xffffu);
  std::string names;
  // Names follow the order of the table, which runs from the highest bit down: 0xc100 gives "ERR
  // TIMO CMPL", and 0 gives an empty "<>".
  for (const auto& b : kBits)
    if (ibsta & b.bit) names += (names.empty() ? "" : " ") + std::string(b.name);
  return std::string(hex) + " <" + names + ">";
}

// `max` counts input bytes, not characters written, and one byte can become four characters. With
// 300 bytes and a max of 256 the result ends in "+44" after the closing quote.
std::string quoted_bytes(std::span<const std::uint8_t> bytes, std::size_t max) {
  std::string text = "\"";
  const std::size_t shown = std::min(bytes.size(), max);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::uint8_t b = bytes[i];
    switch (b) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        // The quote and the backslash were escaped above, so a bare quote can only end the text
        // and a backslash can only start an escape. DEL (0x7f) is not printable and goes to the
        // hex form.
        if (b >= 0x20 && b < 0x7f) {
          text += static_cast<char>(b);
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", b);
          text += hex;
        }
    }
  }
  text += '"';
  if (bytes.size() > shown) text += "+" + std::to_string(bytes.size() - shown);
  return text;
}

std::string hex_bytes(std::span<const std::uint8_t> bytes, std::size_t max) {
  std::string text;
  const std::size_t shown = std::min(bytes.size(), max);
  for (std::size_t i = 0; i < shown; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text += hex;
  }
  if (bytes.size() > shown) text += "...";
  return text;
}

std::string uri_for_trace(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  const std::size_t host = scheme_end + 3;
  // The user part can only stand before the first of these characters, so an '@' in a path or
  // query is not mistaken for its end.
  const std::size_t authority_end = uri.find_first_of("/?#", host);
  const std::string_view authority =
      uri.substr(host, authority_end == std::string_view::npos ? uri.npos : authority_end - host);
  // The last '@' ends the user part, so a password that holds an '@' itself is replaced whole. The
  // colon is then looked for only before it, which keeps a port's colon out.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(uri);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(uri);
  return std::string(uri.substr(0, host + colon + 1)) + "***" + std::string(uri.substr(host + at));
}

std::string result_text(const IbResult& result) {
  std::string text = " -> ibsta=" + ibsta_text(result.ibsta);
  // NI-488 gives iberr a meaning only when ERR is set, so a successful call does not show it.
  if (result.failed()) text += " iberr=" + iberr_name(result.iberr);
  return text + " ibcnt=" + std::to_string(result.ibcnt);
}

std::string cause_text(const IbResult& result) {
  if (!result.failed() || result.cause.is_ok()) return {};
  return " cause=" + quoted_bytes(as_bytes(result.cause.message()), kTraceTextBytes);
}

// Gives, for example: ibfind "DEV1" -> ud=1 ibsta=0x0100 <CMPL> ibcnt=0.
std::string find_line(std::string_view name, int ud, const IbResult& result) {
  std::string text = "ibfind " + quoted_bytes(as_bytes(name)) + " -> ud=" + std::to_string(ud);
  // result_text's own " -> " is not repeated.
  return text + result_text(result).substr(3) + cause_text(result);
}

// The trace is borrowed: it must not be null and must outlive this driver. The inner driver gets
// the same one, so that its detail lines land between the calls they belong to.
TracingDriver::TracingDriver(std::unique_ptr<Driver> inner, BusTrace* trace)
    : inner_(std::move(inner)), trace_(trace) {
  inner_->set_trace(trace_);
}

std::string TracingDriver::target(int ud, bool with_pad) const {
  std::string text = "ud=" + std::to_string(ud);
  const auto it = found_.find(ud);
  // A descriptor that find() did not give out through this object has no entry and is shown by its
  // number alone.
  if (it == found_.end()) return text;
  text += " " + quoted_bytes(as_bytes(it->second.name)).substr(1);
  text.pop_back();  // the name is one the program gave: no quotes needed
  if (with_pad && it->second.pad) text += " pad=" + std::to_string(*it->second.pad);
  return text;
}

template <typename Op>
IbResult TracingDriver::traced(const std::string& operation, Op op,
                               const std::function<std::string(const IbResult&)>& shown) {
  const Clock::duration made = trace_->elapsed();
  IbResult r = op();
  // Taken before any text is built, so the time spent on formatting and writing the line is not
  // charged to the call. `shown` also has to run after `op`, since it reads the buffer that `op`
  // fills.
  const Clock::duration took = trace_->elapsed() - made;
  trace_->call(made, took,
               operation + result_text(r) + (shown ? shown(r) : std::string()) + cause_text(r));
  return r;
}

int TracingDriver::find(std::string_view name, IbResult& result) {
  const Clock::duration made = trace_->elapsed();
  const int ud = inner_->find(name, result);
  trace_->call(made, trace_->elapsed() - made, find_line(name, ud, result));
  // Replaces any older entry, so a descriptor number given out again starts without the previous
  // address. Zero counts as found; a negative number is a failed find and leaves no entry.
  if (ud >= 0) found_[ud] = Found{std::string(name), std::nullopt};
  return ud;
}

IbResult TracingDriver::sic(int board) {
  return traced("ibsic " + target(board), [&] { return inner_->sic(board); });
}

IbResult TracingDriver::tmo(int ud, int code) {
  return traced("ibtmo " + target(ud) + " " + timeout_name(code),
                [&] { return inner_->tmo(ud, code); });
}

IbResult TracingDriver::clr(int ud) {
  return traced("ibclr " + target(ud), [&] { return inner_->clr(ud); });
}

IbResult TracingDriver::lock(int ud, std::chrono::milliseconds wait) {
  return traced("iblock " + target(ud) + " wait=" + std::to_string(wait.count()) + "ms",
                [&] { return inner_->lock(ud, wait); });
}

IbResult TracingDriver::unlock(int ud) {
  return traced("ibunlock " + target(ud), [&] { return inner_->unlock(ud); });
}

IbResult TracingDriver::pad(int ud, int address) {
  // The label leaves out the old address, which would stand confusingly beside the new one.
  IbResult r = traced("ibpad " + target(ud, false) + " " + std::to_string(address),
                      [&] { return inner_->pad(ud, address); });
  const auto it = found_.find(ud);
  // Only an accepted address is remembered; after a failed call later lines go on showing the
  // previous one.
  if (!r.failed() && it != found_.end()) it->second.pad = address;
  return r;
}

IbResult TracingDriver::wrt(int ud, std::span<const std::uint8_t> data) {
  return traced("ibwrt " + target(ud) + " " + quoted_bytes(data),
                [&] { return inner_->wrt(ud, data); });
}

// Serves both rd() and rd_expecting(). A bytes_left of 0 is still a value, so it is shown and goes
// to rd_expecting(); only nullopt means a plain rd().
IbResult TracingDriver::read(int ud, std::span<std::uint8_t> buffer,
                             std::optional<std::uint64_t> bytes_left) {
  std::string operation = (in_file_read_ ? "ibrdf " : "ibrd ") + target(ud);
  if (in_file_read_) operation += " read";
  operation += " max=" + std::to_string(buffer.size());
  if (bytes_left) operation += " expecting=" + std::to_string(*bytes_left);
  const bool binary = in_file_read_;
  return traced(
      operation,
      [&] {
        return bytes_left ? inner_->rd_expecting(ud, buffer, *bytes_left) : inner_->rd(ud, buffer);
      },
      [&](const IbResult& r) {
        // The sign is tested before the cast, as -1 would become a huge size. The count is also
        // held to the buffer, so the line cannot read past it. A failed read still shows the bytes
        // that came.
        const std::size_t got =
            r.ibcnt > 0 ? std::min(static_cast<std::size_t>(r.ibcnt), buffer.size()) : 0;
        if (got == 0) return std::string();
        const std::span<const std::uint8_t> bytes(buffer.data(), got);
        return binary ? " hex=" + hex_bytes(bytes) : " " + quoted_bytes(bytes);
      });
}

IbResult TracingDriver::rd(int ud, std::span<std::uint8_t> buffer) {
  return read(ud, buffer, std::nullopt);
}

IbResult TracingDriver::rd_expecting(int ud, std::span<std::uint8_t> buffer,
                                     std::uint64_t bytes_left) {
  return read(ud, buffer, bytes_left);
}

Status TracingDriver::listen_only() {
  const Clock::duration made = trace_->elapsed();
  Status s = inner_->listen_only();
  // The conversion is for the line only; the caller gets the Status unchanged.
  const IbResult r = result_from(s, 0, false);
  trace_->call(made, trace_->elapsed() - made, "listen_only" + result_text(r) + cause_text(r));
  return s;
}

IbResult TracingDriver::receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait,
                                std::optional<std::uint64_t> bytes_left) {
  // A listener asks again and again while the talker is quiet: only what came, or a failure,
  // makes a line.
  const Clock::duration made = trace_->elapsed();
  IbResult r = inner_->receive(buffer, wait, bytes_left);
  const std::size_t got =
      r.ibcnt > 0 ? std::min(static_cast<std::size_t>(r.ibcnt), buffer.size()) : 0;
  // A successful call that brought no bytes leaves no line, even if its status carries END.
  if (got == 0 && !r.failed()) return r;
  std::string operation = "receive max=" + std::to_string(buffer.size());
  if (bytes_left) operation += " expecting=" + std::to_string(*bytes_left);
  const std::string shown =
      got == 0 ? std::string()
               : " hex=" + hex_bytes(std::span<const std::uint8_t>(buffer.data(), got));
  trace_->call(made, trace_->elapsed() - made, operation + result_text(r) + shown + cause_text(r));
  return r;
}

Reach TracingDriver::reach() const { return inner_->reach(); }

bool TracingDriver::reads_end_with_the_message() const {
  return inner_->reads_end_with_the_message();
}

std::size_t TracingDriver::preferred_block_size() const { return inner_->preferred_block_size(); }

void TracingDriver::set_diagnostics(DiagnosticLines* lines) { inner_->set_diagnostics(lines); }

std::string TracingDriver::library_name() const { return inner_->library_name(); }

// Redirects the inner driver's own lines; this object goes on writing its calls to the trace it
// was built with.
void TracingDriver::set_trace(BusTrace* trace) { inner_->set_trace(trace); }

// The flag is not tied to a descriptor: until end_file_read(), reads on any of them are shown as
// file reads. One start time is kept, so these spans cannot nest.
void TracingDriver::begin_file_read(int /*ud*/) {
  in_file_read_ = true;
  file_read_made_ = trace_->elapsed();
}

// The duration runs from begin_file_read() and so includes whatever the caller did between the
// reads. The line carries the earlier start time although it follows the lines of those reads.
void TracingDriver::end_file_read(int ud, const IbResult& result) {
  in_file_read_ = false;
  trace_->call(file_read_made_, trace_->elapsed() - file_read_made_,
               "ibrdf " + target(ud) + result_text(result) + cause_text(result));
}

}  // namespace harkopix::gpib
