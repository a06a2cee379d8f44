// harkopix-scope: the simulated 11801-class scope as a server, for demonstrations and tests.
// It prints one line per server it started ("vxi11 127.0.0.1:40123", "prologix-pty
// /dev/pts/7", ...), then serves until SIGINT or SIGTERM. All its servers reach one bus with
// one scope per primary address, which lives as long as the process. The front panel's
// HARDCOPY button is pressed at the times press= gives and at each SIGUSR1.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "base/write_signals.h"
#include "gpib/interface_uri.h"
#include "scope_servers/scope_server.h"

namespace {

using harkopix::Status;
namespace servers = harkopix::servers;
namespace sim = harkopix::sim;

// Shown by --help alone, so the numbers here are copies: the ports 111 and 1234 and the 1024-byte
// minimum are enforced in the argument loop of main() and must be changed in both places.
constexpr const char* kUsage = R"(usage: harkopix-scope [options] [name=value ...]
Serves the simulated 11801-class scope to HARKOPIX's GPIB back ends.

  --vxi11[=PORT]         VXI-11 server on TCP PORT (0 or none: a free port)
  --portmap[=PORT]       answer port-mapper look-ups ourselves on PORT (111)
  --rpcbind[=PORT]       register with the system's portmapper (rpcbind), or the one on
                         127.0.0.1:PORT; exit 2 if another VXI-11 server is mapped there
  --rpcbind-replace[=PORT]  as --rpcbind, taking another server's mapping over
  --prologix-pty         Prologix GPIB-USB emulation on a pseudo-terminal (prints its path)
  --prologix-tcp[=PORT]  Prologix GPIB-ETHERNET emulation on TCP PORT (1234; 0: a free port)
  --serial-pty           the scope's own RS-232 port on a pseudo-terminal (prints its path),
                         paced at the baud rate set on it unless rate= is given; the front
                         panel's hardcopies go out there
  --vxi11-max-recv=BYTES the longest VXI-11 write piece the server takes (1048576; >= 1024)
  --bind=ADDRESS         listen on ADDRESS instead of 127.0.0.1
  --log=FILE             append one line per bus event to FILE ("clear 5", "write 5 ID?",
                         "read 5", "ifc"), each on disk at once
  --help                 this text
  --version              the program's name and version

Scope settings, as in a sim interface URI:
  pad=N                  answer only at primary address N (1 to 30); any address by default
  id=TEXT                reply TEXT to "ID?"
  delay=SECONDS          wait before the first byte of a hardcopy (0 to 3600)
  rate=BYTES_PER_SECOND  pace the hardcopy (1 to 1000000000)
  size=BYTES             pad the hardcopy to BYTES (0 to 1073741824)
  fault=KIND             noreply, timeout, short, silent, notek, drop or endless
  fault_only=N           a fault of the hardcopy hits only the Nth one (1 to 1000000)
  press=SECONDS,...      press the front panel's HARDCOPY button at these times after
                         the start (each 0 to 3600, at most 100); SIGUSR1 presses once
  flavour=KIND           the adapter the Prologix emulation plays: prologix (an eot byte
                         after a hardcopy in listen-only mode, when enabled) or ar488 (none)
With no server option, --vxi11 is assumed. The VXI-11 server registers with no
portmapper unless --rpcbind asks: clients give its port, or ask --portmap's.
)";

