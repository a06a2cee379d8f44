// Storage paths in DOS form resolved on a case-sensitive file system.
#include "workflow/dos_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "test_support.h"

namespace harkopix::workflow {
namespace {

namespace fs = std::filesystem;

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "c" / "images");
    fs::create_directories(root_ / "c" / "Mixed" / "deep");
    fs::create_directories(root_ / "c" / "twin");
    fs::create_directories(root_ / "c" / "TWIN");
    fs::create_directories(root_ / "d");
    std::ofstream(root_ / "c" / "images" / "scope1.tif") << "old";
    env_["HARKOPIX_DRIVE_C"] = (root_ / "c").string();
    env_["HARKOPIX_DRIVE_D"] = (root_ / "d").string();
  }
  gpib::EnvLookup env() const { return ::harkopix::testing::env_from(env_); }

  ::harkopix::testing::TempDir dir_{"dospath"};
  const fs::path root_ = dir_.path();
  std::map<std::string, std::string> env_;
};

TEST_F(DosPathTest, ResolvesDrivesSeparatorsAndCase) {
  struct Case {
    std::string dos;
    fs::path expected;  // relative to root_
  };
  const Case cases[] = {
      {"C:\\IMAGES\\NEW.TIF", "c/images/NEW.TIF"},
      {"C:\\IMAGES\\SCOPE1.TIF", "c/images/scope1.tif"},  // the existing file is replaced
      {"C:/IMAGES/NEW.TIF", "c/images/NEW.TIF"},
      {"C:\\MIXED\\DEEP\\A.TIF", "c/Mixed/deep/A.TIF"},
      {"C:\\A.TIF", "c/A.TIF"},
      {"C:\\\\IMAGES\\\\A.TIF", "c/images/A.TIF"},
      {"D:\\X.TIF", "d/X.TIF"},
      {"c:\\images\\n.tif", "c/images/n.tif"},
  };
  for (const auto& c : cases) {
    fs::path out;
    Status s = resolve_dos_path(c.dos, env(), &out);
    ASSERT_TRUE(s.is_ok()) << c.dos << ": " << s.message();
    EXPECT_EQ(fs::weakly_canonical(out), fs::weakly_canonical(root_ / c.expected)) << c.dos;
  }
}

TEST_F(DosPathTest, PathWithoutDriveIsALinuxPath) {
  fs::path out;
  const std::string dos = (root_ / "c" / "IMAGES").string() + "\\B.TIF";
  ASSERT_TRUE(resolve_dos_path(dos, env(), &out).is_ok());
  EXPECT_EQ(out, root_ / "c" / "images" / "B.TIF");
}

TEST_F(DosPathTest, FailuresSayWhatIsWrong) {
  struct Case {
    std::string dos;
    std::string words;
  };
  const Case cases[] = {
      {"E:\\A.TIF", "drive E: is not mapped; set HARKOPIX_DRIVE_E"},
      {"C:\\NOSUCH\\A.TIF", "there is no directory NOSUCH"},
      {"C:\\TWIN\\A.TIF", "TWIN"},  // twin and TWIN both exist: exact match wins
      {"C:\\Twin\\A.TIF", "match Twin"},
      {"C:\\IMAGES\\SCOPE1.TIF\\A.TIF", "there is no directory SCOPE1.TIF"},
      {"C:\\" + std::string(300, 'A') + ".TIF", "longer than the system accepts"},
  };
  for (const auto& c : cases) {
    fs::path out = "untouched";
    Status s = resolve_dos_path(c.dos, env(), &out);
    if (c.dos == "C:\\TWIN\\A.TIF") {
      EXPECT_TRUE(s.is_ok()) << s.message();
      continue;
    }
    EXPECT_FALSE(s.is_ok()) << c.dos;
    EXPECT_NE(s.message().find(c.words), std::string::npos) << c.dos << ": " << s.message();
    EXPECT_EQ(out, "untouched");
  }
}

TEST(DosPathDefaultTest, DriveCIsTheCurrentDirectory) {
  fs::path out;
  ASSERT_TRUE(resolve_dos_path(
                  "C:\\X.TIF", [](const char*) { return std::nullopt; }, &out)
                  .is_ok());
  EXPECT_EQ(out, fs::path(".") / "X.TIF");
}

}  // namespace
}  // namespace harkopix::workflow
