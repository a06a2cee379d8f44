// Names between the screen (code page 437) and the file system (the locale's encoding).
#include "workflow/disk_name.h"

#include <gtest/gtest.h>

#include <string>

namespace harkopix::workflow {
namespace {

// A name is converted whole or refused: with kAscii one byte above 0x7F is enough, as in "A\xFF",
// and the output string then stays as it was.
TEST(DiskNameTest, TypedNamesOnDisk) {
  struct Case {
    std::string name;
    NameEncoding encoding;
    bool written;
    std::string disk;
  };
  const Case cases[] = {
      {"SCOPE1.TIF", NameEncoding::kUtf8, true, "SCOPE1.TIF"},
      {"SCOPE1.TIF", NameEncoding::kAscii, true, "SCOPE1.TIF"},
      {"\x8E\x99\x9A.TIF", NameEncoding::kUtf8, true, "\u00c4\u00d6\u00dc.TIF"},
      {"PR\201FUNG", NameEncoding::kUtf8, true, "PR\u00fcFUNG"},
      {"\xE1\xE6\xFF", NameEncoding::kUtf8, true, "\u00df\u00b5\u00a0"},  // sharp s, micro, nbsp
      {"\xC4\xDB", NameEncoding::kUtf8, true, "\u2500\u2588"},            // box drawing too
      {"\x8E.TIF", NameEncoding::kAscii, false, "untouched"},
      {"A\xFF", NameEncoding::kAscii, false, "untouched"},
  };
  for (const auto& c : cases) {
    std::string disk = "untouched";
    EXPECT_EQ(name_to_disk(c.name, c.encoding, &disk), c.written) << c.name;
    EXPECT_EQ(disk, c.disk) << c.name;
  }
}

TEST(DiskNameTest, EveryPrintableByteComesBackFromDisk) {
  // Control bytes are left out, 0x7F among them. The counter is an int, as an 8-bit one would wrap
  // to 0 after 0xFF and never end the loop.
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;
    const std::string name(1, static_cast<char>(b));
    std::string disk;
    ASSERT_TRUE(name_to_disk(name, NameEncoding::kUtf8, &disk)) << b;
    EXPECT_EQ(name_to_screen(disk, NameEncoding::kUtf8), name) << b;
  }
}

TEST(DiskNameTest, NamesFromDiskOnScreen) {
  struct Case {
    std::string disk;
    NameEncoding encoding;
    std::string screen;
  };
  const Case cases[] = {
      {"Pr\u00fcfung", NameEncoding::kUtf8, "Pr\201fung"},
      {"/tmp/\u00c4", NameEncoding::kUtf8, "/tmp/\x8E"},
      {"\u20ac1", NameEncoding::kUtf8, "?1"},           // the euro sign is not in the code page
      {"a\tb\x1b[2J", NameEncoding::kUtf8, "a?b?[2J"},  // nor are control characters
      {"\xC2\x9B", NameEncoding::kUtf8, "?"},           // C1 control
      {"\377a", NameEncoding::kUtf8, "?a"},             // not UTF-8
      {"\xC3(", NameEncoding::kUtf8, "?("},
      {"ab\xE2\x82", NameEncoding::kUtf8, "ab?"},  // cut inside a character
      {"Pr\u00fcfung", NameEncoding::kAscii, "Pr??fung"},
      {"a\x1b[2J", NameEncoding::kAscii, "a?[2J"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_to_screen(c.disk, c.encoding), c.screen) << c.disk;
}

TEST(DiskNameTest, ControlBytes) {
  struct Case {
    std::string name;
    std::size_t at;
  };
  // Positions count from 0 and the first control byte wins: the Tab at 1, not the line end at 3.
  // Bytes from 0x80 up are no control bytes here. The NUL case passes its length, since a string
  // made from the bare literal would end before the NUL.
  const Case cases[] = {
      {"SCOPE1", std::string::npos},
      {"\x80\xFF ~", std::string::npos},
      {"AB\033C", 2},
      {std::string("\0A", 2), 0},
      {"A\x1F", 1},
      {"AB\x7F", 2},
      {"A\tB\n", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(find_control_byte(c.name), c.at) << c.name;
}

}  // namespace
}  // namespace harkopix::workflow
