// AtomicFile's commits that never replace a file: the final name when it is free, else the
// first free NAME-N.EXT, or else none at all; every file that had a name keeps its bytes.
#include "base/atomic_file.h"

#include <gtest/gtest.h>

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
  const fs::path d = dir.path();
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
  const fs::path d = dir.path();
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

}  // namespace
}  // namespace harkopix
