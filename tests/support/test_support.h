// Small pieces that many tests need: a Gpib on a given interface URI, an environment from a
// map, the bytes of a file, a temporary directory that removes itself.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "gpib/gpib.h"

namespace harkopix::testing {

// A Gpib whose environment holds HARKOPIX_GPIB=uri and nothing else.
gpib::Gpib gpib_for(const std::string& uri);

// Looks names up in `vars`, which must outlive the lookup; later changes to it are seen.
EnvLookup env_from(const std::map<std::string, std::string>& vars);

// The whole file, empty when it cannot be read.
std::string file_bytes(const std::filesystem::path& path);

// What a command run through the shell gave: its wait status (-1 when it could not be started)
// and its standard output, or its standard error alone when `errors_only`; the other is dropped.
struct ToolRun {
  int status = -1;
  std::string output;
};
ToolRun run_tool(const std::string& command, bool errors_only = false);

// A TCP port on 127.0.0.1 where nothing listens (bound once, then released).
int unused_port();

// A clock for automatic names: always 22 December 2026, 14:30:05 local time, whatever the
// time zone (so every capture of a series falls within the same second).
std::time_t fixed_clock();

// A socket listening on 127.0.0.1 at a port of its own choosing (the backlog given), or -1;
// *port tells which. The caller closes it.
int loopback_listener(int backlog, int* port);

// A new directory under /tmp, removed with everything in it by the destructor.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return entries() == 0; }
  std::size_t entries() const;

 private:
  std::filesystem::path path_;
};

}  // namespace harkopix::testing
