// The words of the ni488 back end for one call, from the call, the status words and what the
// library wrote to standard error meanwhile. The lines are linux-gpib's own; each row is a
// fault a user meets (no kernel driver, no configuration, a name it lacks, the device file's
// permissions), with and without the lines captured, and the NI library beside it.
#include "gpib/ni488_cause.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "gpib/ni488_codes.h"

namespace harkopix::gpib {
namespace {

using Code = Status::Code;
using Lines = std::vector<std::string>;

constexpr Ni488Library kLinux = Ni488Library::kLinuxGpib;
// Lines from this library are not read: with kDeviceFileLines and ENOENT it still gets kOldWords.
constexpr Ni488Library kNi = Ni488Library::kOther;
constexpr int kFailed = ERR | CMPL;

// Expected for ENOENT in ibcnt, with or without captured lines. The row that names /dev/gpib1
// spells its text out, because the path follows the captured line and not the name GPIB0.
const std::string kNoKernelDriver =
    "the linux-gpib kernel driver is not loaded or gpib_config has not been run (no /dev/gpib0): "
    "load the board's driver module, then run gpib_config";
// The fallback for a failed find: no lines and no errno, an errno such as ENODEV without advice of
// its own, or a library other than linux-gpib.
const std::string kOldWords =
    "the name is not configured in the driver's configuration (linux-gpib: /etc/gpib.conf or the "
    "file named by IB_CONFIG), or its board cannot be opened";
// Goes with kPermission instead of kNotFound. The path is /dev/gpib0 even in the row whose
// captured line ends before any path.
const std::string kDenied =
    "permission denied on /dev/gpib0: add the user to the group that owns it (often gpib), then "
    "log in again";

// These say that the device file did not open but not why, so ibcnt decides: ENOENT leads to
// kNoKernelDriver, EACCES to kDenied.
const Lines kDeviceFileLines = {"libgpib: ibBoardOpen failed to open device file /dev/gpib0",
                                "libgpib: ibfind failed to get descriptor"};

// Each row is a find that failed with EDVR; the errno, the captured lines and the library select
// the cause. The message is the call, the cause, then the codes in brackets, with the system error
// added if ibcnt holds one that belongs to this failure: EACCES ends in "iberr EDVR, system error
// 13: Permission denied", 0 in "iberr EDVR" alone.
TEST(Ni488CauseTest, FailedFindsAreWordedFromTheCodesAndTheLibrarysLines) {
  const struct {
    const char* fault;
    Ni488Library library;
    const char* name;
    int ibsta;
    long ibcnt;
    // No value means that nothing was captured; an empty list means that the library was heard and
    // said nothing. With ibcnt 0 the first gives kOldWords, the second a name missing from the
    // configuration.
    std::optional<Lines> said;
    Code code;
    std::string message;
  } rows[] = {
      {"no device file, errno in ibcnt", kLinux, "GPIB0", kFailed, ENOENT, kDeviceFileLines,
       Code::kNotFound,
       "finding GPIB0: " + kNoKernelDriver +
           " (iberr EDVR, system error 2: No such file or directory)"},
      {"no device file, said with perror's line", kLinux, "GPIB0", kFailed, 0,
       Lines{"libgpib: ibBoardOpen failed to open device file /dev/gpib1",
             "libgpib: No such file or directory"},
       Code::kNotFound,
       "finding GPIB0: the linux-gpib kernel driver is not loaded or gpib_config has not been "
       "run (no /dev/gpib1): load the board's driver module, then run gpib_config (iberr EDVR)"},
      {"no device file, the lines not captured", kLinux, "GPIB0", kFailed, ENOENT, std::nullopt,
       Code::kNotFound,
       "finding GPIB0: " + kNoKernelDriver +
           " (iberr EDVR, system error 2: No such file or directory)"},
      {"device file forbidden", kLinux, "DEV1", kFailed, EACCES, kDeviceFileLines,
       Code::kPermission,
       "finding DEV1: " + kDenied + " (iberr EDVR, system error 13: Permission denied)"},
      {"device file forbidden, the lines not captured", kLinux, "GPIB0", kFailed, EACCES,
       std::nullopt, Code::kPermission,
       "finding GPIB0: " + kDenied + " (iberr EDVR, system error 13: Permission denied)"},
      {"device file forbidden, said with perror's line", kLinux, "GPIB0", kFailed, 0,
       Lines{"libgpib: ibBoardOpen failed to open device file", "libgpib: Permission denied"},
       Code::kPermission, "finding GPIB0: " + kDenied + " (iberr EDVR)"},
      // ibcnt still holds an earlier call's errno: it is not this failure's.
      {"no configuration file", kLinux, "GPIB0", kFailed, EBADF,
       Lines{"failed to open configuration file"}, Code::kNotFound,
       "finding GPIB0: no /etc/gpib.conf (or the file IB_CONFIG names): write one that names "
       "board GPIB0 (iberr EDVR)"},
      {"a configuration that does not parse", kLinux, "GPIB0", kFailed, 0,
       Lines{"input error on line 3 of /etc/gpib.conf", "failed to parse configuration file"},
       Code::kInvalid,
       "finding GPIB0: linux-gpib cannot read /etc/gpib.conf (or the file IB_CONFIG names): "
       "correct the line that it names (iberr EDVR)"},
      {"a name the configuration lacks", kLinux, "DEV1", kFailed, EBADF, Lines{}, Code::kNotFound,
       "finding DEV1: DEV1 is not named in /etc/gpib.conf (or the file IB_CONFIG names): name it "
       "there as name = \"DEV1\" (names are case-sensitive) (iberr EDVR)"},
      // Lines of something else tell nothing of the find.
      {"a name the configuration lacks, among other lines", kLinux, "GPIB0", kFailed, 0,
       Lines{"some other library's chatter"}, Code::kNotFound,
       "finding GPIB0: GPIB0 is not named in /etc/gpib.conf (or the file IB_CONFIG names): name "
       "it there as name = \"GPIB0\" (names are case-sensitive) (iberr EDVR)"},
      {"nothing known: the lines not captured, no errno", kLinux, "GPIB0", kFailed, 0, std::nullopt,
       Code::kNotFound, "finding GPIB0: " + kOldWords + " (iberr EDVR)"},
      {"the board failed otherwise", kLinux, "GPIB0", kFailed, ENODEV,
       Lines{"libgpib: ibfind failed to get descriptor"}, Code::kNotFound,
       "finding GPIB0: " + kOldWords + " (iberr EDVR, system error 19: No such device)"},
      {"NI's library: the codes alone", kNi, "GPIB0", kFailed, ENOENT, kDeviceFileLines,
       Code::kNotFound,
       "finding GPIB0: " + kOldWords + " (iberr EDVR, system error 2: No such file or directory)"},
      // ibfind gave -1 without ERR: still a failure.
      {"a library that forgot ERR", kLinux, "GPIB0", CMPL, 0, Lines{}, Code::kNotFound,
       "finding GPIB0: GPIB0 is not named in /etc/gpib.conf (or the file IB_CONFIG names): name "
       "it there as name = \"GPIB0\" (names are case-sensitive) (iberr EDVR)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    const StatusWords words{row.ibsta, EDVR, row.ibcnt};
    // The true says that the find itself failed, which makes the result a failure even without
    // ERR. The name is passed apart from the phrase because the advice repeats it, as in name =
    // "DEV1".
    const IbResult r = ni488_outcome({std::string("finding ") + row.name, row.name, true}, words,
                                     row.library, row.said);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.iberr, EDVR);
    EXPECT_EQ(r.ibcnt, 0);  // a system error code is no count of bytes
    EXPECT_EQ(r.cause.code(), row.code);
    EXPECT_EQ(r.cause.message(), row.message);
  }
}

// Away from finds the words follow iberr, except that TIMO takes precedence: EDVR alone gives
// kUnavailable, EDVR with TIMO gives kTimeout. Code 27 has no row in the table, so it gets general
// words, kIoError and its bare number.
TEST(Ni488CauseTest, OtherCallsKeepTheWordsOfTheErrorTable) {
  const struct {
    const char* doing;
    StatusWords words;
    Code code;
    // The count expected in the result. An ibcnt of 5 stays 5 under EABO, but EIO, also 5 on
    // Linux, becomes 0 under EDVR and moves into the message.
    long ibcnt;
    std::string message;
  } rows[] = {
      {"writing to the device",
       {kFailed, EDVR, EINVAL},
       Code::kUnavailable,
       0,
       "writing to the device: the driver failed or the descriptor is not open (iberr EDVR, "
       "system error 22: Invalid argument)"},
      {"reading from the device",
       {kFailed | TIMO, EABO, 5},
       Code::kTimeout,
       5,
       "reading from the device: no answer within the device time-out (iberr EABO)"},
      // A time-out with EDVR: ibcnt is the system error code, not the bytes that came.
      {"reading from the device",
       {kFailed | TIMO, EDVR, EIO},
       Code::kTimeout,
       0,
       "reading from the device: no answer within the device time-out (iberr EDVR, system error "
       "5: Input/output error)"},
      {"writing to the device",
       {kFailed, ENOL, 0},
       Code::kNoListener,
       0,
       "writing to the device: " + std::string(iberr_row(ENOL)->words) + " (iberr ENOL)"},
      {"clearing the device",
       {kFailed, 27, 0},
       Code::kIoError,
       0,
       "clearing the device: the driver reported an error (iberr 27)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    // Both libraries must give the same result. An empty capture would mean a missing name for a
    // failed find; with false and no name it must leave the words alone.
    for (Ni488Library library : {kLinux, kNi}) {
      const IbResult r = ni488_outcome({row.doing, "", false}, row.words, library, Lines{});
      EXPECT_TRUE(r.failed());
      EXPECT_EQ(r.ibcnt, row.ibcnt);
      EXPECT_EQ(r.cause.code(), row.code);
      EXPECT_EQ(r.cause.message(), row.message);
    }
  }
}

// With neither ERR nor the failed-find flag the call succeeded, so EDVR is a leftover and comes
// back as 0. The 4 is then a count to keep, not a system error, and the chatter yields no cause.
TEST(Ni488CauseTest, ASuccessForgetsAnEarlierError) {
  const IbResult r =
      ni488_outcome({"finding GPIB0", "GPIB0", false}, {CMPL, EDVR, 4}, kLinux, Lines{"chatter"});
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(r.iberr, 0);
  EXPECT_EQ(r.ibcnt, 4);
  EXPECT_TRUE(r.cause.is_ok());
}

}  // namespace
}  // namespace harkopix::gpib
