// PrologixReply: what a Prologix adapter sends back, taken apart without any I/O. The back end
// asks the adapter to append an eot byte when the instrument ends a message with EOI (see
// driver_prologix.cc), so a last byte equal to the eot byte may be that mark or a data byte:
// it is held back, not handed over, until a following byte or the end of the adapter's read
// says which. Two things can say so before the adapter's read is over: the size the caller
// expects the message to have (at_expected_end), and a message of plain text, which an eot
// byte that is not text cannot continue (at_end_of_text). A caller that knows a held byte to
// be data takes it as data (take_held). Lines (the answer to ++ver) are read from the same
// bytes.
//
// The caller owns the timing: it receives into room(), says how many came with received(),
// and calls ended_with_eot() once the adapter's read is over (the line stayed quiet) or one of
// the two above said the message ended. However the same bytes are split into receives and
// hand-overs, the data that comes out is the same, and no byte is added, dropped or changed but
// the one eot byte that marks the end. Plain data; used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace harkopix::gpib {

class PrologixReply {
 public:
  // `capacity` bytes are kept at most; `max_line` cuts a line that never ends.
  PrologixReply(std::uint8_t eot_byte, std::size_t capacity, std::size_t max_line);

  // Where the next bytes from the adapter go; never empty while data is taken out with
  // take_data() or take_line(), which leave at most max_line bytes behind.
  std::span<std::uint8_t> room();
  // `count` bytes were written to the front of room().
  void received(std::size_t count);

  // Moves the bytes that are surely data to `out`, all but a last byte equal to the eot byte;
  // returns how many it moved.
  std::size_t take_data(std::span<std::uint8_t> out);
  // As take_data() into nowhere: the rest of a message that nobody reads, still counted and
  // watched for plain text, so that its end can be told.
  void skip_data();
  // After the adapter's read is over and every data byte was taken: true when just the eot
  // byte is left, the adapter's mark that the message ended (it is dropped); false when the
  // adapter timed out instead. Leaves nothing behind either way.
  bool ended_with_eot();
  // Whether just a byte equal to the eot byte is left, held back as it may be the mark.
  bool eot_held() const { return only_eot_left(); }
  // Hands that held byte over as data, for when the caller knows it cannot be the mark (the
  // message is shorter than its size says, or the adapter appends no mark): counted and
  // watched for plain text like any data byte. Returns 1, or 0 when no such byte is held or
  // `out` is empty.
  std::size_t take_held(std::span<std::uint8_t> out);

  // Drops the next byte when it is the eot byte, for a caller that knows a message should end
  // right before it (listening, where the mark is looked for at a message's expected end only);
  // whether it did.
  bool drop_mark();

  // Starts a new message: its byte count and its plain-text watch begin again.
  void begin_message();
  // The data bytes of this message taken out so far.
  std::uint64_t message_bytes() const { return message_bytes_; }
  // Whether just the eot byte is left after `expected` bytes of the message were taken: the
  // size the message should have, so that byte ends it unless the instrument sent more than it
  // said it would.
  bool at_expected_end(std::uint64_t expected) const;
  // Whether just the eot byte is left after a message (maybe empty) of plain text (printable
  // ASCII, tab, CR, LF): an eot byte that is not text cannot be the next byte of that text.
  // Never true when the eot byte is text itself.
  bool at_end_of_text() const;

  // The next line without its CR LF, or false when no whole line is there yet. A line of
  // max_line bytes without an end is returned as it is.
  bool take_line(std::string* line);

  // Throws away everything that came.
  void clear() { begin_ = end_ = 0; }
  std::size_t pending() const { return end_ - begin_; }

 private:
  bool only_eot_left() const { return pending() == 1 && buffer_[begin_] == eot_; }
  // Moves at most `max` bytes that are surely data to `out` (nowhere when null).
  std::size_t take(std::uint8_t* out, std::size_t max);

  const std::uint8_t eot_;
  const std::size_t max_line_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // what came and was not taken yet
  std::uint64_t message_bytes_ = 0;
  bool text_ = true;  // every data byte of the message taken so far was plain text
};

}  // namespace harkopix::gpib
