#!/usr/bin/python3
"""A VXI-11 gateway that misbehaves on purpose, for tests of the program's vxi11 back end.

ONC RPC over TCP written out by hand (record marking, XDR; RFC 5531, RFC 4506) for the core
channel of VXI-11 (program 0x0607AF, version 1): create_link, device_write, device_read,
device_clear, device_docmd and destroy_link. There is no abort channel. The client is given the
port, or with --portmapper asks a portmapper of ours on port 111 of every address (which only
root may open: run it in a network namespace of its own) that answers every GETPORT with the number
given, right or not ("silent": it takes the connection and never answers). Like
harkopix-scope it prints "vxi11 127.0.0.1:PORT", then "ready".

The scope behind it answers "ID?" (in any case) with "ID TEK/11801B,V2.3,FV:1.0" and takes any
other command. After "COPY START", device_read answers as --mode says:

  empty     no data, reason END
  cut=N     the first N bytes of --hardcopy, then END
  whole     the whole of --hardcopy, then END
  endless   --hardcopy, then filler (--filler, 0xA5 by default) for ever, never END
  trickle   the reply record of the whole --hardcopy sent one byte every 0.5 s
  zero      no data, reason 0 ("read again"), at once, for ever
  error=N   no data, error N, at once, for ever (N may be negative or above 2^31: the
            32-bit word sent is N modulo 2^32)
  silent    no answer at all

--silent-destroy: destroy_link is never answered either. --link-error=N: every create_link is
refused with error N. --write-timeout: device_write takes none of the message and answers
error 15 (I/O timeout) when the io_timeout it was given is over. A device clear ends a
hardcopy.
Standard library only; run with /usr/bin/python3.
"""

import argparse
import os
import socket
import struct
import sys
import threading
import time

PROGRAM, VERSION = 0x0607AF, 1
CREATE_LINK, DEVICE_WRITE, DEVICE_READ = 10, 11, 12
DEVICE_CLEAR, DEVICE_DOCMD, DESTROY_LINK = 15, 22, 23
REASON_REQCNT, REASON_END = 1, 4
FLAG_END = 0x8
ERR_IO_TIMEOUT = 15
PMAP_PROGRAM, PMAP_VERSION, PMAPPROC_GETPORT, PMAP_PORT = 100000, 2, 3, 111
ID_REPLY = b"ID TEK/11801B,V2.3,FV:1.0"
LARGEST_REPLY = 1 << 20
TRICKLE_GAP = 0.5


