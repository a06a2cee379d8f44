/*
 * Helpers the tests share: configuration lookups that stand in for the environment, shell commands
 * run with one output stream captured, loopback sockets, temporary directories and a fixed time.
 * Failures show in different ways: unused_port() and TempDir throw, while loopback_listener()
 * returns -1 and file_bytes() an empty string.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cli/configuration.h"

namespace harkopix::testing {

gpib::Gpib gpib_for(const std::string& uri) {
  // The lambda holds its own copy of uri, so it can be called after the caller's string is gone.
  return gpib::Gpib(
      cli::driver_at_first_find([uri](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "HARKOPIX_GPIB") return uri;
        return std::nullopt;
      }));
}

EnvLookup env_from(const std::map<std::string, std::string>& vars) {
  // The map is held by reference: it must outlive the returned lookup, and later changes to it are
  // seen.
  return [&vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

ToolRun run_tool(const std::string& command, bool errors_only) {
  // Order matters: 2>&1 first sends errors to the pipe, then output alone goes to /dev/null.
  // Swapped, both would be lost.
  const std::string line = command + (errors_only ? " 2>&1 >/dev/null" : " 2>/dev/null");
  ToolRun r;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return r;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  // This is a wait status, to be read with WIFEXITED and WEXITSTATUS, not a plain exit code.
  r.status = pclose(pipe);
  return r;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int unused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 has the kernel choose a port, which getsockname reads back. The close below
  // releases it, so it is not reserved for the caller.
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (fd >= 0) close(fd);
  // Port 0 would be no port at all: the test that wanted one could not say what it checked.
  if (!bound) throw std::runtime_error("no free TCP port on 127.0.0.1 for the test");
  return ntohs(addr.sin_port);
}

int loopback_listener(int backlog, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  // The caller owns the listening descriptor and must close it; on failure *port is left as it
  // was.
  return fd;
}

TempDir::TempDir(std::string_view tag) {
  std::string pattern = "/tmp/harkopix-" + std::string(tag) + "-XXXXXX";
  // A fixture that holds one fails its test with this rather than working in a null path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  // mkdtemp has replaced the X's in place, so pattern now holds the real name.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::size_t TempDir::entries() const {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                                std::filesystem::directory_iterator()));
}

std::time_t fixed_clock() {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 22;
  t.tm_hour = 14;
  t.tm_min = 30;
  t.tm_sec = 5;
  // With -1 mktime works out daylight saving itself. The fields are local time, so the result
  // depends on the time zone; tm_mon counts from 0, making 11 December.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

}  // namespace harkopix::testing
