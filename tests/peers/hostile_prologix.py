#!/usr/bin/python3
"""A Prologix adapter with an 11801 behind it that misbehaves on purpose once a hardcopy starts.

It serves one host at a time on a pseudo-terminal (--pty) or on TCP (--tcp[=PORT], loopback),
prints where ("prologix-pty /dev/pts/N" or "prologix-tcp 127.0.0.1:PORT"), then "ready", as
harkopix-scope does. Until "COPY START" it is a plain adapter: it answers ++ver, takes the
other ++ commands (++eot_enable and ++eot_char are honoured, and answered with their setting
when given no value; ++spoll gets the status byte 0), answers "ID?" at the next ++read and
takes any other data line (the hardcopy set-up) without a word. With --firmware=old it is an
adapter of older firmware that lacks ++eot_enable and ++eot_char: it ignores both, and no eot
byte ever follows what it sends. Data lines from the host are unescaped as the adapter does it: ESC makes the next byte
literal, an unescaped CR or LF ends the line, a line starting with an unescaped "++" is a
command.

After "COPY START", by --mode:
  empty     every ++read is answered with the eot byte alone
  cut=N     the first ++read gets the first N bytes of --hardcopy, then the eot byte
  whole     the first ++read gets the whole --hardcopy, then the eot byte
  split=N,S the first ++read gets the first N bytes of --hardcopy, S seconds later the rest,
            then the eot byte
  endless   the first ++read gets the hardcopy, then data for ever
  trickle   the first ++read gets the hardcopy one byte every 0.5 s, then the eot byte
  silent    nothing, ever
  deaf      nothing, and what the host sends is no longer read, so its writes block
Standard library only; ends on SIGTERM.
"""

import argparse
import os
import select
import socket
import sys
import time
import tty

sys.dont_write_bytecode = True  # nothing of the peer is left in the checkout
from prologix_lines import LF, LineReader, receive  # noqa: E402

ID_REPLY = b"ID TEK/11801B,V2.3,FV:1.0"
VERSION = b"Prologix GPIB-USB Controller version 6.107 (hostile)"


class Host:
    """One connection: reads and unescapes the host's lines, sends replies."""

    def __init__(self, fd, mode, hardcopy, old_firmware=False):
        self.fd = fd
        self.old_firmware = old_firmware
        self.mode, _, arg = mode.partition("=")
        self.cut = int(arg) if self.mode == "cut" else None
        if self.mode == "split":
            at, _, seconds = arg.partition(",")
            self.split_at, self.split_pause = int(at), float(seconds)
        self.hardcopy = hardcopy
        self.inbox = bytearray()  # what came while we were busy sending
        self.lines = LineReader()
        self.eot = bytes([LF])
        self.eot_enable = False
        self.reply = None  # what the next ++read sends
        self.copying = False  # "COPY START" seen: misbehave from the next ++read on
        self.reads_after_copy = 0

    def serve(self):
        """Until the host goes away."""
        while True:
            if self.copying and self.mode == "deaf":
                time.sleep(3600)
                continue
            if not self.inbox:
                select.select([self.fd], [], [])
                chunk = self.receive()
                if chunk is None:
                    return
                self.inbox += chunk
            data, self.inbox = bytes(self.inbox), bytearray()
            for b in data:
                line = self.take(b)
                if line is not None:
                    self.handle(*line)

    def receive(self):
        """What the host sent; None when it went away."""
        return receive(self.fd)

    def take(self, b):
        """Adds one byte; returns (is_command, text) when a line is complete."""
        return self.lines.take(b)

    def handle(self, command, text):
        if not command:
            if text.strip().upper() == b"ID?":
                self.reply = ID_REPLY
            elif text.strip().upper() == b"COPY START":
                self.copying, self.reply = True, None
            return
        name, _, value = text.partition(b" ")
        name = name.lower()
        if name == b"ver":
            self.send(VERSION + b"\r\n")
        elif name in (b"eot_enable", b"eot_char") and self.old_firmware:
            pass  # unknown to this firmware
        elif name == b"eot_enable" and not value.strip():
            self.send(b"1\r\n" if self.eot_enable else b"0\r\n")
        elif name == b"eot_enable":
            self.eot_enable = value.strip() == b"1"
        elif name == b"eot_char" and not value.strip():
            self.send(b"%d\r\n" % self.eot[0])
        elif name == b"eot_char" and value.strip().isdigit():
            self.eot = bytes([int(value) & 0xFF])
        elif name in (b"clr", b"ifc"):
            self.reply, self.copying = None, False
        elif name == b"spoll":
            self.send(b"0\r\n")  # the 11801 answers a serial poll at any address
        elif name == b"read":
            self.read()

    def read(self):
        mark = self.eot if self.eot_enable else b""
        if not self.copying:
            if self.reply is not None:
                self.send(self.reply + mark)
                self.reply = None
            return  # nothing to say: the adapter times out and sends nothing
        self.reads_after_copy += 1
        first = self.reads_after_copy == 1
        if self.mode == "empty":
            self.send(mark)
        elif self.mode == "cut" and first:
            self.send(self.hardcopy[:self.cut] + mark)
        elif self.mode == "whole" and first:
            self.send(self.hardcopy + mark)
        elif self.mode == "split" and first:
            self.send(self.hardcopy[:self.split_at])
            self.pause(self.split_pause)
            self.send(self.hardcopy[self.split_at:] + mark)
        elif self.mode == "endless" and first:
            self.send(self.hardcopy)
            filler = bytes(range(256)) * 256
            while True:
                self.send(filler)
        elif self.mode == "trickle" and first:
            for i in range(len(self.hardcopy)):
                self.send(self.hardcopy[i:i + 1])
                self.pause(0.5)
            self.send(mark)
        # silent, and every later read of cut, whole, endless and trickle: nothing

    def pause(self, seconds):
        """Waits, still reading the host, so that its writes do not block."""
        until = time.monotonic() + seconds
        while (left := until - time.monotonic()) > 0:
            if select.select([self.fd], [], [], left)[0]:
                chunk = self.receive()
                if chunk is None:
                    raise ConnectionError("the host went away")
                self.inbox += chunk

    def send(self, data):
        """All of it, reading the host meanwhile so that its writes do not block."""
        view = memoryview(data)
        while view:
            readable, writable, _ = select.select([self.fd], [self.fd], [])
            if readable:
                chunk = self.receive()
                if chunk is None:
                    raise ConnectionError("the host went away")
                self.inbox += chunk
            if writable:
                try:
                    view = view[os.write(self.fd, view):]
                except BlockingIOError:
                    pass
                except OSError as e:
                    raise ConnectionError("the host went away") from e


