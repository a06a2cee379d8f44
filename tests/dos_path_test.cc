// Storage paths in DOS form resolved on a case-sensitive file system. Typed text is code page
// 437 (0x8E is "Ä", 0x81 "ü", written \201 where a letter follows); names on disk are UTF-8
// unless the case says otherwise.
#include "workflow/dos_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "test_support.h"

namespace harkopix::workflow {
namespace {

namespace fs = std::filesystem;

constexpr auto kUtf8 = NameEncoding::kUtf8;
constexpr auto kAscii = NameEncoding::kAscii;

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir :
         {"c/images/target.tif", "c/Mixed/deep", "c/twin", "c/TWIN", "c/amb/x", "c/amb/X",
          "c/files", "c/Pr\u00fcfung", "c/both/Pr\u00fcfung", "c/both/PR\u00fcFUNG", "d"}) {
      fs::create_directories(root_ / dir);
    }
    for (const char* file : {"c/images/scope1.tif", "c/files/shot.tif", "c/files/SHOT.TIF"}) {
      std::ofstream(root_ / file) << "old";
    }
    env_["HARKOPIX_DRIVE_C"] = (root_ / "c").string();
    env_["HARKOPIX_DRIVE_D"] = (root_ / "d").string();
    env_["HARKOPIX_DRIVE_P"] = (root_ / "c" / "Pr\u00fcfung").string();
  }
  EnvLookup env() const { return ::harkopix::testing::env_from(env_); }
  std::string c() const { return (root_ / "c").string(); }

  ::harkopix::testing::TempDir dir_{"dospath"};
  const fs::path root_ = dir_.path();
  std::map<std::string, std::string> env_;
};

TEST_F(DosPathTest, ResolvesDrivesSeparatorsCaseAndCharacters) {
  struct Case {
    std::string typed;
    NameEncoding encoding;
    fs::path expected;  // relative to root_
  };
  const Case cases[] = {
      {"C:\\IMAGES\\NEW.TIF", kUtf8, "c/images/NEW.TIF"},
      {"C:\\IMAGES\\SCOPE1.TIF", kUtf8, "c/images/scope1.tif"},  // the existing file is replaced
      {"C:/IMAGES/NEW.TIF", kUtf8, "c/images/NEW.TIF"},
      {"C:\\MIXED\\DEEP\\A.TIF", kUtf8, "c/Mixed/deep/A.TIF"},
      {"C:\\A.TIF", kUtf8, "c/A.TIF"},
      {"C:\\\\IMAGES\\\\A.TIF", kUtf8, "c/images/A.TIF"},
      {"D:\\X.TIF", kUtf8, "d/X.TIF"},
      {"C:\\IMAGES\\SCOPE1.TIF", kAscii, "c/images/scope1.tif"},
      // A new file gets the name as shown, upper-cased.
      {"c:\\images\\n.TIF", kUtf8, "c/images/N.TIF"},
      // Of several names that match, the one exactly as typed.
      {"c:\\amb\\x\\A.TIF", kUtf8, "c/amb/x/A.TIF"},
      {"c:\\amb\\X\\A.TIF", kUtf8, "c/amb/X/A.TIF"},
      {"C:\\TWIN\\A.TIF", kUtf8, "c/TWIN/A.TIF"},
      {"c:\\files\\SHOT.TIF", kUtf8, "c/files/SHOT.TIF"},
      // Code page 437 on screen, UTF-8 on disk; upper-casing leaves "ü" (0x81) alone.
      {"c:\\pr\201fung\\A.TIF", kUtf8, "c/Pr\u00fcfung/A.TIF"},
      {"c:\\\x8E\x99\x9A.TIF", kUtf8, "c/\u00c4\u00d6\u00dc.TIF"},
      {"c:\\\x84\x94\x81.TIF", kUtf8, "c/\u00e4\u00f6\u00fc.TIF"},
      {"C:\\\xE1\xFF.TIF", kUtf8, "c/\u00df\u00a0.TIF"},
  };
  for (const auto& c : cases) {
    fs::path out;
    Status s = resolve_dos_path(c.typed, c.encoding, env(), &out);
    ASSERT_TRUE(s.is_ok()) << c.typed << ": " << s.message();
    EXPECT_EQ(out, root_ / c.expected) << c.typed;
  }
}

TEST_F(DosPathTest, PathWithoutDriveIsALinuxPath) {
  fs::path out;
  const std::string typed = (root_ / "c" / "IMAGES").string() + "\\B.TIF";
  ASSERT_TRUE(resolve_dos_path(typed, kUtf8, env(), &out).is_ok());
  EXPECT_EQ(out, root_ / "c" / "images" / "B.TIF");
}

