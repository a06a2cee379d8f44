/*
 * Sets both signals to SIG_IGN, which programs started through exec inherit.
 */
#include "base/write_signals.h"

#include <signal.h>

namespace harkopix {

void ignore_write_signals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
  sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace harkopix
