// harkopix-capture: one hardcopy through the Gpib front, as the program takes it, for the
// benchmarks and the checks against other VXI-11 clients. The interface comes from
// HARKOPIX_GPIB (or the configuration), like the program's.
//
//   harkopix-capture [--tmo=CODE] ADDRESS FILE [SET-UP COMMAND]
//
// Prints the identification reply, then "BYTES SECONDS" of the transfer. Exit code 0 when the
// file holds the whole hardcopy, 1 with the cause on stderr otherwise.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "cli/configuration.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "link_up.h"
#include "workflow/image/hardcopy_check.h"

namespace {

using harkopix::gpib::IbResult;

int fail(const char* doing, const IbResult& r) {
  std::fprintf(stderr, "harkopix-capture: %s: %s\n", doing, r.cause.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int tmo = harkopix::gpib::T100s;
  int arg = 1;
  if (arg < argc && std::string_view(argv[arg]).starts_with("--tmo=")) {
    tmo = std::atoi(argv[arg] + 6);
    ++arg;
  }
  if (argc - arg < 2 || argc - arg > 3) {
    std::fprintf(stderr, "usage: harkopix-capture [--tmo=CODE] ADDRESS FILE [SET-UP COMMAND]\n");
    return 2;
  }
  const int address = std::atoi(argv[arg]);
  const std::string file = argv[arg + 1];
  const std::string setup = argc - arg == 3 ? argv[arg + 2] : "";

  harkopix::gpib::Gpib gpib(harkopix::cli::driver_at_first_find(harkopix::process_env));
  // The clear goes to DEV1's own address, as the program's does; it may not answer there.
  const harkopix::testing::LinkUp up = harkopix::testing::link_up(gpib, address, tmo);
  if (up.board.ud < 0) return fail("GPIB0", up.board.result);
  if (up.sic.failed()) return fail("interface clear", up.sic);
  if (up.ud < 0) return fail("DEV1", up.device.result);
  if (up.pad.failed()) return fail("address", up.pad);
  const int ud = up.ud;
  IbResult r;
  if ((r = gpib.ibwrt(ud, "ID?")).failed()) return fail("ID?", r);
  std::array<std::uint8_t, 40> reply;
  reply.fill(' ');
  if ((r = gpib.ibrd(ud, reply)).failed()) return fail("reading the ID? reply", r);
  std::printf("%.*s\n", static_cast<int>(r.ibcnt), reinterpret_cast<const char*>(reply.data()));
  if (!setup.empty() && (r = gpib.ibwrt(ud, setup)).failed()) return fail("set-up", r);
  const auto start = std::chrono::steady_clock::now();
  if ((r = gpib.ibwrt(ud, "COPY START")).failed()) return fail("COPY START", r);
  // Judged as the program judges it: the size its header gives tells the back end where the
  // message ends, and a hardcopy that is not whole is not stored.
  harkopix::workflow::HardcopyCheck check;
  r = gpib.ibrdf(ud, file, {}, &check);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.failed()) return fail("receiving the hardcopy", r);
  std::printf("%ld %.6f\n", r.ibcnt, seconds);
  return 0;
}
