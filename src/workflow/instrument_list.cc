/*
 * Opens the link once, then asks for an identification at each address in turn, passing replies to
 * the hooks as they come and counting them. A silent or locked address is passed over, while
 * another interface failure ends the list. The returns go through ended(), which lets a stop
 * request override the outcome it was given.
 */
#include "workflow/instrument_list.h"

#include "base/stop_request.h"
#include "workflow/scope_link.h"

namespace harkopix::workflow {
namespace {

// Nothing at the address: no listener, or no reply within the time-out.
bool nobody_there(const Status& cause) {
  return cause.code() == Status::Code::kNoListener || cause.code() == Status::Code::kTimeout;
}

ListResult ended(Outcome outcome, Status cause, int answered) {
  ListResult r;
  r.outcome = outcome;
  r.cause = std::move(cause);
  r.answered = answered;
  // Checked last, so a failure that the stop itself brought about, or a list just completed, is
  // reported as stopped.
  if (stop_requested()) {
    r.outcome = Outcome::kStopped;
    r.cause = stop_status("asking for the instruments");
  }
  return r;
}

// The interface itself failed on the way (a lost connection, an adapter gone).
ListResult interface_failed(int address, const Status& cause, int answered) {
  const std::string where = address == kTheInstrument
                                ? "asking the instrument"
                                : "asking at address " + std::to_string(address);
  return ended(Outcome::kNotReached,
               Status::with_code(cause.code(), where,
                                 cause.message() + "; check the interface and try again"),
               answered);
}

}  // namespace

ListResult list_instruments(gpib::Gpib& gpib, const ListHooks& hooks) {
  BreakableScope breakable;
  const LinkOpening link = open_bus_for_command(gpib, kListTimeout);
  if (link.failure != LinkOpening::Failure::kNone)
    return ended(Outcome::kNotReached, link_failure(link), 0);
  // One instrument answers at every address: it is asked once.
  const bool one = gpib.reach() == gpib::Reach::kOneInstrument;
  // With one instrument both bounds are kTheInstrument, so the loop makes a single pass.
  const int first = one ? kTheInstrument : 1;
  const int last = one ? kTheInstrument : 30;
  int answered = 0;
  for (int address = first; address <= last; ++address) {
    if (stop_requested()) return ended(Outcome::kStopped, Status::ok(), answered);
    if (hooks.asking) hooks.asking(address);
    // The bus calls use `asked`; the hooks and the result keep `address`.
    const int asked = one ? gpib::kOneInstrumentAddress : address;
    // The lock lasts until the end of this pass, the answered hook included. Rounding up keeps the
    // wait from being shorter than the list time-out.
    const AddressLock lock(
        gpib, link.device, asked,
        std::chrono::ceil<std::chrono::milliseconds>(gpib::timeout_duration(kListTimeout)), {});
    // Looked at before the lock's status, so that a wait broken by a stop is not told as an
    // address in use.
    if (stop_requested()) return ended(Outcome::kStopped, Status::ok(), answered);
    if (!lock.status().is_ok()) {
      if (hooks.in_use) hooks.in_use(address);
      continue;
    }
    const Identification id = identify_at(gpib, link.device, asked, kListReplySize);
    if (id.written.failed()) {
      if (nobody_there(id.written.cause)) continue;
      return interface_failed(address, id.written.cause, answered);
    }
    const std::size_t count = id.read.ibcnt > 0 ? static_cast<std::size_t>(id.read.ibcnt) : 0;
    // Bytes that arrived count as a reply even when the read then failed; the cause matters only
    // when there are none.
    if (count == 0) {
      if (!id.read.failed() || nobody_there(id.read.cause)) continue;
      return interface_failed(address, id.read.cause, answered);
    }
    ListedReply listed;
    listed.address = address;
    listed.reply = id.reply.substr(0, std::min(count, id.reply.size()));
    // For a reply of nothing but blanks the search gives npos, and npos + 1 is 0, so the whole
    // text is erased. The address still counts as answered.
    listed.reply.erase(listed.reply.find_last_not_of(" \r\n") + 1);
    ++answered;
    if (hooks.answered) hooks.answered(listed);
  }
  ListResult done = ended(Outcome::kDone, Status::ok(), answered);
  done.one_instrument = one;
  return done;
}

}  // namespace harkopix::workflow
