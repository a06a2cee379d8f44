// A small NI-488 compatible C library for the tests: the functions that the ni488 back end
// looks up, serving the simulated scope on a bus of its own. The tests load it with dlopen
// exactly as the program loads linux-gpib's libgpib.so.0.
//
// Its configuration, read at each ibfind, takes the place of /etc/gpib.conf:
//   FAKE_NI488_BOARD   the board's name, default "GPIB0"
//   FAKE_NI488_DEVICE  the device's name, default "DEV1", configured at primary address 1
//   FAKE_NI488_SIM     the scope's options as in a sim interface URI: "pad=5&fault=noreply"
//   FAKE_NI488_WRITE_LIMIT  the most bytes one ibwrt moves; a longer write sends that many and
//                      ends at once with a time-out, as if the listener had held off (unset:
//                      no limit)
//   FAKE_NI488_EMPTY_READS  set: a read with nothing to come returns at once, with no bytes,
//                      no END and no error, as a misbehaving driver might
//   FAKE_NI488_TRACE   a file to which each time-out setting (ibtmo, ibconfig IbcTMO) adds a
//                      line "ibtmo CODE"
//   FAKE_NI488_LOG     a file to which each event on the bus adds a line, flushed at once, in
//                      the form harkopix-scope's --log writes: "ifc", "clear PAD", "write PAD
//                      TEXT" (the message's first 60 bytes, those outside printable ASCII as
//                      \xhh) and "read PAD", PAD the primary address the event went to
//   FAKE_NI488_STDERR  a line that every ib* call writes to standard error before it does
//                      anything else, "{call}" in it replaced by the function's name
//                      ("libgpib: chatter from {call}"); FAKE_NI488_STDERR_REPEAT=N writes
//                      it N times a call
//   FAKE_NI488_FAULT   what the configuration says is wrong with the board, for every find,
//                      with linux-gpib's own lines on standard error: "no-config" (no
//                      configuration file; ibcnt left as it was), "no-device-file" (no
//                      /dev/gpib0: ENOENT in ibcnt), "denied" (no permission on /dev/gpib0:
//                      EACCES in ibcnt)
// Names are matched case-sensitively, as linux-gpib does. Each find of the board puts a fresh
// scope on the bus. The status words follow NI-488: CMPL and CIC on every call, END when a
// read ends with the message, ERR with iberr on failure, TIMO and EABO on a time-out. As in a
// real library, ibrd blocks until the message ends, the buffer is full or the descriptor's
// time-out passes, whatever the scope does: one with nothing to send (nothing asked, the
// timeout and silent faults) makes it sit out the whole time-out, and no signal ends that
// wait. Tests keep such waits short with short time-outs.
//
// Built twice: with linux-gpib's names (and gpib_error_string, by which a library is known
// as linux-gpib's), and with FAKE_NI488_NI_NAMES with only the names that NI's newer library
// may export (ibfindA, ibconfig for the time-out and address, ThreadIbcntl, size_t counts).
// Single-threaded use only, like the program.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "gpib/bus.h"
#include "gpib/interface_uri.h"
#include "gpib/ni488_codes.h"
#include "sim/in_process_read.h"
#include "sim/sim_scope.h"

namespace {

namespace gpib = harkopix::gpib;
using harkopix::sim::SimScope;

#ifdef FAKE_NI488_NI_NAMES
using Count = std::size_t;
#else
using Count = long;
#endif

constexpr int kBoardUd = 0;
constexpr int kFirstDeviceUd = 16;
constexpr int kDevicePad = 1;
constexpr int kOk = gpib::CMPL | gpib::CIC;

// In static TLS (the room glibc keeps for libraries loaded later): the sanitizer runtime of
// GCC 12 takes a dynamic TLS block that malloc placed 16 bytes past a page boundary for one
// with a glibc header in front, and LeakSanitizer then crashes at exit scanning a range it
// made up from the bytes before it.
[[gnu::tls_model("initial-exec")]] thread_local int t_ibsta = 0;
[[gnu::tls_model("initial-exec")]] thread_local int t_iberr = 0;
[[gnu::tls_model("initial-exec")]] thread_local long t_ibcnt = 0;

struct Descriptor {
  bool board = false;
  int pad = kDevicePad;
  int timeout_code = gpib::T10s;
};

struct Bus {
  std::unique_ptr<SimScope> scope;
  std::map<int, Descriptor> descriptors;
  int next_ud = kFirstDeviceUd;
  std::string unfinished;  // the part of a message that a limited write has moved so far
};

Bus& bus() {
  static Bus b;
  return b;
}

int done(int ibsta, long ibcnt) {
  t_ibsta = ibsta;
  t_ibcnt = ibcnt;
  return ibsta;
}

int fail(int iberr, long ibcnt = 0, int more = 0) {
  t_iberr = iberr;
  return done(kOk | gpib::ERR | more, ibcnt);
}

// As linux-gpib: an unknown descriptor is EDVR with the system error in ibcnt.
int bad_descriptor() { return fail(gpib::EDVR, EINVAL); }

int timed_out(long count) { return fail(gpib::EABO, count, gpib::TIMO); }

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// What linux-gpib writes to standard error: lines of text through stdio, unbuffered.
void say(const char* call) {
  const char* text = std::getenv("FAKE_NI488_STDERR");
  if (!text) return;
  std::string line = text;
  constexpr std::string_view kCall = "{call}";
  for (std::size_t at = line.find(kCall); at != std::string::npos; at = line.find(kCall, at))
    line.replace(at, kCall.size(), call);
  if (line.empty() || line.back() != '\n') line += '\n';
  const long repeat = std::strtol(env("FAKE_NI488_STDERR_REPEAT", "1").c_str(), nullptr, 10);
  for (long i = 0; i < repeat; ++i) std::fputs(line.c_str(), stderr);
}

// One line of the bus log (FAKE_NI488_LOG), appended and flushed.
void log_event(const std::string& event) {
  const char* path = std::getenv("FAKE_NI488_LOG");
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", event.c_str());
    std::fclose(f);
  }
}

