// ScopeBus: the GPIB bus behind harkopix-scope's servers and the simulated scope on it. There
// is one SimScope per primary address, made when the address is first used and kept as long as
// the bus, shared by every server, connection and link, as one instrument on a real bus is: a
// scope left talking (a client went away in the middle of a hardcopy) goes on talking to
// whoever reads from it next, until a device clear. The bus log goes with the bus.
//
// Thread-safe: each scope is used under a lock of its own, which hold() takes; a thread that
// holds one scope takes no other and does not call clear_all().
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "scope_servers/bus_log.h"
#include "sim/sim_options.h"
#include "sim/sim_scope.h"

namespace harkopix::servers {

class ScopeBus {
 public:
  // Scopes made from `options`; events go to `log` (one that is not open writes nothing).
  explicit ScopeBus(sim::SimOptions options, std::shared_ptr<BusLog> log = nullptr);
  ScopeBus(const ScopeBus&) = delete;
  ScopeBus& operator=(const ScopeBus&) = delete;

  // The scope at `pad`, locked for as long as the Held lives.
  class Held {
   public:
    sim::SimScope& operator*() const { return *scope_; }
    sim::SimScope* operator->() const { return scope_; }

   private:
    friend class ScopeBus;
    Held(std::mutex& mutex, sim::SimScope* scope) : lock_(mutex), scope_(scope) {}
    std::unique_lock<std::mutex> lock_;
    sim::SimScope* scope_;
  };
  Held hold(int pad);

  // Whether a scope answers at `pad` (the pad= and fault=noreply options).
  bool listens_at(int pad) const { return prototype_.listens_at(pad); }
  const sim::SimOptions& options() const { return prototype_.options(); }
  // A device clear of every scope made so far (DCL, and the servers' interface clear), each
  // logged as a clear of its address.
  void clear_all();
  BusLog& log() { return *log_; }

 private:
  struct Slot {
    explicit Slot(const sim::SimOptions& options) : scope(options) {}
    std::mutex mutex;
    sim::SimScope scope;
  };

  const sim::SimScope prototype_;  // never used on the bus: answers listens_at() and options()
  std::shared_ptr<BusLog> log_;
  std::mutex mutex_;  // guards scopes_ (the map, not the scopes)
  std::map<int, std::unique_ptr<Slot>> scopes_;
};

}  // namespace harkopix::servers
