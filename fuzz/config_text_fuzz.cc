// The configuration file parser on any text. A failed parse leaves the configuration untouched
// and names the file, and a line of the text when it names one; a parse takes its interface
// from the one line that sets it, and png = yes only from a line that says so. CR LF line ends
// and a UTF-8 byte-order mark change nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "gpib/config_text.h"

namespace harkopix::gpib {
namespace {

constexpr std::string_view kFile = "gpib.conf";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Outcome {
  bool ok = false;
  std::string message;  // the error, or the URI's text and its origin
};

// A setting that a layer above owns, yes or no, as the program's png is.
std::string yes_or_no(std::string_view name, std::string_view value) {
  if (value == "yes" || value == "no") return "";
  return std::string(name) + " is yes or no";
}

const std::vector<OwnedSetting>& owned() {
  static const std::vector<OwnedSetting> settings = {{"png", "png = yes", yes_or_no}};
  return settings;
}

// The file said png = yes on the line that set it.
bool png(const Configuration& c) {
  for (const auto& [name, value] : c.owned)
    if (name == "png" && value == "yes") return true;
  return false;
}

bool untouched(const Configuration& c) {
  return c.interface.origin == "untouched" && c.interface.uri.text.empty() &&
         c.interface.address == -7 && png(c);
}

std::size_t line_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) {
    const std::size_t newline = text.find('\n', at);
    at = newline == text.npos ? text.size() : newline + 1;
  }
  return n;
}

// The line `number` (from 1) of the text, without its line end.
std::string_view line_of(std::string_view text, std::size_t number) {
  for (std::size_t at = 0, n = 1; at < text.size(); ++n) {
    const std::size_t newline = text.find('\n', at);
    const std::size_t end = newline == text.npos ? text.size() : newline;
    if (n == number) return text.substr(at, end - at);
    at = end + 1;
  }
  return {};
}

Outcome parse(std::string_view text) {
  Configuration c;
  c.interface.origin = "untouched";
  c.interface.address = -7;
  c.owned = {{"png", "yes"}};
  const Status s = parse_config_text(text, std::string(kFile), &c, owned());
  if (!s.is_ok()) {
    FUZZ_CHECK(s.code() == Status::Code::kInvalid);
    FUZZ_CHECK(untouched(c));
    FUZZ_CHECK(s.message().starts_with(std::string(kFile) + ":"));
    return {false, s.message()};
  }
  FUZZ_CHECK(!c.interface.address || (*c.interface.address >= 1 && *c.interface.address <= 30));
  if (png(c)) {
    bool said = false;
    for (std::size_t n = 1; n <= line_count(text) && !said; ++n) {
      const std::string_view line = line_of(text, n);
      said = line.find("png") != line.npos && line.find("yes") != line.npos;
    }
    FUZZ_CHECK(said);
  }
  return {true, c.interface.uri.text + "\n" + c.interface.origin + (png(c) ? "\npng" : "")};
}

// The line number of "gpib.conf:N: ..." or "gpib.conf:N", 0 when the message names none.
std::size_t line_named(std::string_view message) {
  message.remove_prefix(kFile.size());
  if (!message.starts_with(':') || message.size() < 2 || message[1] < '0' || message[1] > '9')
    return 0;
  return std::stoul(std::string(message.substr(1)));
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace
}  // namespace harkopix::gpib

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace harkopix::gpib;
  const std::string_view text = harkopix::fuzz::as_text(data, size);
  const Outcome o = parse(text);

  if (!o.ok) {
    if (const std::size_t n = line_named(o.message)) FUZZ_CHECK(n <= line_count(text));
  } else {
    // "uri text \n gpib.conf:N": line N sets the interface, and holds the URI as written.
    const std::size_t split = o.message.find('\n');
    const std::string uri = o.message.substr(0, split);
    const std::size_t origin_end = o.message.find('\n', split + 1);
    const std::string origin = o.message.substr(
        split + 1, origin_end == std::string::npos ? std::string::npos : origin_end - split - 1);
    const std::size_t n = line_named(origin);
    FUZZ_CHECK(n >= 1 && n <= line_count(text));
    const std::string_view line = line_of(text, n);
    FUZZ_CHECK(line.find("interface") != line.npos);
    FUZZ_CHECK(line.find(uri) != line.npos);
  }

  if (text.find('\r') == text.npos) {
    const Outcome crlf = parse(with_crlf(text));
    FUZZ_CHECK(crlf.ok == o.ok && crlf.message == o.message);
  }
  if (!text.starts_with(kBom)) {
    const Outcome bom = parse(std::string(kBom) + std::string(text));
    FUZZ_CHECK(bom.ok == o.ok && bom.message == o.message);
  }
  return 0;
}