class Xdr:
    """Reads XDR items from a bytes object."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def u32(self):
        (v,) = struct.unpack_from(">I", self.data, self.pos)
        self.pos += 4
        return v

    def opaque(self):
        n = self.u32()
        v = self.data[self.pos:self.pos + n]
        self.pos += (n + 3) & ~3
        return v


def u32s(*values):
    """32-bit XDR words; a negative value or one above 2^32 - 1 is taken modulo 2^32."""
    return struct.pack(">%dI" % len(values), *(v & 0xFFFFFFFF for v in values))


def opaque(data):
    return u32s(len(data)) + data + b"\0" * (-len(data) % 4)


def rpc_reply(xid, body, accept=0):
    """An accepted reply: no verifier, accept_stat (0 = SUCCESS), the results."""
    return u32s(xid, 1, 0, 0, 0, accept) + body


class Scope:
    """The one device behind the gateway; every link and connection shares it."""

    def __init__(self, mode, hardcopy, filler=0xA5):
        self.mode, self.hardcopy, self.filler = mode, hardcopy, bytes([filler])
        self.lock = threading.Lock()
        self.message = b""
        self.reply = b""
        self.copy = None  # bytes of the hardcopy still to send; None when there is none

    def write(self, data, flags):
        with self.lock:
            self.message += data
            if not flags & FLAG_END:
                return
            text, self.message = self.message.decode("latin-1"), b""
        for part in text.strip().split(";"):
            words = " ".join(part.split()).upper()
            with self.lock:
                if words == "ID?":
                    self.reply, self.copy = ID_REPLY, None
                elif words == "COPY START":
                    self.reply = b""
                    if self.mode.startswith("cut="):
                        self.copy = self.hardcopy[:int(self.mode[4:])]
                    elif self.mode == "empty":
                        self.copy = b""
                    else:
                        self.copy = self.hardcopy

    def clear(self):
        with self.lock:
            self.message, self.reply, self.copy = b"", b"", None

    def read(self, size, io_timeout_ms):
        """(error, reason, data, slowly) for one device_read, or None for no answer at all."""
        size = max(1, min(size, LARGEST_REPLY))
        with self.lock:
            if self.reply:
                data, self.reply = self.reply[:size], self.reply[size:]
                return 0, REASON_REQCNT if self.reply else REASON_END, data, False
            copy = self.copy
        if copy is None:  # nothing to say: an I/O time-out once the time asked for is over
            time.sleep(min(io_timeout_ms, 1000) / 1000)
            return ERR_IO_TIMEOUT, 0, b"", False
        if self.mode == "silent":
            return None
        if self.mode == "zero":
            return 0, 0, b"", False
        if self.mode.startswith("error="):
            return int(self.mode[6:]), 0, b"", False
        if self.mode == "endless" and not copy:
            time.sleep(0.02)  # a bounded rate: a client that never stops fills no disk
            return 0, REASON_REQCNT, self.filler * min(size, 64 << 10), False
        data = copy[:size]
        with self.lock:
            self.copy = copy[len(data):]
            more = self.mode == "endless" or bool(self.copy)
            if not more:
                self.copy = None  # the hardcopy is over
        return 0, REASON_REQCNT if more else REASON_END, data, self.mode == "trickle"


class Connection(threading.Thread):
    def __init__(self, sock, scope, options, links):
        super().__init__(daemon=True)
        self.sock, self.scope, self.options, self.links = sock, scope, options, links
        self.procedures = {CREATE_LINK: self.create_link, DEVICE_WRITE: self.device_write,
                           DEVICE_READ: self.device_read, DEVICE_CLEAR: self.device_clear,
                           DEVICE_DOCMD: self.device_docmd, DESTROY_LINK: self.destroy_link}
        self.program, self.version = PROGRAM, VERSION

    def receive(self, n):
        data = b""
        while len(data) < n:
            piece = self.sock.recv(n - len(data))
            if not piece:
                raise EOFError
            data += piece
        return data

    def record(self):
        data, last = b"", False
        while not last:
            (header,) = struct.unpack(">I", self.receive(4))
            last = bool(header & 0x80000000)
            data += self.receive(header & 0x7FFFFFFF)
        return data

    def send(self, body, trickle=False):
        record = u32s(0x80000000 | len(body)) + body
        if not trickle:
            self.sock.sendall(record)
            return
        for i in range(len(record)):
            self.sock.sendall(record[i:i + 1])
            time.sleep(TRICKLE_GAP)

    def run(self):
        try:
            while True:
                self.serve(Xdr(self.record()))
        except (EOFError, OSError, struct.error):
            pass
        finally:
            self.sock.close()

    def serve(self, call):
        xid, kind, rpcvers, prog, vers, proc = (call.u32() for _ in range(6))
        call.u32(), call.opaque(), call.u32(), call.opaque()  # credential, verifier
        if kind != 0:
            return
        if rpcvers != 2:  # MSG_DENIED, RPC_MISMATCH, versions 2 to 2
            self.send(u32s(xid, 1, 1, 0, 2, 2))
        elif prog != self.program:
            self.send(rpc_reply(xid, b"", accept=1))  # PROG_UNAVAIL
        elif vers != self.version:
            self.send(rpc_reply(xid, u32s(self.version, self.version), accept=2))  # PROG_MISMATCH
        elif proc not in self.procedures:
            self.send(rpc_reply(xid, b"", accept=3))  # PROC_UNAVAIL
        else:
            answer = self.procedures[proc](call)
            if answer is None:
                threading.Event().wait()  # never answers: the client has to give up
            results, slowly = answer
            self.send(rpc_reply(xid, results), slowly)

    # Each takes the call's arguments and returns (results, whether to send them slowly), or
    # None for no answer.
    def create_link(self, call):
        call.u32(), call.u32(), call.u32(), call.opaque()  # client id, lock, lock time-out, device
        if self.options.link_error is not None:
            return u32s(self.options.link_error, 0, 0, 0), False
        return u32s(0, self.links.new(), 0, 16384), False  # no abort channel: port 0

    def device_write(self, call):
        _lid, io_timeout, _lock_timeout, flags = (call.u32() for _ in range(4))
        data = call.opaque()
        if self.options.write_timeout:
            time.sleep(min(io_timeout, 1000) / 1000)
            return u32s(ERR_IO_TIMEOUT, 0), False
        self.scope.write(data, flags)
        return u32s(0, len(data)), False

    def device_read(self, call):
        _lid, size, io_timeout = call.u32(), call.u32(), call.u32()
        answer = self.scope.read(size, io_timeout)
        if answer is None:
            return None
        error, reason, data, slowly = answer
        return u32s(error, reason) + opaque(data), slowly

    def device_clear(self, _call):
        self.scope.clear()
        return u32s(0), False

    def device_docmd(self, _call):
        return u32s(0) + opaque(b""), False

    def destroy_link(self, _call):
        return None if self.options.silent_destroy else (u32s(0), False)


class Portmapper(Connection):
    """Port-mapper version 2 on one connection: GETPORT answers `answer` for every program."""

    def __init__(self, sock, answer):
        super().__init__(sock, None, None, None)
        self.answer = answer
        self.procedures = {PMAPPROC_GETPORT: self.getport}
        self.program, self.version = PMAP_PROGRAM, PMAP_VERSION

    def getport(self, call):
        call.u32(), call.u32(), call.u32(), call.u32()  # program, version, protocol, port
        return (None if self.answer == "silent" else (u32s(int(self.answer)), False))


class Links:
    def __init__(self):
        self.lock, self.next = threading.Lock(), 1

    def new(self):
        with self.lock:
            self.next += 1
            return self.next - 1


def end_with_parent():
    """A test that gave up on a client it could not stop leaves no gateway running."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", required=True,
                        help="empty, cut=N, whole, endless, trickle, zero, error=N or silent")
    parser.add_argument("--hardcopy", help="the file a hardcopy is made of")
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (0: any)")
    parser.add_argument("--filler", type=lambda v: int(v, 0), default=0xA5,
                        help="the byte endless sends after the hardcopy (0xA5)")
    parser.add_argument("--silent-destroy", action="store_true",
                        help="never answer destroy_link")
    parser.add_argument("--link-error", type=int, help="refuse every create_link with this error")
    parser.add_argument("--write-timeout", action="store_true",
                        help="device_write takes nothing and answers an I/O timeout")
    parser.add_argument("--portmapper", metavar="ANSWER",
                        help="answer GETPORT on port 111 with ANSWER (a number or silent)")
    args = parser.parse_args()
    modes = ("empty", "whole", "endless", "trickle", "zero", "silent")
    numbered = [m for m in ("cut=", "error=") if args.mode.startswith(m)]
    number = args.mode[len(numbered[0]):] if numbered else ""
    if args.mode not in modes and not (number.isdigit() or
                                       (numbered == ["error="] and number.lstrip("-").isdigit())):
        parser.error("unknown mode %r" % args.mode)
    if args.portmapper not in (None, "silent") and not args.portmapper.isdigit():
        parser.error("--portmapper takes a number or silent")
    hardcopy = b""
    if args.hardcopy:
        with open(args.hardcopy, "rb") as f:
            hardcopy = f.read()

    scope, links = Scope(args.mode, hardcopy, args.filler), Links()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    if args.portmapper is not None:
        mapper = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        mapper.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        mapper.bind(("", PMAP_PORT))
        mapper.listen(8)
        threading.Thread(target=serve, daemon=True,
                         args=(mapper, lambda sock: Portmapper(sock, args.portmapper))).start()
    print("vxi11 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    print("ready", flush=True)
    threading.Thread(target=end_with_parent, daemon=True).start()
    serve(listener, lambda sock: Connection(sock, scope, args, links))


def serve(listener, connection):
    """Accepts connections for ever, each served by the thread `connection` makes."""
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection(sock).start()


if __name__ == "__main__":
    sys.exit(main())
