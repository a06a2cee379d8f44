// Constants of the NI-488 function set as published by National Instruments and kept by
// linux-gpib: the status word bits, the error codes and the time-out codes; and what each
// error code means to this program, one row per code in a table. Constants and lookups only;
// thread-safe.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "base/status.h"

namespace harkopix::gpib {

// ibsta bits
inline constexpr int DCAS = 0x1;
inline constexpr int DTAS = 0x2;
inline constexpr int LACS = 0x4;
inline constexpr int TACS = 0x8;
inline constexpr int ATN = 0x10;
inline constexpr int CIC = 0x20;
inline constexpr int REM = 0x40;
inline constexpr int LOK = 0x80;
inline constexpr int CMPL = 0x100;
inline constexpr int EVENT = 0x200;
inline constexpr int SPOLL = 0x400;
inline constexpr int RQS = 0x800;
inline constexpr int SRQI = 0x1000;
inline constexpr int END = 0x2000;
inline constexpr int TIMO = 0x4000;
inline constexpr int ERR = 0x8000;

// iberr values
inline constexpr int EDVR = 0;
inline constexpr int ECIC = 1;
inline constexpr int ENOL = 2;
inline constexpr int EADR = 3;
inline constexpr int EARG = 4;
inline constexpr int ESAC = 5;
inline constexpr int EABO = 6;
inline constexpr int ENEB = 7;
inline constexpr int EDMA = 8;
inline constexpr int EOIP = 10;
inline constexpr int ECAP = 11;
inline constexpr int EFSO = 12;
inline constexpr int EBUS = 14;
inline constexpr int ESTB = 15;
inline constexpr int ESRQ = 16;
inline constexpr int ETAB = 20;
// NI-488.2's: the address or board is locked (by another client of a shared interface).
inline constexpr int ELCK = 21;

// Time-out codes
inline constexpr int TNONE = 0;
inline constexpr int T10us = 1;
inline constexpr int T30us = 2;
inline constexpr int T100us = 3;
inline constexpr int T300us = 4;
inline constexpr int T1ms = 5;
inline constexpr int T3ms = 6;
inline constexpr int T10ms = 7;
inline constexpr int T30ms = 8;
inline constexpr int T100ms = 9;
inline constexpr int T300ms = 10;
inline constexpr int T1s = 11;
inline constexpr int T3s = 12;
inline constexpr int T10s = 13;
inline constexpr int T30s = 14;
inline constexpr int T100s = 15;
inline constexpr int T300s = 16;
inline constexpr int T1000s = 17;

// The wait a time-out code stands for; TNONE (no limit) gives microseconds::max(). A code
// outside 0 to 17 gives microseconds::zero(): the caller reports EARG.
std::chrono::microseconds timeout_duration(int code);
// The shortest time-out code of at least `wait` (T10us up to T1000s; T1000s for anything
// longer): NI-488 has no other waits, so a wait asked for is rounded up to one.
int timeout_code_for(std::chrono::microseconds wait);

// One error code: its number and name, the Status code a failure with it becomes, and the
// words that say what went wrong ("no listener on the bus"), which a message follows with the
// name ("(iberr ENOL)").
struct IberrRow {
  int number;
  const char* name;  // "ENOL"
  Status::Code code;
  const char* words;
};

// A row for each iberr value above, in the order of their numbers.
std::span<const IberrRow> iberr_table();

// The row of `iberr`, or nullptr for a code without one (NI's own 22 to 28, say).
const IberrRow* iberr_row(int iberr);

// The code's name by its number ("EABO" for 6), or the number itself ("21") for a code
// without a row: what messages show after "iberr ".
std::string iberr_name(int iberr);

}  // namespace harkopix::gpib
