#include "scope_servers/bus_log.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/posix_error.h"
#include "base/write_all.h"

namespace harkopix::servers {
namespace {

constexpr std::size_t kLoggedBytes = 60;

}  // namespace

BusLog::~BusLog() {
  if (fd_ >= 0) ::close(fd_);
}

Status BusLog::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    Status s = posix_error("opening the bus log " + path);
    return Status::with_code(s.code(), s.context(),
                             s.detail() + " (give --log a file that can be written)");
  }
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return Status::ok();
}

std::string BusLog::text_of(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const char c : message.substr(0, kLoggedBytes)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7e) {
      text.push_back(c);
    } else {
      text += "\\x";
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 0xf]);
    }
  }
  return text;
}

void BusLog::clear(int pad) { line("clear " + std::to_string(pad)); }
void BusLog::write(int pad, std::string_view message) {
  line("write " + std::to_string(pad) + " " + text_of(message));
}
void BusLog::read(int pad) { line("read " + std::to_string(pad)); }
void BusLog::ifc() { line("ifc"); }

void BusLog::line(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  // One write of the whole line: with O_APPEND no other writer's bytes come between.
  const std::string whole = text + "\n";
  // A log that cannot be written (a full disk) does not stop the scope; the line is lost.
  (void)write_all(fd_, whole.data(), whole.size(), "writing the bus log");
}

}  // namespace harkopix::servers