std::string log_text(const char* data, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < std::min<std::size_t>(count, 60); ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b >= 0x20 && b < 0x7F) {
      text += static_cast<char>(b);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      text += hex;
    }
  }
  return text;
}

// The faults of FAKE_NI488_FAULT, as linux-gpib meets and reports them; false for none.
bool configured_fault() {
  const std::string fault = env("FAKE_NI488_FAULT", "");
  if (fault.empty()) return false;
  if (fault == "no-config") {
    std::fputs("failed to open configuration file\n", stderr);
    t_iberr = gpib::EDVR;
    t_ibsta = gpib::ERR;
    return true;
  }
  std::fputs("libgpib: ibBoardOpen failed to open device file /dev/gpib0\n", stderr);
  std::fputs("libgpib: ibfind failed to get descriptor\n", stderr);
  fail(gpib::EDVR, fault == "denied" ? EACCES : ENOENT);
  return true;
}

// FAKE_NI488_SIM as a sim URI's options; a malformed one is reported and the find fails.
bool make_scope() {
  gpib::InterfaceUri uri;
  harkopix::sim::SimOptions options;
  harkopix::Status s = gpib::parse_interface_uri("sim?" + env("FAKE_NI488_SIM", ""), &uri);
  if (s.is_ok()) s = harkopix::sim::parse_sim_options(uri.options, &options);
  if (!s.is_ok()) {
    std::fprintf(stderr, "fake_ni488: FAKE_NI488_SIM: %s\n", s.message().c_str());
    return false;
  }
  bus().scope = std::make_unique<SimScope>(std::move(options));
  return true;
}

Descriptor* descriptor(int ud) {
  auto it = bus().descriptors.find(ud);
  return it == bus().descriptors.end() ? nullptr : &it->second;
}

Descriptor* device(int ud) {
  Descriptor* d = descriptor(ud);
  return d && !d->board ? d : nullptr;
}

int find(const char* call, const char* name) {
  say(call);
  if (configured_fault()) return -1;
  const std::string n = name ? name : "";
  const bool board = n == env("FAKE_NI488_BOARD", "GPIB0");
  if (!board && n != env("FAKE_NI488_DEVICE", "DEV1")) {
    fail(gpib::EDVR);
    return -1;
  }
  if ((board || !bus().scope) && !make_scope()) {
    fail(gpib::EDVR);
    return -1;
  }
  t_iberr = 0;
  done(kOk, 0);
  if (board) {
    bus().descriptors[kBoardUd] = Descriptor{true, 0, gpib::T10s};
    return kBoardUd;
  }
  const int ud = bus().next_ud++;
  bus().descriptors[ud] = Descriptor{};
  return ud;
}

int set_timeout(const char* call, int ud, int code) {
  say(call);
  if (const char* trace = std::getenv("FAKE_NI488_TRACE")) {
    if (std::FILE* f = std::fopen(trace, "a")) {
      std::fprintf(f, "ibtmo %d\n", code);
      std::fclose(f);
    }
  }
  Descriptor* d = descriptor(ud);
  if (!d) return bad_descriptor();
  if (code < gpib::TNONE || code > gpib::T1000s) return fail(gpib::EARG);
  d->timeout_code = code;
  return done(kOk, 0);
}

int set_pad(const char* call, int ud, int address) {
  say(call);
  Descriptor* d = descriptor(ud);
  if (!d) return bad_descriptor();
  if (address < 0 || address > 30) return fail(gpib::EARG);
  d->pad = address;
  return done(kOk, 0);
}

