// StopSignals: the signals that stop a run made without the console (a one-shot capture, the
// instrument list). While one is alive, SIGINT is a break and SIGTERM and SIGHUP request the
// end of the program (stop_request.h); the handlers only set those flags, and every wait sees
// them. SIGINT and SIGHUP stay ignored when they were (a shell's background job, nohup). The
// console has its own (console/console_signals.h), which also looks after the
// terminal. One instance at a time; the destructor puts back the handlers it found.
#pragma once

#include <signal.h>

namespace harkopix {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_hup_ {};
};

}  // namespace harkopix
