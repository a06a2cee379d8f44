/*
 * Splits an interface URI into scheme, host, port, path and options, and looks up or checks those
 * options afterwards. parse_interface_uri() moves one index through the text from left to right,
 * with the first '?' after the scheme as the border between address and query, and calls
 * percent_decode() on option values alone. Each parser fills a local result and hands it over at
 * the end, so a failure leaves the caller's object as it was. Whether an option name is acceptable
 * is decided later, by check_option_names() with the caller's list.
 */
#include "gpib/interface_uri.h"

#include <cctype>

#include "base/ascii_case.h"
#include "base/whole_number.h"

namespace harkopix::gpib {
namespace {

// `where` counts from 0 and the message from 1: an error at index 8 reads "at character 9".
Status bad(const std::string& text, std::size_t where, const std::string& what) {
  return Status::invalid("interface \"" + text + "\"",
                         "at character " + std::to_string(where + 1) + ": " + what);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> InterfaceUri::option(std::string_view name) const {
  // Scanning on after a match makes the last one win: "?baud=9600&baud=115200" gives 115200.
  std::optional<std::string> value;
  for (const auto& [k, v] : options)
    if (k == name) value = v;
  return value;
}

Status percent_decode(std::string_view text, std::string* out) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, while "%4" stops
    // here before text[i + 2] is read.
    if (i + 2 >= text.size())
      return Status::invalid("percent-escape", "'%' is not followed by two hexadecimal digits");
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0)
      return Status::invalid("percent-escape", "'%' is not followed by two hexadecimal digits");
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'. The result is not scanned again, so "%2541"
    // becomes "%41" and stays so.
    result += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  *out = std::move(result);
  return Status::ok();
}

Status parse_interface_uri(std::string_view text_view, InterfaceUri* uri) {
  const std::string text(text_view);
  InterfaceUri u;
  u.text = text;
  if (text.empty()) return Status::invalid("interface", "the interface URI is empty");
  // A control byte would be cut off (NUL) or sent on as it is by the calls that take a host or
  // a path; in an option value it may be written as a percent-escape.
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x20 || b == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const std::string code = {kHex[b >> 4], kHex[b & 15]};
      std::string what = "the control character 0x" + code;
      what += " cannot stand in a URI (in an option value, write it as %" + code + ")";
      return bad(text, at, what);
    }
  }

  std::size_t i = 0;
  while (i < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '_'))
    ++i;
  if (i == 0) return bad(text, 0, "a URI starts with its scheme, such as sim or prologix");
  u.scheme = ascii_lower(text.substr(0, i));

  std::size_t query = text.find('?', i);
  // A scheme directly followed by '?' or by the end of the text, as in "sim?x=1", makes i equal to
  // rest_end and skips the address part.
  const std::size_t rest_end = query == std::string::npos ? text.size() : query;
  if (i < rest_end) {
    if (text[i] != ':') return bad(text, i, "expected ':' or '?' after the scheme");
    ++i;
    if (text.compare(i, 2, "//") == 0) {
      i += 2;
      u.has_authority = true;
      std::size_t host_end = text.find('/', i);
      // A '/' beyond the '?' belongs to an option value and must not end the host.
      if (host_end == std::string::npos || host_end > rest_end) host_end = rest_end;
      std::string authority = text.substr(i, host_end - i);
      std::size_t colon = authority.rfind(':');
      if (!authority.empty() && authority.front() == '[') {  // [v6-address]:port
        std::size_t close = authority.find(']');
        if (close == std::string::npos) return bad(text, i, "'[' without ']'");
        u.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] != ':')
          return bad(text, i + close + 1, "expected ':' and a port, or nothing, after ']'");
        // The colon found by rfind() may lie inside the address, so it is replaced by the one
        // right after ']', if there is one. "[::1]:80" has close = 4, host "::1" and colon = 5;
        // "[::1]" has no port.
        colon = close + 1 < authority.size() ? close + 1 : std::string::npos;
      } else {
        // Without a colon the length is npos, which takes the whole authority.
        u.host = authority.substr(0, colon);
      }
      if (u.host.empty()) return bad(text, i, "no host name after '//'");
      if (colon != std::string::npos) {
        int port = 0;
        if (!parse_whole_number(authority.substr(colon + 1), &port) || port < 1 || port > 65535)
          return bad(text, i + colon + 1, "the port must be a number from 1 to 65535");
        u.port = port;
      }
      i = host_end;
      if (i < rest_end) u.path = text.substr(i + 1, rest_end - i - 1);  // after the '/'
    } else {
      u.path = text.substr(i, rest_end - i);
    }
  }

  if (query != std::string::npos) {
    std::size_t p = query + 1;
    // The last item sets p to size + 1, which ends the loop; p equal to the size is a valid start
    // for find() and gives an empty item. Empty items, as in "a=1&&b=2", are skipped.
    while (p <= text.size()) {
      std::size_t amp = text.find('&', p);
      if (amp == std::string::npos) amp = text.size();
      std::string item = text.substr(p, amp - p);
      if (!item.empty()) {
        const std::size_t eq = item.find('=');
        if (eq == 0) return bad(text, p, "an option has no name before '='");
        std::string name = item.substr(0, eq);
        std::string value;
        if (eq != std::string::npos) {
          // Decoding comes after the split at '&' and '=', so %26 puts a '&' into a value without
          // starting a new option. The first '=' separates: "a=b=c" has the value "b=c". A name
          // without '=' keeps an empty value.
          Status s = percent_decode(item.substr(eq + 1), &value);
          if (!s.is_ok()) return bad(text, p + eq + 1, s.detail());
        }
        u.options.emplace_back(std::move(name), std::move(value));
      }
      p = amp + 1;
    }
  }
  *uri = std::move(u);
  return Status::ok();
}

Status check_option_names(const InterfaceUri& uri, std::initializer_list<std::string_view> known) {
  for (const auto& [name, value] : uri.options) {
    bool found = false;
    // With an empty `known` any option at all is refused.
    for (auto k : known) found = found || k == name;
    if (!found) {
      std::string allowed;
      for (auto k : known) allowed += (allowed.empty() ? "" : ", ") + std::string(k);
      return Status::invalid(uri.context(), "unknown option \"" + name + "\"" +
                                                (allowed.empty() ? " (this interface takes none)"
                                                                 : " (known: " + allowed + ")"));
    }
  }
  return Status::ok();
}

}  // namespace harkopix::gpib