def serve_pty(args, hardcopy):
    master, slave = os.openpty()
    tty.setraw(slave)
    # Our own hold on the terminal keeps it usable for one host after another.
    os.set_blocking(master, False)
    print("prologix-pty", os.ttyname(slave), flush=True)
    print("ready", flush=True)
    while True:
        try:
            Host(master, args.mode, hardcopy, args.firmware == "old").serve()
        except ConnectionError:
            pass
        time.sleep(0.05)


def serve_tcp(args, hardcopy):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # A small receive buffer, so that a deaf adapter soon stops the host's writes.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", args.tcp))
    listener.listen(1)
    print("prologix-tcp 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        conn.setblocking(False)
        try:
            Host(conn.fileno(), args.mode, hardcopy, args.firmware == "old").serve()
        except ConnectionError:
            pass
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--pty", action="store_true", help="serve on a pseudo-terminal")
    where.add_argument("--tcp", type=int, nargs="?", const=0, help="serve on TCP (0: any port)")
    parser.add_argument("--mode", required=True,
                        help="empty, cut=N, whole, split=N,S, endless, trickle, silent or deaf")
    parser.add_argument("--hardcopy", help="the file the hardcopy is taken from")
    parser.add_argument("--firmware", choices=("current", "old"), default="current",
                        help="old: ++eot_enable and ++eot_char are unknown, no eot byte is sent")
    args = parser.parse_args()
    mode = args.mode.partition("=")[0]
    if mode not in ("empty", "cut", "whole", "split", "endless", "trickle", "silent", "deaf"):
        parser.error("unknown mode %r" % args.mode)
    if mode == "cut" and not args.mode[4:].isdigit():
        parser.error("cut=N needs a number of bytes")
    if mode == "split":
        at, _, seconds = args.mode[6:].partition(",")
        try:
            if not at.isdigit() or float(seconds) < 0:
                raise ValueError
        except ValueError:
            parser.error("split=N,S needs a number of bytes and seconds")
    hardcopy = b""
    if args.hardcopy:
        with open(args.hardcopy, "rb") as f:
            hardcopy = f.read()
    elif mode in ("cut", "whole", "split", "endless", "trickle"):
        parser.error("--mode %s needs --hardcopy FILE" % mode)
    (serve_pty if args.pty else serve_tcp)(args, hardcopy)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
