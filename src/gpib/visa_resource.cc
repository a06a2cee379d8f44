/*
 * Translates a VISA resource into a back end's interface URI and an optional GPIB address. The
 * text is checked for spaces and control characters, cut at its "::" marks and freed of a trailing
 * class; its first part then picks the GPIB, TCPIP or ASRL parser. Each of these composes a URI
 * and hands it to parse_interface_uri(), which can still refuse it. Results are built in locals
 * and reach the caller's arguments only after the last check, which is what leaves them untouched
 * on failure.
 */
#include "gpib/visa_resource.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/ascii_case.h"
#include "base/whole_number.h"

namespace harkopix::gpib {
namespace {

constexpr std::string_view kFormsTaken =
    "the forms taken are GPIB0::N::INSTR (an NI-488 library), TCPIP::host::gpib0,N::INSTR (a "
    "VXI-11 gateway), TCPIP::host::inst0::INSTR (a VXI-11 instrument) and ASRL/dev/ttyS0::INSTR "
    "(the scope's RS-232 port), N the address 1 to 30";

// VISA's resource classes. Only INSTR is taken; the others are named so that their refusal
// says what they are.
constexpr std::string_view kClasses[] = {"INSTR",   "INTFC",  "SOCKET",   "RAW",
                                         "SERVANT", "MEMACC", "BACKPLANE"};

// The view points into the resource text, which has to outlive the parts.
struct Part {
  std::string_view text;
  std::size_t at = 0;  // where it starts in the resource
};

Status bad(std::string_view resource, const std::string& what) {
  return Status::invalid("interface \"" + std::string(resource) + "\"", what);
}

// Offsets count from 0 in the code and from 1 in messages: offset 7 is told as character 8.
Status bad_at(std::string_view resource, std::size_t at, const std::string& what) {
  return bad(resource, "at character " + std::to_string(at + 1) + ": " + what);
}

// True for an empty text too, which lets is_type() take "GPIB" without a board. A caller that
// needs a digit has to rule out the empty text itself.
bool digits_only(std::string_view s) { return s.find_first_not_of("0123456789") == s.npos; }

bool hex_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == s.npos;
}

// "GPIB0" is the type "GPIB" and the board "0"; the board may be left out.
bool is_type(std::string_view part, std::string_view type, std::string_view* board) {
  // *board is written as soon as the type's letters match, even when the answer is false:
  // "GPIB-VXI0" leaves "-VXI0" in it. It counts only on true.
  if (part.size() < type.size() || !ascii_iequals(part.substr(0, type.size()), type)) return false;
  *board = part.substr(type.size());
  return digits_only(*board);
}

// The parts between the "::" marks; a part that opens with '[' runs to its ']' (an IPv6 host).
Status split(std::string_view text, std::vector<Part>* parts) {
  std::size_t at = 0;
  for (;;) {
    // One past the part's last character. "GPIB0::7" gives "GPIB0" at 0 and "7" at 7.
    std::size_t end = 0;
    if (at < text.size() && text[at] == '[') {
      // An IPv6 host has "::" marks of its own, so the search for the next mark must not look
      // inside the brackets.
      const std::size_t close = text.find(']', at);
      if (close == text.npos) return bad_at(text, at, "'[' without ']'");
      end = close + 1;
      if (end < text.size() && text.compare(end, 2, "::") != 0)
        return bad_at(text, end, "expected \"::\" after ']'");
    } else {
      // find() gives npos, the largest value, when no mark is left; min() then ends the last part
      // with the text.
      end = std::min(text.find("::", at), text.size());
    }
    // No empty part gets into the list, so check_host() can call front() on the host without a
    // test.
    if (end == at)
      return bad_at(text, at,
                    at == text.size() ? "nothing follows the last \"::\""
                                      : "nothing stands between two \"::\"");
    parts->push_back(Part{text.substr(at, end - at), at});
    if (end == text.size()) return Status::ok();
    // After a closing "::" this equals text.size(), and the next round refuses the empty part.
    at = end + 2;
  }
}

Status parse_address(std::string_view resource, std::string_view written, int* address) {
  int n = 0;
  if (!parse_whole_number(written, &n) || n < 1 || n > 30)
    return bad(resource,
               "the address \"" + std::string(written) + "\" is not a number from 1 to 30");
  *address = n;
  return Status::ok();
}

bool host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// A host name or IPv4 address as the host look-up takes it, or an IPv6 address in brackets,
// with a zone or without ([fe80::1%eth0], [::1]). The URI takes either as it is written.
Status check_host(std::string_view resource, std::string_view host) {
  // split() ends a part that opens with '[' at its ']', so dropping the first and last characters
  // leaves the inside. "[]" gives an empty address, which fails for want of a ':'.
  if (host.front() == '[') {
    const std::string_view inside = host.substr(1, host.size() - 2);
    const std::size_t percent = inside.find('%');
    // Without a '%' the count is npos and the whole inside is the address; "fe80::1%eth0" gives
    // "fe80::1" and the zone "eth0".
    const std::string_view address = inside.substr(0, percent);
    bool good = address.find(':') != address.npos &&
                address.find_first_not_of("0123456789abcdefABCDEF:.") == address.npos;
    if (percent != inside.npos) {
      const std::string_view zone = inside.substr(percent + 1);
      good = good && !zone.empty();
      for (const char c : zone) good = good && host_name_char(c);
    }
    if (!good) return bad(resource, "the host " + std::string(host) + " is not an IPv6 address");
    return Status::ok();
  }
  for (const char c : host) {
    if (!host_name_char(c))
      return bad(resource,
                 "the host \"" + std::string(host) + "\" is not a host name or an IP address");
  }
  return Status::ok();
}

Status parse_gpib(std::string_view resource, std::string_view board, const std::vector<Part>& parts,
                  InterfaceUri* uri, std::optional<int>* address) {
  // Compared as text, so "GPIB00" is refused too.
  if (!board.empty() && board != "0")
    return bad(resource,
               "only board 0 is taken (GPIB0::N::INSTR): the program opens board \"GPIB0\", "
               "which the NI-488 driver's configuration maps to a board (linux-gpib: "
               "/etc/gpib.conf)");
  // "GPIB0::INSTR" comes here with one part, its class already taken off.
  if (parts.size() < 2)
    return bad(resource, "no address; write GPIB0::N::INSTR, N the scope's address 1 to 30");
  int primary = 0;
  if (Status s = parse_address(resource, parts[1].text, &primary); !s) return s;
  if (parts.size() > 2) {
    // "GPIB0::7::5" has a number after the address and gets the message on secondary addresses;
    // other text there gets the general one.
    if (parts.size() == 3 && digits_only(parts[2].text))
      return bad(resource,
                 "secondary addresses are not taken: the scope answers at its primary address "
                 "(GPIB0::" +
                     std::to_string(primary) + "::INSTR)");
    return bad_at(resource, parts[2].at,
                  "nothing more is taken after the address; " + std::string(kFormsTaken));
  }
  InterfaceUri u;
  if (Status s = parse_interface_uri("ni488", &u); !s) return s;
  u.text = std::string(resource);
  *uri = std::move(u);
  *address = primary;
  return Status::ok();
}

Status parse_tcpip(std::string_view resource, const std::vector<Part>& parts, InterfaceUri* uri,
                   std::optional<int>* address) {
  if (parts.size() < 2)
    return bad(resource, "no host; write TCPIP::host::inst0::INSTR or TCPIP::host::gpib0,N::INSTR");
  // "TCPIP::fe80::1" has been cut inside its address, into the host "fe80" and the device "1". Two
  // hexadecimal neighbours give that away, and no device name taken below consists of hexadecimal
  // digits alone, so a good resource is not caught.
  if (parts.size() >= 3 && hex_digits(parts[1].text) && hex_digits(parts[2].text))
    return bad(resource,
               "an IPv6 address is written in brackets, as in TCPIP::[fe80::1]::inst0::INSTR");
  if (parts.size() > 3)
    return bad_at(resource, parts[3].at,
                  "nothing more is taken after the device name; " + std::string(kFormsTaken));
  const std::string_view host = parts[1].text;
  if (Status s = check_host(resource, host); !s) return s;

  const std::string written = parts.size() == 3 ? std::string(parts[2].text) : "inst0";
  // The lower-case copy serves the comparisons and the URI; `written` keeps the user's letters for
  // the messages.
  const std::string device = ascii_lower(written);
  // Without a comma find() gives npos and the name is the whole device, so equal sizes below mean
  // that no address was given.
  std::string name = device.substr(0, device.find(','));
  // Asks for at least one digit after the prefix: "inst0" passes, "inst" and "inst0a" do not.
  const auto numbered = [&name](std::string_view prefix) {
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           digits_only(std::string_view(name).substr(prefix.size()));
  };
  std::optional<int> primary;
  if (numbered("inst")) {
    if (name.size() != device.size())
      return bad(resource, "an instrument's device name takes no address: \"" + written + "\"");
  } else if (numbered("gpib")) {
    if (name.size() != device.size()) {
      // Skips the name and its comma. "gpib0,7,5" leaves "7,5": 7 is checked as the address first,
      // so that the refusal of the second number can quote it.
      const std::string rest = device.substr(name.size() + 1);
      const std::size_t comma = rest.find(',');
      int n = 0;
      if (Status s = parse_address(resource, std::string_view(rest).substr(0, comma), &n); !s)
        return s;
      if (comma != rest.npos)
        return bad(resource,
                   "secondary addresses are not taken: the scope answers at its primary "
                   "address (" +
                       name + "," + std::to_string(n) + ")");
      primary = n;
    }
  } else if (numbered("hislip")) {
    return bad(resource, "HiSLIP (\"" + written +
                             "\") is not taken: HARKOPIX speaks VXI-11 (inst0, gpib0,N)");
  } else {
    return bad(resource, "\"" + written +
                             "\" is neither a VXI-11 instrument (inst0) nor a gateway's GPIB "
                             "device (gpib0,N)");
  }
  InterfaceUri u;
  // Only `name` goes into the URI; an address after the comma travels back in *address.
  if (Status s = parse_interface_uri("vxi11://" + std::string(host) + "/" + name, &u); !s) return s;
  u.text = std::string(resource);
  *uri = std::move(u);
  *address = primary;
  return Status::ok();
}

// "ASRL/dev/ttyUSB0": the serial device's path after the type. A port by number (ASRL1) is
// refused: which device a number is differs from one VISA to another.
Status parse_asrl(std::string_view resource, const std::vector<Part>& parts, InterfaceUri* uri) {
  // The caller has matched the four letters of ASRL, so the cut stays within the text.
  const std::string_view path = parts[0].text.substr(4);
  // Without its "::INSTR" the text is no VISA resource (is_visa_resource) to begin with.
  if (resource.find("::") == std::string_view::npos)
    return bad(resource, "a serial resource ends in ::INSTR: ASRL/dev/ttyS0::INSTR");
  if (path.empty() || digits_only(path))
    return bad(resource,
               "a serial port is named by its device, not its number: "
               "ASRL/dev/ttyS0::INSTR, ASRL/dev/ttyUSB0::INSTR");
  // Only an absolute path is taken; "ASRLttyS0" ends here.
  if (path.front() != '/')
    return bad(resource, "\"" + std::string(parts[0].text) + "\" resources are not taken; " +
                             std::string(kFormsTaken));
  // The path is pasted into a URI below, so characters such as '?', '%' and '#' are refused here.
  for (const char c : path) {
    // "//" at the start would be a host in the URI.
    if ((!host_name_char(c) && c != '/' && c != '+') || path.starts_with("//"))
      return bad(resource, "the device \"" + std::string(path) +
                               "\" holds a character a device path is not written with; give "
                               "it as an interface URI: serial:/dev/ttyUSB0");
  }
  // The class is off the list by now, so a second part is something left over between the device
  // and the class.
  if (parts.size() > 1)
    return bad_at(resource, parts[1].at,
                  "nothing more is taken after the device; " + std::string(kFormsTaken));
  if (!is_visa_resource(resource))
    return bad(resource, "a serial resource ends in ::INSTR: ASRL" + std::string(path) + "::INSTR");
  InterfaceUri u;
  if (Status s = parse_interface_uri("serial:" + std::string(path), &u); !s) return s;
  u.text = std::string(resource);
  *uri = std::move(u);
  return Status::ok();
}

}  // namespace

