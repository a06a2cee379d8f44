// The interface URI parser on any text. A failed parse leaves the URI untouched and says where
// the fault is, within the text; a parsed URI keeps the promises of its parts, and its
// canonical form (written here, escapes for every value byte) parses again to the same parts.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "gpib/interface_uri.h"

namespace harkopix::gpib {
namespace {

bool same_parts(const InterfaceUri& a, const InterfaceUri& b) {
  return a.scheme == b.scheme && a.has_authority == b.has_authority && a.host == b.host &&
         a.port == b.port && a.path == b.path && a.options == b.options;
}

std::string percent_encoded(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b)) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// The URI written back from its parts. A host in brackets when a bracket opens it or when it
// holds a ':' and no port follows (with a port, the last ':' is the one that counts).
std::string canonical(const InterfaceUri& u) {
  std::string s = u.scheme;
  if (u.has_authority) {
    const bool bracket = u.host.front() == '[' || (!u.port && u.host.find(':') != u.host.npos);
    s += "://" + (bracket ? "[" + u.host + "]" : u.host);
    if (u.port) s += ":" + std::to_string(*u.port);
    if (!u.path.empty()) s += "/" + u.path;
  } else if (!u.path.empty()) {
    s += ":" + u.path;
  }
  for (std::size_t i = 0; i < u.options.size(); ++i)
    s += (i == 0 ? "?" : "&") + u.options[i].first + "=" + percent_encoded(u.options[i].second);
  return s;
}

bool scheme_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool has_control_byte(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

InterfaceUri untouched() {
  InterfaceUri u;
  u.text = "untouched";
  u.scheme = "untouched";
  u.port = 7;
  u.options.emplace_back("a", "b");
  return u;
}

// "at character N: ..." names a place in the text or just past its end.
void check_position(const Status& s, std::size_t size) {
  constexpr std::string_view kAt = "at character ";
  if (!s.detail().starts_with(kAt)) return;
  const std::size_t n = std::stoul(s.detail().substr(kAt.size()));
  FUZZ_CHECK(n >= 1 && n <= size + 1);
}

}  // namespace
}  // namespace harkopix::gpib

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace harkopix;
  using namespace harkopix::gpib;
  const std::string_view text = fuzz::as_text(data, size);

  InterfaceUri u = untouched();
  const Status s = parse_interface_uri(text, &u);
  if (!s.is_ok()) {
    FUZZ_CHECK(s.code() == Status::Code::kInvalid);
    FUZZ_CHECK(same_parts(u, untouched()) && u.text == "untouched");
    check_position(s, size);
    return 0;
  }

  FUZZ_CHECK(u.text == text);
  FUZZ_CHECK(!u.scheme.empty());
  for (const char c : u.scheme) FUZZ_CHECK(scheme_character(c));
  FUZZ_CHECK(u.has_authority ? !u.host.empty() : u.host.empty() && !u.port);
  FUZZ_CHECK(!u.port || (*u.port >= 1 && *u.port <= 65535));
  FUZZ_CHECK(u.path.find('?') == std::string::npos);
  // A control byte in a host or a path would be cut off or sent on by the C calls that take
  // them; in option values it is allowed (as %1B), decoded.
  FUZZ_CHECK(!has_control_byte(u.host) && !has_control_byte(u.path));
  for (const auto& [name, value] : u.options) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find_first_of("&=") == std::string::npos);
    FUZZ_CHECK(!has_control_byte(name));
  }

  const std::string again_text = canonical(u);
  InterfaceUri again;
  const Status s2 = parse_interface_uri(again_text, &again);
  FUZZ_CHECK(s2.is_ok());
  FUZZ_CHECK(same_parts(again, u));
  return 0;
}