// Matches an option with or without a value. "--vxi11" gives an empty value, as does "--vxi11=",
// and "--vxi11=5000" gives "5000". The character after the name must be '=', so
// "--vxi11-max-recv=4096" does not pass for "--vxi11", and the order in which main() tries the
// names does not matter. On false, *value is untouched.
bool take_value(std::string_view arg, std::string_view name, std::string* value) {
  if (arg == name) {
    value->clear();
    return true;
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    *value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

// An empty text means the option came without a number and yields `fallback`. 0 is accepted here;
// a caller that needs a real port has to refuse it itself. On failure *port keeps its old value.
bool parse_port(const std::string& text, int fallback, int* port) {
  if (text.empty()) {
    *port = fallback;
    return true;
  }
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character that is no digit, so "80x" leaves `end` on the 'x' and is
  // refused. A number too large for a long comes back as LONG_MAX and fails the range check.
  if (*end != '\0' || v < 0 || v > 65535) return false;
  *port = static_cast<int>(v);
  return true;
}

// Presses the front panel; a press the full queue does not take is told.
void press(const servers::ServerConfig& config) {
  if (!servers::press_hardcopy(config))
    std::fprintf(stderr, "harkopix-scope: front panel: %zu hardcopies queued, press not taken\n",
                 sim::FrontPanel::kMaxQueued);
}

// Waits for SIGINT, SIGTERM or SIGHUP; meanwhile presses the front panel at each of `times`
// after `start` and at each SIGUSR1. No handler runs: the signals stay blocked and are taken
// here, in order.
void serve_until_stopped(const servers::ServerConfig& config, const sigset_t& signals,
                         std::chrono::steady_clock::time_point start) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> due;
  for (const auto& t : config.scope.presses)
    due.push_back(start + std::chrono::duration_cast<Clock::duration>(t));
  // The loop below looks only at due[next], so a later time placed first would hold back the
  // earlier ones.
  std::sort(due.begin(), due.end());
  std::size_t next = 0;
  for (;;) {
    // A while, not an if: with press=2,2 both times are reached together and each one counts as a
    // press of its own.
    while (next < due.size() && Clock::now() >= due[next]) {
      press(config);
      ++next;
    }
    int sig = 0;
    if (next < due.size()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(due[next] - Clock::now());
      // The time may pass between the check above and this subtraction. A negative time-out would
      // be invalid, so it becomes 0, which makes sigtimedwait take a pending signal or return at
      // once. With 1.5 s left, ts is {1, 500000000}.
      const auto ns = std::max<std::chrono::nanoseconds::rep>(left.count(), 0);
      const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      sig = sigtimedwait(&signals, nullptr, &ts);
    } else {
      // No timed press is left, so there is nothing to wake for but a signal.
      sig = sigwaitinfo(&signals, nullptr);
    }
    if (sig < 0) continue;  // EAGAIN: a press is due; EINTR: again
    if (sig == SIGUSR1) {
      // SIGUSR1 is a standard signal and does not queue: several sent before this loop takes one
      // count as a single press.
      press(config);
      continue;
    }
    // What remains in the set is SIGINT, SIGTERM and SIGHUP. Timed presses that are not yet due
    // are given up.
    return;
  }
}

// Returns the exit code, so that main() can report and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "harkopix-scope: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before anything else, since the press= times count from here and not from "ready": if
  // the servers take 0.5 s to start, press=2 comes 1.5 s after that line.
  const auto start = std::chrono::steady_clock::now();
  servers::ServerConfig config;
  bool vxi11 = false, pty = false, tcp = false, serial = false;
  int tcp_port = 1234;
  servers::Vxi11Options vxi11_options;
  std::vector<std::pair<std::string, std::string>> scope_options;
  std::string log_path;

  // Arguments are handled in order and the first bad one ends the program, so --help after an
  // unknown option is not reached. Checks that involve several options wait until the loop is
  // over.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string value;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version" || arg == "-V") {
      std::printf("harkopix-scope %.*s\n", static_cast<int>(harkopix::kVersion.size()),
                  harkopix::kVersion.data());
      return 0;
    } else if (take_value(arg, "--vxi11", &value)) {
      vxi11 = true;
      if (!parse_port(value, 0, &vxi11_options.port)) return fail("--vxi11: not a port: " + value);
    } else if (take_value(arg, "--portmap", &value)) {
      int port = 0;
      if (!parse_port(value, 111, &port)) return fail("--portmap: not a port: " + value);
      vxi11_options.own_portmapper = port;
    } else if (take_value(arg, "--rpcbind", &value) ||
               take_value(arg, "--rpcbind-replace", &value)) {
      // Either name may have matched above; only the longer one starts with "--rpcbind-replace".
      const bool replace = arg.starts_with("--rpcbind-replace");
      const char* name = replace ? "--rpcbind-replace" : "--rpcbind";
      // Port 0 passes parse_port() but is refused here, because this is the port of a portmapper
      // that already runs, not one to be picked freely.
      if (!parse_port(value, 111, &vxi11_options.portmapper) || vxi11_options.portmapper == 0)
        return fail(std::string(name) + ": not a port from 1 to 65535: " + value);
      vxi11_options.registration = replace ? servers::Vxi11Options::Registration::kReplace
                                           : servers::Vxi11Options::Registration::kRegister;
    } else if (take_value(arg, "--vxi11-max-recv", &value)) {
      char* end = nullptr;
      const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
      // The upper limit 1 << 30 is the 1073741824 of the message. An option without a value is
      // refused as well, as there is no fallback size.
      if (value.empty() || *end != '\0' || v < 1024 || v > (1ull << 30))
        return fail("--vxi11-max-recv: not a size from 1024 to 1073741824: " + value);
      config.vxi11_max_recv = static_cast<std::size_t>(v);
    } else if (arg == "--prologix-pty") {
      pty = true;
    } else if (arg == "--serial-pty") {
      serial = true;
    } else if (take_value(arg, "--prologix-tcp", &value)) {
      tcp = true;
      if (!parse_port(value, 1234, &tcp_port)) return fail("--prologix-tcp: not a port: " + value);
    } else if (take_value(arg, "--bind", &value) && !value.empty()) {
      config.bind_address = value;
    } else if (take_value(arg, "--log", &value)) {
      if (value.empty()) return fail("--log needs a file: --log=FILE");
      log_path = value;
    } else if (arg.find('=') != std::string_view::npos && arg[0] != '-') {
      // Split at the first '=', so the value may hold more of them. Only the value is
      // percent-decoded: id=A%20B becomes the pair "id", "A B". Names and values are judged
      // together by parse_sim_options() after the loop.
      const auto eq = arg.find('=');
      std::string decoded;
      Status s = harkopix::gpib::percent_decode(arg.substr(eq + 1), &decoded);
      if (!s.is_ok()) return fail(std::string(arg) + ": " + s.detail());
      scope_options.emplace_back(std::string(arg.substr(0, eq)), decoded);
    } else {
      return fail("unknown argument \"" + std::string(arg) + "\" (see --help)");
    }
  }
  // Portmapper options do not count as servers: --portmap alone also brings up the VXI-11 server.
  if (!vxi11 && !pty && !tcp && !serial) vxi11 = true;
  if (vxi11_options.own_portmapper &&
      vxi11_options.registration != servers::Vxi11Options::Registration::kNone)
    return fail("--portmap and --rpcbind: one portmapper or the other, not both");
  Status s = sim::parse_sim_options(scope_options, &config.scope);
  if (!s.is_ok()) return fail(s.message());
  auto log = std::make_shared<servers::BusLog>();
  // Without --log the log stays unopened and drops its lines, so the bus can use it without
  // asking.
  if (!log_path.empty() && !(s = log->open(log_path)).is_ok()) return fail(s.message());
  config.bus = std::make_shared<servers::ScopeBus>(config.scope, log);

  // Signals are taken by serve_until_stopped() below; every thread the servers start inherits the
  // mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  sigaddset(&stop_signals, SIGUSR1);
  // Has to come before the first server starts: a thread created earlier would keep these signals
  // unblocked, and SIGUSR1 delivered there would by default end the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  harkopix::ignore_write_signals();

  // Declared after `config`, so the servers are destroyed before it, also when a later start fails
  // and main() returns early.
  std::vector<std::unique_ptr<servers::ScopeServer>> servers;
  std::unique_ptr<servers::ScopeServer> server;
  // Keeps the server just started and prints its line; the status is checked first.
  auto started = [&](const Status& st) {
    if (!st.is_ok()) return false;
    std::printf("%s\n", server->describe().c_str());
    // The move leaves `server` null, ready for the next start call to fill.
    servers.push_back(std::move(server));
    return true;
  };
  // The lines come out in this fixed order, whatever the order of the options. The assignment
  // inside the condition keeps the status for the message.
  if (vxi11 && !started(s = servers::start_vxi11(config, vxi11_options, &server)))
    return fail(s.message());
  if (pty && !started(s = servers::start_prologix_pty(config, &server))) return fail(s.message());
  if (tcp && !started(s = servers::start_prologix_tcp(config, tcp_port, &server)))
    return fail(s.message());
  if (serial && !started(s = servers::start_serial_pty(config, &server))) return fail(s.message());
  std::printf("ready\n");
  // Into a pipe stdout is buffered, and the wait below may last for hours; without the flush, a
  // program waiting for "ready" or a port would see nothing.
  std::fflush(stdout);

  serve_until_stopped(config, stop_signals, start);
  for (auto& sv : servers) sv->stop();
  return 0;
}
