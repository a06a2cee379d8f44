// AtomicFile's commits that never replace a file: the final name when it is free, else the
// first free NAME-N.EXT, or else none at all; every file that had a name keeps its bytes. The
// commit that replaces a file replaces a regular one only, whatever took the name meanwhile,
// and create_replacing follows a link to the file it names and refuses every other kind.
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "test_support.h"

namespace harkopix {
namespace {

namespace fs = std::filesystem;

Status store(const fs::path& name, const std::string& text, fs::path* stored) {
  AtomicFile f;
  Status s = f.create(name);
  if (s.is_ok()) s = f.write(text.data(), text.size());
  if (s.is_ok()) s = f.commit_new(stored);
  return s;
}

TEST(AtomicFileTest, CommitNewTakesTheFirstFreeName) {
  ::harkopix::testing::TempDir dir("atomic");
  const fs::path& d = dir.path();
  std::ofstream(d / "m-3.tif") << "kept 3";
  const struct {
    const char* name;
    const char* stored;
  } cases[] = {
      {"m.tif", "m.tif"},   {"m.tif", "m-2.tif"},   {"m.tif", "m-4.tif"},     {"plain", "plain"},
      {"plain", "plain-2"}, {"a.b.tif", "a.b.tif"}, {"a.b.tif", "a.b-2.tif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    fs::path stored;
    ASSERT_TRUE(store(d / c.name, c.stored, &stored).is_ok());
    EXPECT_EQ(stored, d / c.stored);
    EXPECT_EQ(::harkopix::testing::file_bytes(stored), c.stored);
  }
  EXPECT_EQ(::harkopix::testing::file_bytes(d / "m.tif"), "m.tif");
  EXPECT_EQ(::harkopix::testing::file_bytes(d / "m-3.tif"), "kept 3");
  EXPECT_EQ(dir.entries(), 8u);  // no temporary file is left
}

TEST(AtomicFileTest, CommitIfFreeTakesTheNameOnlyWhenNoFileHasIt) {
  ::harkopix::testing::TempDir dir("atomic");
  const fs::path& d = dir.path();
  std::ofstream(d / "taken.png") << "kept";
  for (const char* name : {"free.png", "taken.png"}) {
    SCOPED_TRACE(name);
    AtomicFile f;
    ASSERT_TRUE(f.create(d / name).is_ok());
    ASSERT_TRUE(f.write("new", 3).is_ok());
    const Status s = f.commit_if_free();
    if (std::string(name) == "free.png") {
      EXPECT_TRUE(s.is_ok()) << s.message();
    } else {
      EXPECT_EQ(s.code(), Status::Code::kIoError);
      EXPECT_EQ(s.message(), "saving " + (d / name).string() +
                                 ": a file of that name is there already and was left as it "
                                 "was; move it away to have this one stored");
    }
  }
  EXPECT_EQ(::harkopix::testing::file_bytes(d / "free.png"), "new");
  EXPECT_EQ(::harkopix::testing::file_bytes(d / "taken.png"), "kept");
  EXPECT_EQ(dir.entries(), 2u);  // the refused one's temporary file is gone
}

// The kinds of file that are not regular, made at a name.
enum class Node { kFifo, kDevice, kSocket, kDirectory, kLinkToFile };

// False when it could not be made; a device needs root (then the row is skipped).
bool make_node(Node node, const fs::path& path) {
  switch (node) {
    case Node::kFifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case Node::kDevice:
      // The numbers of /dev/null: writing to it would do no harm.
      return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    case Node::kSocket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      const bool bound =
          fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      if (fd >= 0) ::close(fd);
      return bound;
    }
    case Node::kDirectory:
      return ::mkdir(path.c_str(), 0700) == 0;
    case Node::kLinkToFile:
      return ::symlink("other", path.c_str()) == 0;
  }
  return false;
}

mode_t kind_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// What had no name when the file was created, or a regular file, takes it meanwhile: only the
// regular one is replaced, and the commit says what has the name.
TEST(AtomicFileTest, CommitReplacesNothingButARegularFileThatTookTheName) {
  const struct {
    Node node;
    const char* kind;
    mode_t mode;
  } cases[] = {
      {Node::kFifo, "a FIFO", S_IFIFO},
      {Node::kDevice, "a character device", S_IFCHR},
      {Node::kSocket, "a socket", S_IFSOCK},
      {Node::kDirectory, "a directory", S_IFDIR},
      {Node::kLinkToFile, "a symbolic link", S_IFLNK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ::harkopix::testing::TempDir dir("atomic");
    const fs::path& d = dir.path();
    std::ofstream(d / "other") << "other";
    AtomicFile f;
    ASSERT_TRUE(f.create(d / "x.tif").is_ok());
    ASSERT_TRUE(f.write("new", 3).is_ok());
    if (!make_node(c.node, d / "x.tif")) {
      ASSERT_EQ(c.node, Node::kDevice);
      ASSERT_NE(::geteuid(), 0u);
      continue;  // only root makes a device node
    }
    const Status s = f.commit();
    EXPECT_EQ(s.code(), Status::Code::kIoError);
    EXPECT_EQ(s.message(), "saving " + (d / "x.tif").string() + ": " + c.kind +
                               " has that name and was left as it was; move it away or give "
                               "another name");
    EXPECT_EQ(kind_at(d / "x.tif"), c.mode);
    EXPECT_EQ(::harkopix::testing::file_bytes(d / "other"), "other");
    f.discard();
    EXPECT_EQ(dir.entries(), 2u);  // no temporary file is left
  }

  ::harkopix::testing::TempDir dir("atomic");
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier);
    AtomicFile f;
    ASSERT_TRUE(f.create(dir.path() / "x.tif").is_ok());
    ASSERT_TRUE(f.write("new", 3).is_ok());
    if (earlier) std::ofstream(dir.path() / "x.tif") << "earlier";
    EXPECT_TRUE(f.commit().is_ok());
    EXPECT_EQ(::harkopix::testing::file_bytes(dir.path() / "x.tif"), "new");
    EXPECT_EQ(dir.entries(), 1u);
  }
}

// A file that replaces what has a name: a link is followed (and stays), a dangling one gets the
// file it names, and anything that is not a regular file at the end is refused before a file is
// made.
TEST(AtomicFileTest, CreateReplacingFollowsLinksToRegularFilesOnly) {
  ::harkopix::testing::TempDir dir("atomic");
  const fs::path& d = dir.path();
  std::ofstream(d / "file") << "earlier";
  fs::create_directory(d / "sub");
  fs::create_symlink("file", d / "to-file");
  fs::create_symlink("sub/new.tif", d / "dangling");
  fs::create_symlink("sub", d / "to-dir");
  fs::create_symlink("/dev/null", d / "to-null");
  ASSERT_TRUE(make_node(Node::kFifo, d / "fifo"));
  fs::create_symlink("fifo", d / "to-fifo");
  ASSERT_TRUE(make_node(Node::kSocket, d / "sock"));
  const bool root = make_node(Node::kDevice, d / "dev");
  const struct {
    const char* name;
    const char* stored;  // where the bytes went, or the kind refused
    bool refused;
  } cases[] = {
      {"new", "new", false},
      {"file", "file", false},
      {"to-file", "file", false},
      {"dangling", "sub/new.tif", false},
      {"fifo", "a FIFO", true},
      {"to-fifo", "a symbolic link to a FIFO", true},
      {"dev", "a character device", true},
      {"to-null", "a symbolic link to a character device", true},
      {"sock", "a socket", true},
      {"sub", "a directory", true},
      {"to-dir", "a symbolic link to a directory", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "dev" && !root) continue;
    const std::size_t entries = dir.entries();
    AtomicFile f;
    const Status s = f.create_replacing(d / c.name);
    if (c.refused) {
      EXPECT_EQ(s.code(), Status::Code::kInvalid);
      EXPECT_EQ(s.message(), "saving " + (d / c.name).string() + ": that is " + c.stored +
                                 ", not a regular file, and only a regular file is replaced; "
                                 "give another name");
      EXPECT_EQ(dir.entries(), entries);
      continue;
    }
    ASSERT_TRUE(s.is_ok()) << s.message();
    ASSERT_TRUE(f.write(c.name, std::strlen(c.name)).is_ok());
    ASSERT_TRUE(f.commit().is_ok());
    EXPECT_EQ(::harkopix::testing::file_bytes(d / c.stored), c.name);
  }
  // The links are links still, and the kinds refused are as they were.
  for (const char* link : {"to-file", "dangling", "to-dir", "to-null", "to-fifo"})
    EXPECT_EQ(kind_at(d / link), S_IFLNK) << link;
  EXPECT_EQ(kind_at(d / "fifo"), S_IFIFO);
  EXPECT_EQ(kind_at(d / "sock"), S_IFSOCK);
  if (root) {
    EXPECT_EQ(kind_at(d / "dev"), S_IFCHR);
  }
  EXPECT_EQ(fs::directory_iterator(d / "sub")->path().filename(), "new.tif");
}

}  // namespace
}  // namespace harkopix