TEST_F(DosPathTest, FailuresSayWhatIsWrongAndWhatToDo) {
  const std::string ambiguity =
      "; type the name exactly as the one you mean is written, or rename one of them";
  struct Case {
    std::string typed;
    NameEncoding encoding;
    std::string message;
  };
  const Case cases[] = {
      {"E:\\A.TIF", kUtf8,
       "E:\\A.TIF: drive E: is not mapped; set HARKOPIX_DRIVE_E to a directory, or choose another "
       "path"},
      {"C:", kUtf8, "C:: the path names no file"},
      {"C:\\NOSUCH\\A.TIF", kUtf8,
       "C:\\NOSUCH\\A.TIF: there is no directory NOSUCH in " + c() +
           "; create it or choose another storage path"},
      {"C:\\IMAGES\\SCOPE1.TIF\\A.TIF", kUtf8,
       "C:\\IMAGES\\SCOPE1.TIF\\A.TIF: there is no directory SCOPE1.TIF in " + c() +
           "/images; create it or choose another storage path"},
      // Case is ignored for a to z alone: "Ü" (0x9A) is not "ü".
      {"C:\\PR\232FUNG\\A.TIF", kUtf8,
       "C:\\PR\232FUNG\\A.TIF: there is no directory PR\232FUNG in " + c() +
           "; create it or choose another storage path"},
      // A mapped directory with a name beyond ASCII is shown in code page 437.
      {"P:\\NOSUCH\\A.TIF", kUtf8,
       "P:\\NOSUCH\\A.TIF: there is no directory NOSUCH in " + c() +
           "/Pr\201fung; create it or choose another storage path"},
      // More than one match and none exactly as typed.
      {"C:\\Twin\\A.TIF", kUtf8,
       "C:\\TWIN\\A.TIF: TWIN and twin in " + c() + " both match Twin" + ambiguity},
      {"c:\\files\\shot.TIF", kUtf8,
       "C:\\FILES\\SHOT.TIF: SHOT.TIF and shot.tif in " + c() + "/files both match shot.TIF" +
           ambiguity},
      {"c:\\both\\PR\201Fung\\A.TIF", kUtf8,
       "C:\\BOTH\\PR\201FUNG\\A.TIF: PR\201FUNG and Pr\201fung in " + c() +
           "/both both match PR\201Fung" + ambiguity},
      // The target is an existing directory.
      {"C:\\IMAGES\\TARGET.TIF", kUtf8,
       "C:\\IMAGES\\TARGET.TIF: there is a directory target.tif in " + c() +
           "/images where the file would go; type another name"},
      // Control bytes, with their position in the file name or in the storage path.
      {"C:\\IMAGES\\ab\033c.TIF", kUtf8,
       "C:\\IMAGES\\AB\033C.TIF: the file name holds a control character (0x1B) at position 3; "
       "type the name without it"},
      {"C:\\A\x7F.TIF", kAscii,
       "C:\\A\x7F.TIF: the file name holds a control character (0x7F) at position 2; type the name "
       "without it"},
      {std::string("C:\\\0.TIF", 8), kUtf8,
       std::string("C:\\\0.TIF", 8) + ": the file name holds a control character (0x00) at "
                                      "position 1; type the name without it"},
      {"c:\\a\001b\\X.TIF", kUtf8,
       "C:\\A\001B\\X.TIF: the storage path holds a control character (0x01) at position 5; "
       "RESTART and type the storage path without it"},
      {"E:\\A\033\\X.TIF", kUtf8,
       "E:\\A\033\\X.TIF: the storage path holds a control character (0x1B) at position 5; RESTART "
       "and type the storage path without it"},
      // A locale that is not UTF-8 cannot hold names beyond ASCII.
      {"c:\\\x8E\x99\x9A.TIF", kAscii,
       "C:\\\x8E\x99\x9A.TIF: the name \x8E\x99\x9A.TIF is not ASCII, and the locale is not UTF-8; "
       "start the program in a UTF-8 locale (such as LC_ALL=C.UTF-8) or use an ASCII name"},
      {"c:\\pr\201fung\\A.TIF", kAscii,
       "C:\\PR\201FUNG\\A.TIF: the name PR\201FUNG is not ASCII, and the locale is not UTF-8; "
       "start the program in a UTF-8 locale (such as LC_ALL=C.UTF-8) or use an ASCII name"},
      // The length the system sees is the name's length in UTF-8.
      {"C:\\" + std::string(300, 'A') + ".TIF", kUtf8,
       "C:\\" + std::string(300, 'A') + ".TIF: the file name is longer than the system accepts"},
      {"C:\\" + std::string(126, '\x8E') + ".TIF", kUtf8,
       "C:\\" + std::string(126, '\x8E') + ".TIF: the file name is longer than the system accepts"},
  };
  for (const auto& c : cases) {
    fs::path out = "untouched";
    Status s = resolve_dos_path(c.typed, c.encoding, env(), &out);
    EXPECT_EQ(s.message(), c.message) << c.typed;
    EXPECT_EQ(out, "untouched") << c.typed;
  }
}

TEST(DosPathDefaultTest, DriveCIsTheCurrentDirectory) {
  fs::path out;
  ASSERT_TRUE(resolve_dos_path(
                  "C:\\X.TIF", kUtf8, [](const char*) { return std::nullopt; }, &out)
                  .is_ok());
  EXPECT_EQ(out, fs::path(".") / "X.TIF");
}

}  // namespace
}  // namespace harkopix::workflow