bool is_visa_resource(std::string_view text) {
  const std::size_t colon = text.find(':');
  return colon != text.npos && colon > 0 && text.compare(colon, 2, "::") == 0 &&
         text.substr(0, colon).find('?') == text.npos;
}

Status parse_visa_resource(std::string_view text, InterfaceUri* uri, std::optional<int>* address) {
  if (text.empty()) return Status::invalid("interface", "the VISA resource is empty");
  for (std::size_t at = 0; at < text.size(); ++at) {
    // As a signed char, a byte above 0x7F would be negative and count as a control character; as
    // unsigned it passes here and is left to the later checks.
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x20 || b == 0x7F || b == ' ') {
      // One digit for each half of the byte: a tab, 9, is told as 0x09.
      static constexpr char kHex[] = "0123456789ABCDEF";
      return bad_at(text, at,
                    b == ' ' ? std::string("a VISA resource has no spaces")
                             : std::string("the control character 0x") + kHex[b >> 4] +
                                   kHex[b & 15] + " cannot stand in a VISA resource");
    }
  }
  std::vector<Part> parts;
  if (Status s = split(text, &parts); !s) return s;

  std::string_view board;
  const bool gpib = is_type(parts[0].text, "GPIB", &board);
  // Matched by its first four letters alone, since a path follows them and is_type() takes nothing
  // but digits there.
  const bool asrl = parts[0].text.size() >= 4 && ascii_iequals(parts[0].text.substr(0, 4), "ASRL");
  // The TCPIP test writes `board` too, but it runs only when the type is not GPIB, so the board
  // that parse_gpib() gets is not overwritten.
  if (!gpib && !asrl && !is_type(parts[0].text, "TCPIP", &board))
    return bad(text, "\"" + std::string(parts[0].text) + "\" resources are not taken; " +
                         std::string(kFormsTaken));
  // The class ends the resource when it is there; INSTR is what it means when it is not.
  for (const std::string_view c : kClasses) {
    // The size test keeps the type itself in the list, so parts[0] exists for the parsers.
    if (parts.size() < 2 || !ascii_iequals(parts.back().text, c)) continue;
    if (c != "INSTR")
      return bad(text, "the resource class " + std::string(c) + " is not taken (only INSTR); " +
                           std::string(kFormsTaken));
    parts.pop_back();
    // One class at most is taken off: "GPIB0::7::INSTR::INSTR" keeps an INSTR as its third part,
    // which parse_gpib() refuses.
    break;
  }
  if (asrl) {
    if (Status s = parse_asrl(text, parts, uri); !s) return s;
    // Cleared only after parse_asrl() succeeded, so a failure keeps the caller's old value.
    address->reset();
    return Status::ok();
  }
  return gpib ? parse_gpib(text, board, parts, uri, address)
              : parse_tcpip(text, parts, uri, address);
}

Status parse_interface(std::string_view text, InterfaceUri* uri, std::optional<int>* address) {
  if (is_visa_resource(text)) return parse_visa_resource(text, uri, address);
  InterfaceUri u;
  if (Status s = parse_interface_uri(text, &u); !s) return s;
  *uri = std::move(u);
  // A URI names no address, so one left from an earlier call must not stay, but it goes only once
  // the URI has parsed.
  address->reset();
  return Status::ok();
}

}  // namespace harkopix::gpib
