// What stands at a name a file is to be stored under: each kind of file, through links
// (relative, chained, dangling, looping), and the opening of a FIFO or a device to write into,
// which waits for a reader of a FIFO only so long and never past a request to stop, and
// refuses a terminal.
#include "base/store_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/stop_request.h"
#include "test_support.h"

namespace harkopix {
namespace {

namespace fs = std::filesystem;
using Kind = StoreTarget::Kind;

// A UNIX socket bound at `path`; the socket itself is closed, its node stays.
bool make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST(StoreTargetTest, EachKindAndWhereTheLinksLead) {
  ::harkopix::testing::TempDir dir("store-target");
  const fs::path& d = dir.path();
  std::ofstream(d / "file") << "x";
  fs::create_directory(d / "sub");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(make_socket(d / "sock"));
  fs::create_symlink("file", d / "to-file");
  fs::create_symlink("to-file", d / "to-to-file");
  fs::create_symlink("../file", d / "sub" / "up");  // relative to sub, not to the caller
  fs::create_symlink("nowhere.tif", d / "dangling");
  fs::create_symlink("sub", d / "to-dir");
  fs::create_symlink("fifo", d / "to-fifo");
  fs::create_symlink("/dev/null", d / "to-null");
  const struct {
    const char* name;
    Kind kind;
    const char* path;  // where the file goes, below d; "" for /dev/null
    std::string kind_text;
  } cases[] = {
      {"free", Kind::kFree, "free", "a special file"},
      {"file", Kind::kRegular, "file", "a regular file"},
      {"fifo", Kind::kStream, "fifo", "a FIFO"},
      {"sock", Kind::kOther, "sock", "a socket"},
      {"sub", Kind::kOther, "sub", "a directory"},
      {"to-file", Kind::kRegular, "file", "a symbolic link to a regular file"},
      {"to-to-file", Kind::kRegular, "file", "a symbolic link to a regular file"},
      {"sub/up", Kind::kRegular, "sub/../file", "a symbolic link to a regular file"},
      {"dangling", Kind::kFree, "nowhere.tif", ""},
      {"to-dir", Kind::kOther, "sub", "a symbolic link to a directory"},
      {"to-fifo", Kind::kStream, "fifo", "a symbolic link to a FIFO"},
      {"to-null", Kind::kStream, "", "a symbolic link to a character device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreTarget t;
    ASSERT_TRUE(find_store_target(d / c.name, &t).is_ok());
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.path, std::string(c.path).empty() ? fs::path("/dev/null") : d / c.path);
    EXPECT_EQ(t.through_link, std::string(c.name).find("to-") == 0 ||
                                  std::string(c.name) == "sub/up" ||
                                  std::string(c.name) == "dangling");
    if (c.kind != Kind::kFree) {
      EXPECT_EQ(target_kind(t), c.kind_text);
    }
  }

  // A loop of links, and a name below a file: the look itself fails, naming the name.
  fs::create_symlink("loop-b", d / "loop-a");
  fs::create_symlink("loop-a", d / "loop-b");
  StoreTarget t;
  Status s = find_store_target(d / "loop-a", &t);
  EXPECT_EQ(s.message(),
            "looking at " + (d / "loop-a").string() + ": Too many levels of symbolic links");
  s = find_store_target(d / "file" / "x", &t);
  EXPECT_EQ(s.message(), "looking at " + (d / "file" / "x").string() + ": Not a directory");
}

StoreTarget stream_at(const fs::path& path) {
  StoreTarget t;
  EXPECT_TRUE(find_store_target(path, &t).is_ok());
  EXPECT_EQ(t.kind, Kind::kStream);
  return t;
}

TEST(StoreTargetTest, AFifoIsOpenedOnceAReaderComesAndWaitedForOnlySoLong) {
  ::harkopix::testing::TempDir dir("store-target");
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const StoreTarget t = stream_at(fifo);

  // No reader: the wait ends at its bound, saying so.
  int fd = -1;
  auto start = std::chrono::steady_clock::now();
  Status s = open_stream_target(t, &fd, std::chrono::milliseconds(300));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s.code(), Status::Code::kTimeout);
  EXPECT_EQ(s.message(), "opening " + fifo.string() +
                             " for writing: no program opened the FIFO for reading within 0.3 s; "
                             "start the one that reads it first");
  EXPECT_EQ(fd, -1);
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));

  // A reader that comes after a while: opened, the bytes reach it.
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int r = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[64];
    for (ssize_t n; (n = ::read(r, buf, sizeof buf)) > 0;) got.append(buf, n);
    ::close(r);
  });
  s = open_stream_target(t, &fd, std::chrono::seconds(20));
  ASSERT_TRUE(s.is_ok()) << s.message();
  EXPECT_EQ(::write(fd, "bytes", 5), 5);
  ::close(fd);
  reader.join();
  EXPECT_EQ(got, "bytes");

  // A request to stop ends the wait soon.
  fd = -1;
  std::thread asker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    request_break();
  });
  start = std::chrono::steady_clock::now();
  {
    BreakableScope breakable;
    s = open_stream_target(t, &fd, std::chrono::seconds(60));
  }
  took = std::chrono::steady_clock::now() - start;
  asker.join();
  EXPECT_TRUE(take_break());
  EXPECT_EQ(s.code(), Status::Code::kAborted);
  EXPECT_EQ(fd, -1);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(StoreTargetTest, ADeviceIsOpenedAndATerminalRefused) {
  int fd = -1;
  ASSERT_TRUE(open_stream_target(stream_at("/dev/null"), &fd).is_ok());
  EXPECT_EQ(::write(fd, "gone", 4), 4);
  ::close(fd);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string name = ::ptsname(master);
  fd = -1;
  const Status s = open_stream_target(stream_at(name), &fd);
  EXPECT_EQ(s.code(), Status::Code::kInvalid);
  EXPECT_EQ(s.message(), "opening " + name +
                             " for writing: that is a terminal, and the bytes are binary; give a "
                             "file, a FIFO or a pipe instead");
  EXPECT_EQ(fd, -1);
  ::close(master);
}

}  // namespace
}  // namespace harkopix
