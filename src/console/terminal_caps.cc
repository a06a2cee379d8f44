/*
 * Copies one terminfo entry into a plain struct and then releases the entry, so that later code
 * works from its own strings. load() fills a local value and hands it over as its last step, so a
 * failure leaves the caller's struct untouched. The tparm_string overloads expand the
 * parameterised strings kept there when output is built.
 */
#include "console/terminal_caps.h"

#include <term.h>
#include <unistd.h>

#include <cstdlib>

namespace harkopix {
namespace {

std::string get_string(const char* name) {
  // tigetstr wants a char*; it gives (char*)-1 for a name that is not a string capability.
  char* s = tigetstr(const_cast<char*>(name));
  // NOLINTNEXTLINE(performance-no-int-to-ptr): terminfo's own mark, not a pointer we make
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  // The return makes a copy, which must outlive the entry: load() frees it with del_curterm.
  return s;
}

}  // namespace

Status TerminalCaps::load(const char* term, TerminalCaps* caps) {
  if (term == nullptr) term = std::getenv("TERM");
  // A null pointer cannot go into a std::string, so an unset TERM becomes an empty name and fails
  // before setupterm.
  const std::string name = term != nullptr ? term : "";
  if (name.empty())
    return Status::not_found("reading the terminal's description", "TERM is not set");
  // With a null error pointer setupterm would print a message and exit the process instead of
  // returning.
  int err = 0;
  // The descriptor only serves setupterm's size query; the size is read again later anyway.
  if (setupterm(name.c_str(), STDOUT_FILENO, &err) != 0) {
    return Status::not_found("reading the terminal's description",
                             "the terminal database has no entry for " + name);
  }
  TerminalCaps c;
  c.cup = get_string("cup");
  c.setaf = get_string("setaf");
  c.setab = get_string("setab");
  c.sgr0 = get_string("sgr0");
  c.bold = get_string("bold");
  c.blink = get_string("blink");
  c.rev = get_string("rev");
  c.civis = get_string("civis");
  c.cnorm = get_string("cnorm");
  c.clear = get_string("clear");
  c.ed = get_string("ed");
  c.el = get_string("el");
  c.csr = get_string("csr");
  c.ind = get_string("ind");
  c.cr = get_string("cr");
  c.smkx = get_string("smkx");
  c.rmkx = get_string("rmkx");
  c.bel = get_string("bel");
  c.u7 = get_string("u7");
  c.colors = tigetnum(const_cast<char*>("colors"));
  // tigetnum answers with a negative number when the entry gives no count.
  if (c.colors < 0) c.colors = 0;
  // A plain truth test would take tigetflag's -1, for a name that is not a boolean capability, as
  // yes.
  c.bce = tigetflag(const_cast<char*>("bce")) > 0;
  const std::pair<const char*, Key::Kind> key_caps[] = {
      {"kbs", Key::Kind::kBackspace}, {"kdch1", Key::Kind::kDelete}, {"kcub1", Key::Kind::kLeft},
      {"kcuf1", Key::Kind::kRight},   {"khome", Key::Kind::kHome},   {"kend", Key::Kind::kEnd},
      {"kich1", Key::Kind::kInsert},  {"kent", Key::Kind::kEnter},
  };
  for (const auto& [cap, kind] : key_caps) {
    std::string s = get_string(cap);
    if (!s.empty()) c.keys.emplace_back(std::move(s), kind);
  }
  // Comes after the last lookup and before the cup check, so both ways out release the entry.
  del_curterm(cur_term);
  if (c.cup.empty()) {
    return Status::invalid("reading the terminal's description", name + " cannot place the cursor");
  }
  *caps = std::move(c);
  return Status::ok();
}

std::string tparm_string(const std::string& cap, int a) {
  if (cap.empty()) return {};
  const char* r = tiparm(cap.c_str(), a);
  return r != nullptr ? r : "";
}

// For a cup of "\x1b[%i%p1%d;%p2%dH", a = 0 and b = 4 give "\x1b[1;5H", since %i adds one to both.
std::string tparm_string(const std::string& cap, int a, int b) {
  if (cap.empty()) return {};
  const char* r = tiparm(cap.c_str(), a, b);
  return r != nullptr ? r : "";
}

const std::vector<std::pair<std::string, Key::Kind>>& common_key_strings() {
  using K = Key::Kind;
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const std::vector<std::pair<std::string, Key::Kind>> keys = {
      {"\x7f", K::kBackspace}, {"\x08", K::kBackspace}, {"\x1b[3~", K::kDelete},
      {"\x1b[2~", K::kInsert}, {"\x1b[D", K::kLeft},    {"\x1b[C", K::kRight},
      {"\x1bOD", K::kLeft},    {"\x1bOC", K::kRight},   {"\x1b[H", K::kHome},
      {"\x1b[F", K::kEnd},     {"\x1bOH", K::kHome},    {"\x1bOF", K::kEnd},
      {"\x1b[1~", K::kHome},   {"\x1b[4~", K::kEnd},    {"\x1b[7~", K::kHome},
      {"\x1b[8~", K::kEnd},    {"\x1bOM", K::kEnter},
  };
  return keys;
}

}  // namespace harkopix
