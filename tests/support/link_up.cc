/*
 * Runs the fixed sequence of GPIB calls in order, returning at the first find that gives a
 * negative descriptor, and joins the set-up command from its prefix and two suffixes.
 */
#include "link_up.h"

namespace harkopix::testing {

LinkUp link_up(gpib::Gpib& g, int address, int timeout_code) {
  LinkUp l;
  l.board = g.ibfind("GPIB0");
  if (l.board.ud < 0) return l;
  l.sic = g.ibsic(l.board.ud);
  l.device = g.ibfind("DEV1");
  if (l.device.ud < 0) return l;
  l.ud = l.device.ud;
  l.tmo = g.ibtmo(l.ud, timeout_code);
  l.clr = g.ibclr(l.ud);
  l.pad = g.ibpad(l.ud, address);
  return l;
}

std::string set_up_command(std::string_view orientation, std::string_view form) {
  return std::string(workflow::kSetUpCommand) + std::string(orientation) + std::string(form);
}

}  // namespace harkopix::testing
