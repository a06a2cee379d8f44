/*
 * Translates NI-488 time-out codes to durations and back, and error numbers to names, Status codes
 * and words. Two constant tables hold the data: the durations are indexed by code, the error rows
 * are searched by number. iberr_name() goes through iberr_row(), which walks iberr_table(), so a
 * new error code needs only a new row.
 */
#include "gpib/ni488_codes.h"

#include <array>

namespace harkopix::gpib {

std::chrono::microseconds timeout_duration(int code) {
  using std::chrono::microseconds;
  // The position is the code: index 1 is 10 microseconds and index 11 (T1s) is 1000000. Entry 0
  // just holds the place of TNONE, which is answered before the lookup.
  static constexpr std::array<long long, 18> kMicros = {
      0,      10,     30,      100,     300,      1000,     3000,      10000,     30000,
      100000, 300000, 1000000, 3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};
  if (code == TNONE) return microseconds::max();
  if (code < 0 || code > T1000s) return microseconds::zero();
  return microseconds(kMicros[code]);
}

int timeout_code_for(std::chrono::microseconds wait) {
  // A wait of 2 ms passes T1ms and stops at T3ms. Zero or less gives T10us, and even
  // microseconds::max() gives T1000s, so TNONE is never returned.
  for (int code = T10us; code < T1000s; ++code)
    if (timeout_duration(code) >= wait) return code;
  return T1000s;
}

std::span<const IberrRow> iberr_table() {
  using Code = Status::Code;
  // Static storage keeps the rows alive after the return; the span and the pointers from
  // iberr_row() refer to them.
  static constexpr IberrRow kRows[] = {
      {EDVR, "EDVR", Code::kUnavailable, "the driver failed or the descriptor is not open"},
      {ECIC, "ECIC", Code::kUnavailable, "the board is not controller-in-charge"},
      {ENOL, "ENOL", Code::kNoListener, "no listener on the bus"},
      {EADR, "EADR", Code::kIoError, "the board is not addressed correctly"},
      {EARG, "EARG", Code::kInvalid, "the value is not accepted"},
      {ESAC, "ESAC", Code::kUnavailable, "the board is not system controller"},
      {EABO, "EABO", Code::kAborted, "the operation was aborted"},
      {ENEB, "ENEB", Code::kUnavailable, "the board is not installed or cannot be reached"},
      {EDMA, "EDMA", Code::kIoError, "a DMA transfer failed"},
      {EOIP, "EOIP", Code::kIoError, "an asynchronous operation is still in progress"},
      {ECAP, "ECAP", Code::kInvalid, "the board or driver cannot do that"},
      {EFSO, "EFSO", Code::kIoError, "a file system operation failed"},
      {EBUS, "EBUS", Code::kIoError, "a command byte could not be sent on the bus"},
      {ESTB, "ESTB", Code::kIoError, "serial poll status bytes were lost"},
      {ESRQ, "ESRQ", Code::kIoError, "the service request line is stuck on"},
      {ETAB, "ETAB", Code::kIoError, "a table of the driver overflowed"},
      {ELCK, "ELCK", Code::kUnavailable, "the address is locked by another client"},
  };
  return kRows;
}

const IberrRow* iberr_row(int iberr) {
  // The numbers have gaps (9 and 13, for instance), so a number cannot serve as an index.
  for (const IberrRow& row : iberr_table())
    if (row.number == iberr) return &row;
  return nullptr;
}

std::string iberr_name(int iberr) {
  const IberrRow* row = iberr_row(iberr);
  return row ? row->name : std::to_string(iberr);
}

}  // namespace harkopix::gpib
