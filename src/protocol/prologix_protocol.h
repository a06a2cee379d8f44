// The Prologix GPIB-USB / GPIB-ETHERNET command set (Prologix user manuals; AR488 adapters
// speak the same): the commands our back end sends, the data escaping, and the splitting of
// what a host sends into command and data lines, which the adapter emulation uses.
// Plain values and functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace harkopix::prologix {

inline constexpr int kTcpPort = 1234;  // GPIB-ETHERNET
inline constexpr int kDefaultBaud = 115200;
// The baud rates a serial adapter may be given, lowest first: those termios names.
inline constexpr int kBaudRates[] = {1200,  2400,   4800,   9600,   19200, 38400,
                                     57600, 115200, 230400, 460800, 921600};

// The byte that makes the next data byte literal (ASCII ESC).
inline constexpr std::uint8_t kEscape = 27;
inline constexpr std::uint8_t kCr = 13;
inline constexpr std::uint8_t kLf = 10;
inline constexpr std::uint8_t kPlus = '+';

// Commands, each sent as one line ended by LF.
inline constexpr std::string_view kModeController = "++mode 1";
// Device mode, listening to every talker whatever its address (receive only): how a
// front-panel hardcopy of a talk-only instrument is taken.
inline constexpr std::string_view kModeDevice = "++mode 0";
inline constexpr std::string_view kListenOnly = "++lon 1";
inline constexpr std::string_view kAutoOff = "++auto 0";
inline constexpr std::string_view kEosNone = "++eos 3";  // nothing appended to our writes
inline constexpr std::string_view kEoiOn = "++eoi 1";    // EOI with the last byte written
inline constexpr std::string_view kEotEnable = "++eot_enable 1";
// Answered with the setting ("1", "0"); older firmware that lacks the command says nothing.
inline constexpr std::string_view kEotEnableQuery = "++eot_enable";
inline constexpr std::string_view kEotChar = "++eot_char ";     // + decimal byte value
inline constexpr std::string_view kReadTmo = "++read_tmo_ms ";  // + milliseconds
inline constexpr std::string_view kAddr = "++addr ";            // + primary address
inline constexpr std::string_view kReadEoi = "++read eoi";
inline constexpr std::string_view kClr = "++clr";
inline constexpr std::string_view kIfc = "++ifc";
inline constexpr std::string_view kVer = "++ver";
// + primary address: a serial poll, answered by the device's status byte as a decimal number;
// it waits for the device as long as ++read_tmo_ms says.
inline constexpr std::string_view kSpoll = "++spoll ";

// The adapter's read time-out bounds (Prologix accepts 1 to 3000 ms).
inline constexpr int kMinReadTmoMs = 1;
inline constexpr int kMaxReadTmoMs = 3000;

// True for the bytes that must be preceded by kEscape inside data: CR, LF, ESC and '+'.
constexpr bool needs_escape(std::uint8_t b) {
  return b == kCr || b == kLf || b == kEscape || b == kPlus;
}

// One data line for the adapter: every special byte preceded by kEscape, then LF.
std::string escape_data(std::span<const std::uint8_t> data);

// Splits the bytes a host sends into lines as the adapter does: an unescaped CR or LF ends a
// line, kEscape takes the next byte literally, and a line whose first two bytes are unescaped
// '+' is a command. Empty lines are dropped. Keeps a partial line between feeds.
class LineSplitter {
 public:
  struct Line {
    bool command = false;
    std::string text;  // a command without its "++"; a data line unescaped
  };

  // Adds one byte; returns true when it completed a line, now in *line.
  bool add(std::uint8_t byte, Line* line);

 private:
  std::string text_;
  bool escaped_ = false;      // the previous byte was an unescaped kEscape
  std::size_t raw_plus_ = 0;  // the line's leading unescaped '+' bytes
};

}  // namespace harkopix::prologix
