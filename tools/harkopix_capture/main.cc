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

#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"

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

  harkopix::gpib::Gpib gpib;
  auto board = gpib.ibfind("GPIB0");
  if (board.ud < 0) return fail("GPIB0", board.result);
  IbResult r = gpib.ibsic(board.ud);
  if (r.failed()) return fail("interface clear", r);
  auto dev = gpib.ibfind("DEV1");
  if (dev.ud < 0) return fail("DEV1", dev.result);
  gpib.ibtmo(dev.ud, tmo);
  gpib.ibclr(dev.ud);  // at DEV1's own address, as the program does; it may not answer there
  if ((r = gpib.ibpad(dev.ud, address)).failed()) return fail("address", r);
  if ((r = gpib.ibwrt(dev.ud, "ID?")).failed()) return fail("ID?", r);
  std::array<std::uint8_t, 40> reply;
  reply.fill(' ');
  if ((r = gpib.ibrd(dev.ud, reply)).failed()) return fail("reading the ID? reply", r);
  std::printf("%.*s\n", static_cast<int>(r.ibcnt), reinterpret_cast<const char*>(reply.data()));
  if (!setup.empty() && (r = gpib.ibwrt(dev.ud, setup)).failed()) return fail("set-up", r);
  const auto start = std::chrono::steady_clock::now();
  if ((r = gpib.ibwrt(dev.ud, "COPY START")).failed()) return fail("COPY START", r);
  r = gpib.ibrdf(dev.ud, file);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.failed()) return fail("receiving the hardcopy", r);
  std::printf("%ld %.6f\n", r.ibcnt, seconds);
  return 0;
}
