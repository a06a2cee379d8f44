// prologix_tcp_bench: how fast the prologix back end brings a large hardcopy over TCP, next to
// a plain loopback socket copy of the same number of bytes into a file. It runs harkopix-scope
// with --prologix-tcp=0 and size=BYTES, captures one hardcopy through the Gpib operations the
// program uses (with its judge of the hardcopy), then copies the same count through a bare
// socket, and prints both rates.
//   prologix_tcp_bench [BYTES [URI_OPTIONS]]   (64 MiB by default; e.g. "read_tmo_ms=100")
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/write_all.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "link_up.h"
#include "scope_process.h"
#include "test_support.h"
#include "workflow/image/hardcopy_check.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace gpib = harkopix::gpib;
namespace testing = harkopix::testing;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib_per_s(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

// Sends `bytes` from one thread to another over a loopback TCP connection, the receiver
// writing each block to `file`. Returns the seconds it took, or a negative value on failure.
double socket_copy(std::uint64_t bytes, const std::filesystem::path& file) {
  int port = 0;
  const int listener = testing::loopback_listener(1, &port);
  if (listener < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const auto start = Clock::now();
  std::thread sender([a, bytes] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return;
    std::vector<char> block(1 << 20, 'x');
    for (std::uint64_t left = bytes; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      if (!harkopix::write_all(fd, block.data(), n, "bench sender").is_ok()) break;
      left -= n;
    }
    ::close(fd);
  });
  const int conn = ::accept(listener, nullptr, nullptr);
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> block(1 << 20);
  std::uint64_t got = 0;
  for (;;) {
    const ssize_t n = ::read(conn, block.data(), block.size());
    if (n <= 0) break;
    if (!harkopix::write_all(out, block.data(), static_cast<std::size_t>(n), "bench file").is_ok())
      break;
    got += static_cast<std::uint64_t>(n);
  }
  ::close(out);
  const double took = seconds_since(start);
  sender.join();
  ::close(conn);
  ::close(listener);
  return got == bytes ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64ull << 20;
  const std::string options = argc > 2 ? std::string("?") + argv[2] : "";
  char tmpl[] = "/tmp/harkopix-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);

  harkopix::testing::ScopeProcess scope({"--prologix-tcp=0", "size=" + std::to_string(bytes)});
  if (!scope.ok()) {
    std::fprintf(stderr, "harkopix-scope did not start: %s\n", scope.output().c_str());
    return 1;
  }
  const std::string uri = "prologix://127.0.0.1:" + std::to_string(scope.tcp_port()) + options;
  gpib::Gpib g = testing::gpib_for(uri);
  const testing::LinkUp up = testing::link_up(g, 1);
  if (up.board.ud < 0) {
    std::fprintf(stderr, "%s: %s\n", uri.c_str(), up.board.result.cause.message().c_str());
    return 1;
  }
  const int ud = up.ud;
  g.ibwrt(ud, testing::set_up_command());
  const auto start = Clock::now();
  g.ibwrt(ud, "COPY START");
  double first_to_last = 0;
  Clock::time_point last_block;
  // Judged as the program judges it: the size its header gives tells the back end where the
  // message ends.
  harkopix::workflow::HardcopyCheck check;
  gpib::IbResult r = g.ibrdf(
      ud, dir / "BENCH.TIF",
      [&](std::span<const std::uint8_t>, std::uint64_t total) {
        if (total == bytes) last_block = Clock::now();
      },
      &check);
  const double took = seconds_since(start);
  if (last_block != Clock::time_point{})
    first_to_last = std::chrono::duration<double>(last_block - start).count();
  scope.kill();
  if (r.failed() || static_cast<std::uint64_t>(r.ibcnt) != bytes) {
    std::fprintf(stderr, "capture failed after %ld bytes: %s\n", r.ibcnt,
                 r.cause.message().c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  const double plain = socket_copy(bytes, dir / "PLAIN.BIN");
  std::filesystem::remove_all(dir);
  if (plain <= 0) {
    std::fprintf(stderr, "plain socket copy failed\n");
    return 1;
  }
  std::printf("bytes:                      %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("prologix TCP capture:       %.3f s  %8.1f MiB/s  (%s)\n", took,
              mib_per_s(bytes, took), uri.c_str());
  std::printf(
      "  of which data until last byte: %.3f s  %8.1f MiB/s; end of message and file commit %.3f "
      "s\n",
      first_to_last, mib_per_s(bytes, first_to_last), took - first_to_last);
  std::printf("plain loopback socket copy: %.3f s  %8.1f MiB/s\n", plain, mib_per_s(bytes, plain));
  std::printf("ratio (capture / plain):    %.3f\n", plain / took);
  return 0;
}
