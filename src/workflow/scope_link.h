// The exchanges with the scope that every flow makes, without a word on any screen: the link
// opening, the identification at an address, the clear after a failed transfer, and the model
// cut from an identification reply. The interactive flow (start_up.h, capture_menu.h) and the
// flows run from the command line (one_shot.h, instrument_list.h) each say in their own way
// what went wrong. Plain functions over the Gpib they are given; one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gpib/gpib.h"
#include "gpib/ni488_codes.h"

namespace harkopix::workflow {

// What the link opening left: the device descriptor, or which find failed and why.
struct LinkOpening {
  enum class Failure { kNone, kBoard, kDevice };
  Failure failure = Failure::kNone;
  Status cause;     // ok exactly when failure is kNone
  int device = -1;  // DEV1's descriptor when failure is kNone
};

// Finds "GPIB0", clears the interface, finds "DEV1", sets its time-out to `timeout_code` and
// clears it. Makes no further call after a failed find.
LinkOpening open_bus(gpib::Gpib& gpib, int timeout_code = gpib::T100s);

// The opening of the flows run from the command line, which leave the other instruments on a
// shared bus alone: finds "GPIB0" and "DEV1" and sets DEV1's time-out, with no interface
// clear and no clear at DEV1's address (identify_at() clears the scope's own address).
LinkOpening open_bus_for_command(gpib::Gpib& gpib, int timeout_code = gpib::T100s);

// A failed opening in one line, for the flows run from the command line: which find failed,
// the cause, and what to do.
Status link_failure(const LinkOpening& link);

// The identification reply is read into this many bytes, blanks before it comes.
inline constexpr std::size_t kReplySize = 40;

struct Identification {
  gpib::IbResult written;            // the clear when nothing listened, else the write of id?
  gpib::IbResult read;               // the read of the reply; untouched when id? did not go out
  std::string reply;                 // the reply buffer: what came, then the blanks it held
  std::optional<std::string> model;  // cut_model(reply); nothing when id? did not go out

  // Whether the reply buffer holds nothing but its blanks: no reply came.
  bool silent() const { return reply.find_first_not_of(' ') == std::string::npos; }
  // The reply without the blanks after it, to be shown.
  std::string reply_text() const { return reply.substr(0, reply.find_last_not_of(' ') + 1); }
};

// Sets the address of `device`, clears the scope there (a scope left talking by an
// interrupted run would answer id? with the rest of its last hardcopy), sends "id?" and reads
// the reply into `reply_size` bytes. When nothing listens at the clear, that is the answer:
// id? is not sent.
Identification identify_at(gpib::Gpib& gpib, int device, int address,
                           std::size_t reply_size = kReplySize);

// What a wait for the lock of an address tells once, when another client holds it: "address 7
// is in use by another client, waiting" ("the instrument is ..." for one of its own).
std::string in_use_notice(int address, bool one_instrument);

// Takes a line of text to be shown while the flow waits.
using NoticeSink = std::function<void(const std::string& text)>;

// AddressLock: while alive, holds the device lock of the scope's address on a shared interface
// (Gpib::iblock; VXI-11's device_lock), so that two clients at one address take turns instead
// of reading each other's bytes or changing each other's settings. The constructor sets the
// address of `device` and takes the lock; while another client holds it, it tells `notice`
// once (in_use_notice()) and waits, each lock call letting the gateway wait a slice, until
// `bound` has passed or a request to stop comes. Every way out lets go (release(), the
// destructor). An interface without locks holds none and goes on at once. One thread.
class AddressLock {
 public:
  AddressLock(gpib::Gpib& gpib, int device, int address, std::chrono::milliseconds bound,
              const NoticeSink& notice);
  ~AddressLock() { release(); }
  AddressLock(const AddressLock&) = delete;
  AddressLock& operator=(const AddressLock&) = delete;

  // Ok when the lock is held, and when it could not be had for a cause other than another
  // client (the flow goes on without it, and its next call tells that cause); kUnavailable,
  // saying what to do, when the address stayed in use for all of `bound`; the stop's status
  // when a request to stop ended the wait or the lock call.
  const Status& status() const { return status_; }
  bool held() const { return held_; }
  // Lets the lock go now; nothing when none is held.
  void release();

 private:
  gpib::Gpib& gpib_;
  const int device_;
  bool held_ = false;
  Status status_;
};

// The model between "TEK", the one character after it, and the next comma of the reply;
// nothing when the reply holds no "TEK", no comma after it, or a comma too close to it.
std::optional<std::string> cut_model(std::string_view reply);

// Why cut_model() found no model in the reply, to follow "the reply": "names no TEK model" (no
// "TEK" in it), "holds \"TEK\" but no comma after it to end the model", or "has its comma too
// close after \"TEK\" to hold a model". Empty when it has a model.
std::string no_model_reason(std::string_view reply);

// A scope stopped in the middle of its message is still talking, and one whose hardcopy
// failed may be in any state: it is cleared, so that it takes the next command. The clear is
// worth a few seconds, not the device's 100, when the scope does not take it; the device's
// time-out is 100 s again after it.
void clear_after_transfer(gpib::Gpib& gpib, int device);

}  // namespace harkopix::workflow
