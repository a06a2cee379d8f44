#!/usr/bin/python3
"""A VXI-11 gateway with device locks and a log of every call, for tests of how the program shares
a gateway with other clients.

The RPC, the XDR and the scope behind each device are hostile_vxi11.py's (--mode and --hardcopy
as there), but each device ("gpib0,N") has a scope of its own, and the locks are as VXI-11 says:
device_lock takes the device's lock for its link, or waits up to its lock_timeout with the
waitlock flag (0x1) for another link's to go, else fails with error 11; device_unlock lets it go
(error 12 when the link holds none); a link's lock goes with destroy_link and with its
connection. While another link holds the lock, device_write, device_read and device_clear wait
for it as device_lock does, or fail with error 11. --held SECONDS: a client of nobody's holds
every device's lock for that long after the start. --pace SECONDS: each device_read of the
hardcopy brings at most 64 KiB, after that pause.

--log FILE gets a line for each call as it is answered: the procedure, the device, the flags
and lock_timeout where the call has them, and the error ("device_lock gpib0,3 flags=1
lock_timeout=0 error=11"); "closed gpib0,3" when a connection with links ends. Like
harkopix-scope it prints "vxi11 127.0.0.1:PORT", then "ready". Standard library only; run with
/usr/bin/python3.
"""

import argparse
import socket
import sys
import threading
import time

import hostile_vxi11 as h

DEVICE_LOCK, DEVICE_UNLOCK = 18, 19
FLAG_WAITLOCK = 0x1
ERR_LOCKED, ERR_NO_LOCK = 11, 12
NOBODY = 0  # the link of the client of nobody's that --held stands for
PACED_PIECE = 64 << 10


class Gateway:
    """The devices, their locks and the log, shared by every connection."""

    def __init__(self, options, hardcopy):
        self.options, self.hardcopy = options, hardcopy
        self.cond = threading.Condition()
        self.devices = {}  # link id -> device name
        self.scopes = {}  # device name -> Scope
        self.holders = {}  # device name -> link id holding its lock
        self.nobody_until = time.monotonic() + options.held
        self.next_lid = 1
        self.log_file = open(options.log, "a", buffering=1) if options.log else None

    def log(self, text):
        if self.log_file:
            with self.cond:
                self.log_file.write(text + "\n")

    def link(self, device):
        with self.cond:
            lid, self.next_lid = self.next_lid, self.next_lid + 1
            self.devices[lid] = device
            if device not in self.scopes:
                self.scopes[device] = h.Scope(self.options.mode, self.hardcopy)
            return lid

    def holder(self, device):
        """The link holding the device's lock, or None; under self.cond."""
        if device in self.holders:
            return self.holders[device]
        return NOBODY if time.monotonic() < self.nobody_until else None

    def wait_free(self, lid, flags, lock_timeout_ms):
        """0 once no other link holds the lock of lid's device, ERR_LOCKED when one still does
        (at once without waitlock, else after lock_timeout)."""
        device = self.devices.get(lid)
        deadline = time.monotonic() + (lock_timeout_ms / 1000 if flags & FLAG_WAITLOCK else 0)
        with self.cond:
            while self.holder(device) not in (None, lid):
                left = deadline - time.monotonic()
                if left <= 0:
                    return ERR_LOCKED
                self.cond.wait(min(left, 0.05))
            return 0

    def lock(self, lid, flags, lock_timeout_ms):
        with self.cond:
            error = self.wait_free(lid, flags, lock_timeout_ms)
            if error == 0:
                self.holders[self.devices[lid]] = lid
            return error

    def unlock(self, lid):
        with self.cond:
            device = self.devices.get(lid)
            if self.holders.get(device) != lid:
                return ERR_NO_LOCK
            del self.holders[device]
            self.cond.notify_all()
            return 0

    def drop(self, lid):
        """The link is gone: its lock goes with it."""
        with self.cond:
            device = self.devices.pop(lid, None)
            if device is not None and self.holders.get(device) == lid:
                del self.holders[device]
                self.cond.notify_all()
            return device


