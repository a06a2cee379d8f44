#include "base/termination.h"

#include <csignal>

namespace harkopix {
namespace {
volatile std::sig_atomic_t g_termination_signal = 0;
}

void request_termination(int signal_number) { g_termination_signal = signal_number; }
bool termination_requested() { return g_termination_signal != 0; }

}  // namespace harkopix
