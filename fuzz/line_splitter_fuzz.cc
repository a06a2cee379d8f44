// Fuzz target for the Prologix line splitter and data escaping (protocol/prologix_protocol.h),
// as the adapter emulation takes what the back end sends. Two readings of the input:
//  - as messages the back end sends: commands ("++" and a text without CR, LF and ESC, ended
//    by LF) and data lines (escape_data of any bytes). Split again, they come out as they
//    went in, in order, one line each (an empty data line is none), whatever the data holds:
//    a '+', CR, LF or ESC in data never ends a line or makes it a command;
//  - as raw bytes a host may send: every line ends at an unescaped CR or LF, a data line is
//    never empty, a command is a line that began with two unescaped '+', and the bytes of the
//    lines are the input's, less the escapes, the line ends and the commands' "++".
//
// Input: messages, each [kind and length: bit 0 a command, the rest the length] [its bytes].
// Needs src/protocol/prologix_protocol.cc.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "protocol/prologix_protocol.h"

namespace {

namespace pl = harkopix::prologix;

struct Message {
  bool command = false;
  std::string text;
};

std::vector<pl::LineSplitter::Line> split(std::string_view bytes) {
  pl::LineSplitter splitter;
  std::vector<pl::LineSplitter::Line> lines;
  pl::LineSplitter::Line line;
  for (char c : bytes)
    if (splitter.add(static_cast<std::uint8_t>(c), &line)) lines.push_back(line);
  return lines;
}

void check_messages(const std::uint8_t* data, std::size_t size) {
  std::vector<Message> sent;
  std::string stream;
  for (std::size_t at = 0; at < size;) {
    const bool command = (data[at] & 1) != 0;
    const std::size_t length = std::min<std::size_t>(data[at] >> 1, size - at - 1);
    std::string text(reinterpret_cast<const char*>(data + at + 1), length);
    at += 1 + length;
    if (command) {
      for (char& c : text)
        if (c == '\r' || c == '\n' || c == static_cast<char>(pl::kEscape)) c = ' ';
      stream += "++" + text + "\n";
      sent.push_back({true, text});
    } else {
      stream += pl::escape_data(
          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      if (!text.empty()) sent.push_back({false, text});
    }
  }
  const std::vector<pl::LineSplitter::Line> lines = split(stream);
  FUZZ_CHECK(lines.size() == sent.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i].command == sent[i].command);
    FUZZ_CHECK(lines[i].text == sent[i].text);
  }
}

void check_raw(std::string_view bytes) {
  const std::vector<pl::LineSplitter::Line> lines = split(bytes);
  // What the lines may hold: the input less escapes and line ends, line by line.
  std::vector<std::string> raw(1);
  std::vector<std::size_t> plus(1);  // each line's leading unescaped '+' bytes
  bool escaped = false;
  std::size_t ends = 0;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (!escaped && b == pl::kEscape) {
      escaped = true;
      continue;
    }
    if (!escaped && (b == pl::kCr || b == pl::kLf)) {
      ++ends;
      raw.emplace_back();
      plus.push_back(0);
      continue;
    }
    if (!escaped && b == pl::kPlus && plus.back() == raw.back().size()) ++plus.back();
    escaped = false;
    raw.back() += c;
  }
  FUZZ_CHECK(lines.size() <= ends);
  std::string all;
  for (const auto& line : lines) {
    if (!line.command) FUZZ_CHECK(!line.text.empty());
    all += line.text;
  }
  std::string kept;
  std::size_t at = 0;
  for (std::size_t i = 0; i < ends; ++i) {
    kept += raw[i];
    const bool command = plus[i] >= 2;
    if (!command && raw[i].empty()) continue;
    FUZZ_CHECK(at < lines.size());
    FUZZ_CHECK(lines[at].command == command);
    FUZZ_CHECK(lines[at].text == (command ? raw[i].substr(2) : raw[i]));
    ++at;
  }
  FUZZ_CHECK(at == lines.size());
  // The commands' "++" are the only bytes of ended lines that no line holds.
  std::size_t commands = 0;
  for (const auto& line : lines) commands += line.command ? 1 : 0;
  FUZZ_CHECK(all.size() + 2 * commands == kept.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  check_messages(data, size);
  check_raw(harkopix::fuzz::as_text(data, size));
  return 0;
}
