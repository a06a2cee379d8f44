// TerminalCaps: what the terminal can do and what its keys send, read once from the terminal
// database through ncurses' terminfo layer (setupterm, tigetstr; curses' screen layer is never
// started). The renderer builds its output from these strings and the key decoder matches its
// input against them; nothing else in the program looks at them. A plain value; copyable.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "console/key.h"

namespace harkopix {

struct TerminalCaps {
  // Output capabilities, as terminfo holds them (parameterised ones still to go through tiparm).
  // An empty string means the terminal lacks it.
  std::string cup;    // move the cursor (row, column from 0)
  std::string setaf;  // foreground colour
  std::string setab;  // background colour
  std::string sgr0;   // all attributes and colours off
  std::string bold;
  std::string blink;
  std::string rev;    // reverse video
  std::string civis;  // hide the cursor
  std::string cnorm;  // show it
  std::string clear;  // clear the terminal, cursor home
  std::string ed;     // clear to the end of the terminal
  std::string el;     // clear to the end of the line
  std::string csr;    // scroll region (top, bottom rows from 0)
  std::string ind;    // scroll up one line at the bottom (also moves down)
  std::string cr;     // carriage return
  std::string smkx;   // keypad transmit on (the key strings below hold in that mode)
  std::string rmkx;
  std::string bel;
  std::string u7;  // ask for the cursor position; the answer ends in 'R'
  int colors = 0;
  bool bce = false;  // erasing paints in the current background colour

  // Key strings of this terminal from the database (kbs, kdch1, kcub1, ...), to which the key
  // decoder adds the common xterm and VT forms.
  std::vector<std::pair<std::string, Key::Kind>> keys;

  // Reads the entry for `term` (the TERM variable when null). Fails when the database has no
  // such entry or it cannot position the cursor.
  static Status load(const char* term, TerminalCaps* caps);
};

// A parameterised capability filled in (tiparm); empty when `cap` is empty.
std::string tparm_string(const std::string& cap, int a);
std::string tparm_string(const std::string& cap, int a, int b);

// The key strings of xterm, VT100/VT220, rxvt and the Linux console, in normal and keypad
// transmit mode, and the bytes that stand for Backspace.
const std::vector<std::pair<std::string, Key::Kind>>& common_key_strings();

}  // namespace harkopix
