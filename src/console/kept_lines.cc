/*
 * Splits a byte stream into numbered lines and holds the newest within a fixed bound. feed() opens
 * a line at its first byte, extends it across calls and has end_line() queue it at LF; since() and
 * report() cover both the queue and the line still open.
 */
#include "console/kept_lines.h"

#include <algorithm>

namespace harkopix {

KeptLines::KeptLines(std::size_t max_lines, std::size_t max_line_bytes)
    : max_lines_(std::max<std::size_t>(max_lines, 1)), max_line_bytes_(max_line_bytes) {}

void KeptLines::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!open_) {
      // The open line counts against the bound as well.
      if (kept_.size() >= max_lines_) kept_.pop_front();
      open_ = Line{begun_++, {}, false};
    }
    const std::size_t lf = bytes.find('\n');
    const std::string_view part = bytes.substr(0, lf);
    // What the open line may still take; min() keeps the unsigned subtraction from wrapping. With
    // a limit of 10 and 8 bytes held, a part of 5 adds 2 and marks the line as cut.
    const std::size_t room = max_line_bytes_ - std::min(max_line_bytes_, open_->text.size());
    open_->text.append(part.substr(0, room));
    if (part.size() > room) open_->cut = true;
    if (lf == std::string_view::npos) return;
    end_line();
    bytes.remove_prefix(lf + 1);
  }
}

void KeptLines::end_line() {
  Line line = std::move(*open_);
  open_.reset();
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  kept_.push_back(std::move(line));
}

std::string KeptLines::shown(const Line& line) {
  return line.cut ? line.text + std::string(DiagnosticLines::kCut) : line.text;
}

DiagnosticLines::Since KeptLines::since(DiagnosticLines::Mark mark) const {
  DiagnosticLines::Since s;
  // The kept lines and the open one have consecutive numbers; those before them are gone.
  const DiagnosticLines::Mark first =
      !kept_.empty() ? kept_.front().number : (open_ ? open_->number : begun_);
  if (first > mark) s.not_kept = first - mark;
  for (const Line& line : kept_)
    if (line.number >= mark) s.lines.push_back(shown(line));
  if (open_ && open_->number >= mark) s.lines.push_back(shown(*open_));
  return s;
}

std::string KeptLines::report() const {
  std::string out;
  const DiagnosticLines::Since all = since(0);
  if (all.not_kept > 0)
    out += "harkopix: " + std::to_string(all.not_kept) +
           " earlier lines written to standard error were not kept (only the last " +
           std::to_string(max_lines_) + " are)\n";
  for (const std::string& line : all.lines) out += line + "\n";
  return out;
}

}  // namespace harkopix
