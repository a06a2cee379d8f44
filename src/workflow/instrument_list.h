// The instrument list, run from the command line: "id?" at every primary address from 1 to 30
// through the link, with a short time-out, and each reply that comes. Each address gets the
// identification of scope_link.h (the clear there, then id?), so an address where nothing
// listens costs nothing on a back end that knows it at once (sim, vxi11, ni488) and one
// read time-out on one that does not (Prologix). The opening leaves the other instruments
// alone (no interface clear), and each address is asked under its lock on a shared interface
// (scope_link.h's AddressLock, waited for no longer than the list time-out), so that a capture
// another client makes there is not cut by the clear. An interface that reaches one instrument of
// its own (gpib::Reach::kOneInstrument) is asked once, and its reply is the instrument's, at no
// address. Without the console; breakable as the
// one-shot capture is (one_shot.h). One thread.
#pragma once

#include <functional>
#include <string>

#include "base/status.h"
#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"
#include "workflow/outcome.h"

namespace harkopix::workflow {

// The device time-out of the list: long enough for a reply to id?, short for a silent address.
inline constexpr int kListTimeout = gpib::T300ms;
// The most of a reply that is read and shown.
inline constexpr std::size_t kListReplySize = 256;

// Stands for the one instrument an interface reaches, where an address would be.
inline constexpr int kTheInstrument = 0;

struct ListedReply {
  int address = 0;    // 1 to 30, or kTheInstrument
  std::string reply;  // the bytes as they came, without the blanks and line end after them
};

struct ListHooks {
  std::function<void(int address)> asking;           // before each address (or kTheInstrument)
  std::function<void(const ListedReply&)> answered;  // each reply, as it comes
  // An address another client held locked for the whole list time-out: it was not asked.
  std::function<void(int address)> in_use;
};

struct ListResult {
  // kDone when every address was asked (answered tells whether any replied); kNotReached
  // when the link could not be opened or the interface failed on the way; kStopped.
  Outcome outcome = Outcome::kDone;
  Status cause;  // unless kDone: what failed, why and what to do
  int answered = 0;
  bool one_instrument = false;  // the interface reaches one instrument (known once it is open)
};

ListResult list_instruments(gpib::Gpib& gpib, const ListHooks& hooks);

}  // namespace harkopix::workflow
