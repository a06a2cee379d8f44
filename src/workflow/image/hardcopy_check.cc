/*
 * Keeps the last measurement of the bytes received and turns it into verdicts. Each block, and
 * then the end, first goes through examine(), which may renew the measurement, and then through a
 * judge that compares the byte count with it. The judges change nothing; their two callers record
 * a failure in rejected_. length() passes the same measurement on to the reading.
 */
#include "workflow/image/hardcopy_check.h"

#include <algorithm>
#include <string>

namespace harkopix::workflow {
namespace {

constexpr const char* kReceiving = "receiving the hardcopy";
constexpr std::uint64_t kByteOrderMark = 2;  // "II" or "MM", the first bytes of any TIFF

std::string bytes_text(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace

void HardcopyCheck::examine(const ByteSource& received) {
  // A kind other than kNeedMore is final. With needed at 0 the first call measures whatever has
  // come; if that asks for 4096 bytes, a total of 4095 is passed over and 4096 is measured.
  if (extent_.kind == TiffExtent::Kind::kNeedMore && received.size() >= extent_.needed)
    extent_ = measure_tiff(received);
}

std::optional<std::uint64_t> HardcopyCheck::expected_size() const {
  if (extent_.kind != TiffExtent::Kind::kSize) return std::nullopt;
  return extent_.size;
}

gpib::MessageLength HardcopyCheck::length() const {
  switch (extent_.kind) {
    case TiffExtent::Kind::kSize:
      return {extent_.size, 0};
    case TiffExtent::Kind::kNeedMore:
      // Before the first look, the byte order mark is the least that tells anything.
      return {std::nullopt, std::max<std::uint64_t>(extent_.needed, kByteOrderMark)};
    case TiffExtent::Kind::kNotTiff:
      break;
  }
  return {};
}

Status HardcopyCheck::on_block(const ByteSource& received) {
  examine(received);
  Status s = judge_block(received.size());
  // A rejection stays: a later call that passes does not clear it.
  rejected_ = rejected_ || !s.is_ok();
  return s;
}

Status HardcopyCheck::at_end(const ByteSource& received) {
  examine(received);
  Status s = judge_end(received.size());
  rejected_ = rejected_ || !s.is_ok();
  return s;
}

Status HardcopyCheck::judge_block(std::uint64_t got) const {
  switch (extent_.kind) {
    case TiffExtent::Kind::kNotTiff:
      return Status::invalid(kReceiving, "the data is not a TIFF image (" + extent_.reason +
                                             "); reading stopped after " + bytes_text(got));
    case TiffExtent::Kind::kSize:
      // For a size of 200000 the margin lets 1248576 bytes through, and one more stops the
      // reading.
      if (got > extent_.size + kOverrunMargin)
        return Status::io_error(kReceiving,
                                "the hardcopy went on past the " + bytes_text(extent_.size) +
                                    " its header gives; reading stopped after " + bytes_text(got));
      return Status::ok();
    case TiffExtent::Kind::kNeedMore:
      if (got > kUntoldLimit)
        return Status::invalid(kReceiving,
                               "this is not a hardcopy: its TIFF header had described no image "
                               "within the first " +
                                   bytes_text(kUntoldLimit) + "; reading stopped after " +
                                   bytes_text(got));
      return Status::ok();
  }
  return Status::ok();
}

Status HardcopyCheck::judge_end(std::uint64_t got) const {
  // Tested before the kind, so an empty message gets words of its own instead of a header cut
  // short after 0 bytes.
  if (got == 0) return Status::io_error(kReceiving, "the instrument sent an empty hardcopy");
  switch (extent_.kind) {
    case TiffExtent::Kind::kNotTiff:
      return Status::invalid(kReceiving, "the data is not a TIFF image (" + extent_.reason + ")");
    case TiffExtent::Kind::kNeedMore:
      return Status::io_error(kReceiving, "the hardcopy ended after " + bytes_text(got) +
                                              ", before its TIFF header was complete");
    case TiffExtent::Kind::kSize:
      if (got < extent_.size)
        return Status::io_error(kReceiving, "cut short at " + std::to_string(got) + " of the " +
                                                bytes_text(extent_.size) + " its header gives");
      // The same bound as in judge_block(), so the end gives a sound verdict by itself; extra
      // bytes within the margin pass.
      if (got > extent_.size + kOverrunMargin)
        return Status::io_error(kReceiving, "the hardcopy went on past the " +
                                                bytes_text(extent_.size) + " its header gives");
      return Status::ok();
  }
  return Status::ok();
}

}  // namespace harkopix::workflow