class Connection(h.Connection):
    def __init__(self, sock, gateway):
        super().__init__(sock, None, gateway.options, None)
        self.gateway, self.lids = gateway, []
        self.procedures.update({DEVICE_LOCK: self.device_lock, DEVICE_UNLOCK: self.device_unlock})

    def run(self):
        try:
            super().run()
        finally:
            for lid in self.lids:
                device = self.gateway.drop(lid)
                if device is not None:
                    self.gateway.log("closed %s" % device)

    def device_of(self, lid):
        return self.gateway.devices.get(lid, "?")

    def scope_of(self, lid):
        return self.gateway.scopes.get(self.device_of(lid))

    def create_link(self, call):
        call.u32(), call.u32(), call.u32()  # client id, lock, lock time-out
        device = call.opaque().decode("latin-1")
        lid = self.gateway.link(device)
        self.lids.append(lid)
        self.gateway.log("create_link %s" % device)
        return h.u32s(0, lid, 0, 16384), False

    def answered(self, proc, lid, error, flags=None, lock_timeout=None):
        words = [proc, self.device_of(lid)]
        if flags is not None:
            words += ["flags=%d" % flags, "lock_timeout=%d" % lock_timeout]
        self.gateway.log(" ".join(words + ["error=%d" % error]))

    def device_write(self, call):
        lid, _io_timeout, lock_timeout, flags = (call.u32() for _ in range(4))
        data = call.opaque()
        error = self.gateway.wait_free(lid, flags, lock_timeout)
        self.answered("device_write", lid, error, flags, lock_timeout)
        if error:
            return h.u32s(error, 0), False
        self.scope_of(lid).write(data, flags)
        return h.u32s(0, len(data)), False

    def device_read(self, call):
        lid, size, io_timeout, lock_timeout, flags = (call.u32() for _ in range(5))
        error = self.gateway.wait_free(lid, flags, lock_timeout)
        self.answered("device_read", lid, error, flags, lock_timeout)
        if error:
            return h.u32s(error, 0) + h.opaque(b""), False
        scope = self.scope_of(lid)
        if self.options.pace and scope.copy:
            time.sleep(self.options.pace)
            size = min(size, PACED_PIECE)
        answer = scope.read(size, io_timeout)
        if answer is None:
            return None
        error, reason, data, slowly = answer
        return h.u32s(error, reason) + h.opaque(data), slowly

    def device_clear(self, call):
        lid, flags, lock_timeout, _io_timeout = (call.u32() for _ in range(4))
        error = self.gateway.wait_free(lid, flags, lock_timeout)
        self.answered("device_clear", lid, error, flags, lock_timeout)
        if not error:
            self.scope_of(lid).clear()
        return h.u32s(error), False

    def device_docmd(self, call):
        lid, flags, _io_timeout, lock_timeout, cmd = (call.u32() for _ in range(5))
        self.answered("device_docmd", lid, 0, flags, lock_timeout)
        self.gateway.log("docmd 0x%06x" % cmd)
        return h.u32s(0) + h.opaque(b""), False

    def device_lock(self, call):
        lid, flags, lock_timeout = call.u32(), call.u32(), call.u32()
        error = self.gateway.lock(lid, flags, lock_timeout)
        self.answered("device_lock", lid, error, flags, lock_timeout)
        return h.u32s(error), False

    def device_unlock(self, call):
        lid = call.u32()
        error = self.gateway.unlock(lid)
        self.answered("device_unlock", lid, error)
        return h.u32s(error), False

    def destroy_link(self, call):
        lid = call.u32()
        self.answered("destroy_link", lid, 0)
        self.gateway.drop(lid)
        return h.u32s(0), False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", default="whole", help="as hostile_vxi11.py's (whole)")
    parser.add_argument("--hardcopy", help="the file a hardcopy is made of")
    parser.add_argument("--held", type=float, default=0,
                        help="seconds for which nobody's client holds every lock")
    parser.add_argument("--pace", type=float, default=0,
                        help="seconds before each piece of 64 KiB of a hardcopy")
    parser.add_argument("--log", help="the file each call is logged to")
    args = parser.parse_args()
    hardcopy = b""
    if args.hardcopy:
        with open(args.hardcopy, "rb") as f:
            hardcopy = f.read()
    gateway = Gateway(args, hardcopy)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("vxi11 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    print("ready", flush=True)
    threading.Thread(target=h.end_with_parent, daemon=True).start()
    h.serve(listener, lambda sock: Connection(sock, gateway))


if __name__ == "__main__":
    sys.exit(main())
