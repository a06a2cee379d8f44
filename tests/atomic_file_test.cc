// AtomicFile's commit that never replaces a file: the final name when it is free, else the
// first free NAME-N.EXT; every file that had a name keeps its bytes.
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

}  // namespace
}  // namespace harkopix
