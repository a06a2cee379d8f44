// The key decoder on any bytes, with up to three key strings of a terminal's own. However the
// bytes arrive, no key is a control byte as a character, every byte is decided once the escape
// wait runs out, and bytes that come one by one without a pause give the same keys as bytes
// that come at once. Printable ASCII alone comes through as its characters.
//
// The input: one byte (its low two bits: how many key strings; the rest: the size of the
// pieces the bytes come in, with a pause after each), each key string as a length byte (up to
// 7), its bytes and a kind byte, then the bytes typed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/key_decoder.h"
#include "fuzz_check.h"

namespace harkopix {
namespace {

using K = Key::Kind;

// The kinds a terminal's key string can stand for.
constexpr K kTerminalKinds[] = {K::kBackspace, K::kDelete, K::kLeft,   K::kRight,
                                K::kHome,      K::kEnd,    K::kInsert, K::kEnter};

struct Input {
  std::vector<std::pair<std::string, K>> keys;
  std::size_t piece = 1;
  std::string_view typed;
};

Input split(std::string_view data) {
  Input in;
  if (data.empty()) return in;
  const auto head = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  in.piece = 1 + (head >> 2);
  for (int n = head & 3; n > 0 && !data.empty(); --n) {
    const std::size_t length = static_cast<unsigned char>(data[0]) % 8;
    data.remove_prefix(1);
    if (data.size() < length + 1) break;
    const K kind = kTerminalKinds[static_cast<unsigned char>(data[length]) % 8];
    in.keys.emplace_back(std::string(data.substr(0, length)), kind);
    data.remove_prefix(length + 1);
  }
  in.typed = data;
  return in;
}

struct Decoded {
  std::vector<Key> keys;
  std::optional<KeyDecoder::CursorReport> report;
};

void take_keys(KeyDecoder& d, std::size_t fed, Decoded& out) {
  while (auto k = d.next()) {
    out.keys.push_back(*k);
    FUZZ_CHECK(out.keys.size() <= fed);  // every key takes at least one byte
  }
  if (auto r = d.take_cursor_report()) out.report = r;
}

// The wait runs out: every byte held is decided.
void expire(KeyDecoder& d, std::size_t fed, Decoded& out) {
  if (!d.holding()) return;
  d.expire();
  take_keys(d, fed, out);
  FUZZ_CHECK(!d.holding());
}

void check_keys(const Decoded& out) {
  for (const Key& k : out.keys) {
    if (k.kind == K::kChar) {
      FUZZ_CHECK(k.ch >= 0x20 && k.ch != 0x7F);
    } else {
      FUZZ_CHECK(k.ch == 0);
    }
    FUZZ_CHECK(k.kind != K::kEndOfInput && k.kind != K::kTerminate);
  }
  if (out.report) FUZZ_CHECK(out.report->row >= 1 && out.report->column >= 1);
}

bool same(const Decoded& a, const Decoded& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (std::size_t i = 0; i < a.keys.size(); ++i)
    if (a.keys[i].kind != b.keys[i].kind || a.keys[i].ch != b.keys[i].ch) return false;
  if (a.report.has_value() != b.report.has_value()) return false;
  return !a.report || (a.report->row == b.report->row && a.report->column == b.report->column);
}

}  // namespace
}  // namespace harkopix

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace harkopix;
  const Input in = split(fuzz::as_text(data, size));
  const std::size_t n = in.typed.size();

  Decoded at_once;
  KeyDecoder d1(in.keys);
  d1.feed(in.typed);
  take_keys(d1, n, at_once);
  expire(d1, n, at_once);
  check_keys(at_once);

  Decoded one_by_one;
  KeyDecoder d2(in.keys);
  for (const char c : in.typed) {
    d2.feed(std::string_view(&c, 1));
    take_keys(d2, n, one_by_one);
  }
  expire(d2, n, one_by_one);
  FUZZ_CHECK(same(one_by_one, at_once));

  Decoded with_pauses;
  KeyDecoder d3(in.keys);
  for (std::size_t at = 0; at < n; at += in.piece) {
    d3.feed(in.typed.substr(at, in.piece));
    take_keys(d3, n, with_pauses);
    expire(d3, n, with_pauses);
  }
  check_keys(with_pauses);

  bool printable = in.keys.empty();
  for (const char c : in.typed) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) {
    FUZZ_CHECK(at_once.keys.size() == n);
    for (std::size_t i = 0; i < n && i < at_once.keys.size(); ++i)
      FUZZ_CHECK(at_once.keys[i].kind == K::kChar &&
                 at_once.keys[i].ch == static_cast<unsigned char>(in.typed[i]));
  }
  return 0;
}
