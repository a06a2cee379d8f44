/*
 * Checks the advice given when a serial device can't be opened, and the group lookup that advice
 * depends on. The first test feeds serial_open_error() fixed paths, errno values and group names,
 * so it needs no device and compares whole messages. The second runs owning_group() on a temporary
 * file whose group and mode it sets itself. An empty string is how both functions express that no
 * group fits.
 */
#include "gpib/serial_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/test_support.h"

namespace harkopix::gpib {
namespace {

TEST(SerialAccessTest, ACauseThatSaysWhatToDo) {
  const struct {
    const char* path;
    int err;
    // Empty when no group may use the device; the advice then starts with a udev rule, since
    // joining a group alone would not help.
    const char* group;
    Status::Code code;
    const char* message;
  } cases[] = {
      {"/dev/ttyUSB0", EACCES, "dialout", Status::Code::kPermission,
       "prologix:/dev/ttyUSB0: permission denied on /dev/ttyUSB0: add the user to the group "
       "dialout (sudo usermod -aG dialout $USER), then log in again"},
      {"/dev/ttyUSB0", EACCES, "", Status::Code::kPermission,
       "prologix:/dev/ttyUSB0: permission denied on /dev/ttyUSB0: no group may use it; give it "
       "to the dialout group (a udev rule with GROUP=\"dialout\", MODE=\"0660\") and add the "
       "user to that group (sudo usermod -aG dialout $USER), then log in again"},
      {"/dev/ttyACM0", EACCES, "dialout", Status::Code::kPermission,
       "prologix:/dev/ttyACM0: permission denied on /dev/ttyACM0: add the user to the group "
       "dialout (sudo usermod -aG dialout $USER), then log in again; on /dev/ttyACM* "
       "ModemManager may be probing the adapter as a modem: wait a few seconds, or stop it "
       "(systemctl stop ModemManager) or tell it to ignore the device (udev: "
       "ENV{ID_MM_DEVICE_IGNORE}=\"1\")"},
      {"/dev/ttyACM1", EBUSY, "dialout", Status::Code::kUnavailable,
       "prologix:/dev/ttyACM1: device or resource busy: on /dev/ttyACM* ModemManager may be "
       "probing the adapter as a modem: wait a few seconds, or stop it (systemctl stop "
       "ModemManager) or tell it to ignore the device (udev: ENV{ID_MM_DEVICE_IGNORE}=\"1\")"},
  };
  for (const auto& c : cases) {
    // The label, here the path behind "prologix:", only opens the message; the path itself decides
    // whether the ModemManager advice is added, as the ttyUSB0 and ttyACM0 rows show for the same
    // EACCES.
    const Status s = serial_open_error(std::string("prologix:") + c.path, c.path, c.err, c.group);
    EXPECT_EQ(s.code(), c.code) << c.path;
    EXPECT_EQ(s.message(), c.message);
  }
  // Anything else is told as any device's failure.
  EXPECT_EQ(
      serial_open_error("prologix:/dev/ttyUSB9", "/dev/ttyUSB9", ENOENT, "").message(),
      serial_open_error("prologix:/dev/ttyUSB9", "/dev/ttyUSB9", ENOENT, "dialout").message());
  EXPECT_NE(serial_open_error("x", "/dev/ttyUSB0", EBUSY, "").code(), Status::Code::kOk);
}

TEST(SerialAccessTest, TheGroupToJoin) {
  ::harkopix::testing::TempDir dir("serial-access");
  const std::string device = (dir.path() / "ttyUSB0").string();
  { std::ofstream(device).put('x'); }
  // The file's group: dialout as root (root's own group is no group to join), else ours.
  const group* own = ::geteuid() == 0 ? ::getgrnam("dialout") : ::getgrgid(::getegid());
  // Null when the system has no dialout group or no entry for our group id; the skip leaves the
  // test before the pointer is read.
  if (own == nullptr) GTEST_SKIP() << "no group to give the file to";
  const std::string name = own->gr_name;
  // A uid of -1 leaves the owner unchanged, so an ordinary user can make this call for a file of
  // their own and a group they are in.
  ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), own->gr_gid), 0);
  const struct {
    mode_t mode;
    // The group counts only if it can both read and write: 0660 and 0666 name it, while 0640 gives
    // it reading alone and yields "".
    bool named;
  } cases[] = {{0660, true}, {0600, false}, {0640, false}, {0666, true}};
  for (const auto& c : cases) {
    // chmod() sets the mode exactly, whereas a mode given at creation would be cut by the umask.
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
    // Group id 0 expects "" whatever the mode. A failure prints the mode in decimal, so 0660 shows
    // as 432.
    EXPECT_EQ(owning_group(device), c.named && own->gr_gid != 0 ? name : "") << c.mode;
  }
  EXPECT_EQ(owning_group("/no/such/device"), "");
}

}  // namespace
}  // namespace harkopix::gpib
