// BusLog: harkopix-scope's record of what happened on its bus (--log=FILE), one line per event,
// appended and on disk as soon as it happens, in the format the NI-488 stand-in library writes
// as well:
//
//   clear PAD        a selected device clear of the device at primary address PAD
//   write PAD TEXT   a message to it; TEXT is the message's first 60 bytes, each byte outside
//                    printable ASCII (0x20 to 0x7e) written as \xHH (two lower-case digits)
//   read PAD         a read from it (one line per read the controller makes)
//   ifc              an interface clear
//
// Thread-safe: the servers' threads share one log, and a line is never mixed with another.
// A BusLog that was not opened writes nothing.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/status.h"

namespace harkopix::servers {

class BusLog {
 public:
  BusLog() = default;
  ~BusLog();
  BusLog(const BusLog&) = delete;
  BusLog& operator=(const BusLog&) = delete;

  // Appends to `path` from now on (creating it); a failure says what to do.
  Status open(const std::string& path);

  void clear(int pad);
  void write(int pad, std::string_view message);
  void read(int pad);
  void ifc();

  // The TEXT of a write line for `message`.
  static std::string text_of(std::string_view message);

 private:
  void line(const std::string& text);

  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace harkopix::servers