// Sits out the rest of a time-out, as a library does while no byte comes from the bus.
void wait_until(harkopix::sim::SimScope::Clock::time_point deadline) {
  using Clock = harkopix::sim::SimScope::Clock;
  while (Clock::now() < deadline)
    std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::seconds(1)));
}

// Blocks until `count` bytes came, the message ended or the time-out passed, as ibrd does.
int read_device(int ud, void* buffer, long count) {
  say("ibrd");
  Descriptor* d = device(ud);
  if (!d) return bad_descriptor();
  log_event("read " + std::to_string(d->pad));
  if (count < 0) return fail(gpib::EARG);
  SimScope& scope = *bus().scope;
  const auto deadline = gpib::deadline_after(gpib::timeout_duration(d->timeout_code));
  if (!scope.listens_at(d->pad)) {
    wait_until(deadline);
    return timed_out(0);
  }
  std::span<std::uint8_t> out(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count));
  // ibrd blocks for the whole count, so nothing is handed over early.
  const harkopix::sim::InProcessRead r =
      harkopix::sim::read_in_process(scope, out, deadline, /*hand_over_partial=*/false);
  const long got = static_cast<long>(r.count);
  switch (r.stop) {
    case harkopix::sim::InProcessRead::Stop::kEnd:
      return done(kOk | gpib::END, got);
    case harkopix::sim::InProcessRead::Stop::kFull:
    case harkopix::sim::InProcessRead::Stop::kPartial:
      return done(kOk, got);
    default:
      if (got == 0 && std::getenv("FAKE_NI488_EMPTY_READS")) return done(kOk, 0);
      // Nothing more comes before the time-out (or ever): the library waits it out.
      wait_until(deadline);
      return timed_out(got);
  }
}

// A message through a listener that may take only so much per call (FAKE_NI488_WRITE_LIMIT).
int write_device(const char* data, std::size_t count) {
  const std::string limit_text = env("FAKE_NI488_WRITE_LIMIT", "");
  const std::size_t limit =
      limit_text.empty() ? count : static_cast<std::size_t>(std::stoul(limit_text));
  if (count > limit) {
    bus().unfinished.append(data, limit);
    return timed_out(static_cast<long>(limit));
  }
  bus().unfinished.append(data, count);
  bus().scope->receive(bus().unfinished);
  bus().unfinished.clear();
  return done(kOk, static_cast<long>(count));
}

}  // namespace

extern "C" {

#ifdef FAKE_NI488_NI_NAMES
int ibfindA(const char* name) { return find("ibfindA", name); }
#else
int ibfind(const char* name) { return find("ibfind", name); }
int ibtmo(int ud, int code) { return set_timeout("ibtmo", ud, code); }
int ibpad(int ud, int address) { return set_pad("ibpad", ud, address); }

int ThreadIbcnt() { return static_cast<int>(t_ibcnt); }

const char* gpib_error_string(int iberr) {
  const gpib::IberrRow* row = gpib::iberr_row(iberr);
  return row ? row->words : "unknown error";
}
#endif

int ibconfig(int ud, int option, int value) {
  switch (option) {
    case 0x1:  // IbcPAD
      return set_pad("ibconfig", ud, value);
    case 0x3:  // IbcTMO
      return set_timeout("ibconfig", ud, value);
    default:
      say("ibconfig");
      return descriptor(ud) ? fail(gpib::EARG) : bad_descriptor();
  }
}

int ibsic(int ud) {
  say("ibsic");
  Descriptor* d = descriptor(ud);
  if (!d) return bad_descriptor();
  if (!d->board) return fail(gpib::EARG);
  log_event("ifc");
  bus().unfinished.clear();
  bus().scope->device_clear();
  return done(kOk, 0);
}

int ibclr(int ud) {
  say("ibclr");
  Descriptor* d = device(ud);
  if (!d) return bad_descriptor();
  log_event("clear " + std::to_string(d->pad));
  if (!bus().scope->listens_at(d->pad)) return fail(gpib::ENOL);
  bus().unfinished.clear();
  bus().scope->device_clear();
  return done(kOk, 0);
}

int ibwrt(int ud, const void* buffer, Count count) {
  say("ibwrt");
  Descriptor* d = device(ud);
  if (!d) return bad_descriptor();
  log_event("write " + std::to_string(d->pad) + " " +
            log_text(static_cast<const char*>(buffer), static_cast<std::size_t>(count)));
  if (!bus().scope->listens_at(d->pad)) return fail(gpib::ENOL);
  return write_device(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
}

int ibrd(int ud, void* buffer, Count count) {
  return read_device(ud, buffer, static_cast<long>(count));
}

int ThreadIbsta() { return t_ibsta; }
int ThreadIberr() { return t_iberr; }
long ThreadIbcntl() { return t_ibcnt; }

}  // extern "C"
