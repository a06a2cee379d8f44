/*
 * Makes scopes on first use and lends each out under its own lock.
 */
#include "scope_servers/scope_bus.h"

namespace harkopix::servers {

ScopeBus::ScopeBus(sim::SimOptions options, std::shared_ptr<BusLog> log)
    : prototype_(std::move(options)), log_(log ? std::move(log) : std::make_shared<BusLog>()) {}

ScopeBus::Held ScopeBus::hold(int pad) {
  Slot* slot;
  {
    std::lock_guard lock(mutex_);
    std::unique_ptr<Slot>& s = scopes_[pad];
    if (!s) s = std::make_unique<Slot>(prototype_.options());
    slot = s.get();
  }
  // Locked after mutex_ is released, so waiting here blocks no other address; the Slot stays put,
  // as nothing erases it from scopes_.
  return Held(slot->mutex, &slot->scope);
}

void ScopeBus::clear_all() {
  std::lock_guard lock(mutex_);
  for (auto& [pad, slot] : scopes_) {
    std::lock_guard scope_lock(slot->mutex);
    slot->scope.device_clear();
    log_->clear(pad);
  }
}

}  // namespace harkopix::servers
