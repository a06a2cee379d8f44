#!/usr/bin/python3
"""A Prologix adapter in listen-only device mode with a talk-only scope behind it that sends a
stream of our choosing: hardcopies with garbage and line ends between them.

It serves one host at a time on a pseudo-terminal, prints "prologix-pty /dev/pts/N", then
"ready", as harkopix-scope does. It answers ++ver, takes ++eot_enable and ++eot_char (answered
with their setting when given no value) and every other ++ command without a word. Once the
host has sent both "++mode 0" and "++lon 1" the talker sends --stream, once per host: parts
separated by commas,
  tiff       the whole --hardcopy
  half       its first half
  mark       the eot byte, when the host enabled it (EOI after the part before)
  crlf       "\\r\\r\\n\\r\\n", the line ends a scope's port puts after a hardcopy
  garbage=N  N bytes that hold no TIFF signature
  pause=S    nothing for S seconds
With --bare it is an AR488, which marks nothing in listen-only mode: "mark" sends nothing.
Standard library only; ends on SIGTERM.
"""

import argparse
import os
import select
import sys
import time
import tty

sys.dont_write_bytecode = True  # nothing of the peer is left in the checkout
from prologix_lines import CR, LF, LineReader, receive  # noqa: E402

VERSION = b"Prologix GPIB-USB Controller version 6.107 (talk-only peer)"


def garbage(n):
    """Bytes of every value but 'I' and 'M', which could begin a signature, and the line ends."""
    values = bytes(b for b in range(256) if b not in (ord("I"), ord("M"), CR, LF))
    return (values * (n // len(values) + 1))[:n]


class Host:
    def __init__(self, fd, stream, hardcopy, bare):
        self.fd = fd
        self.bare = bare
        self.stream = stream
        self.hardcopy = hardcopy
        self.lines = LineReader()
        self.eot = bytes([LF])
        self.eot_enable = False
        self.mode = 1
        self.lon = 0
        self.sent = False

    def serve(self):
        while True:
            if self.mode == 0 and self.lon == 1 and not self.sent:
                self.sent = True
                self.talk()
            select.select([self.fd], [], [], 0.1)
            chunk = self.receive()
            if chunk is None:
                return
            for b in chunk:
                self.take(b)

    def receive(self):
        return receive(self.fd)

    def take(self, b):
        line = self.lines.take(b)
        if line is not None and line[0]:
            self.command(line[1])

    def command(self, text):
        name, _, value = text.partition(b" ")
        name, value = name.lower(), value.strip()
        if name == b"ver":
            self.send(VERSION + b"\r\n")
        elif name == b"eot_enable" and not value:
            self.send(b"1\r\n" if self.eot_enable else b"0\r\n")
        elif name == b"eot_enable":
            self.eot_enable = value == b"1"
        elif name == b"eot_char" and value.isdigit():
            self.eot = bytes([int(value) & 0xFF])
        elif name == b"mode" and value in (b"0", b"1"):
            self.mode = int(value)
        elif name == b"lon" and value in (b"0", b"1"):
            self.lon = int(value)

    def talk(self):
        for part in self.stream.split(","):
            name, _, arg = part.partition("=")
            if name == "tiff":
                self.send(self.hardcopy)
            elif name == "half":
                self.send(self.hardcopy[:len(self.hardcopy) // 2])
            elif name == "mark" and self.eot_enable and not self.bare:
                self.send(self.eot)
            elif name == "crlf":
                self.send(b"\r\r\n\r\n")
            elif name == "garbage":
                self.send(garbage(int(arg)))
            elif name == "pause":
                time.sleep(float(arg))

    def send(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.fd], [])
            try:
                view = view[os.write(self.fd, view):]
            except BlockingIOError:
                pass
            except OSError as e:
                raise ConnectionError("the host went away") from e


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stream", required=True, help="the parts the talker sends")
    parser.add_argument("--hardcopy", required=True, help="the file the hardcopy is taken from")
    parser.add_argument("--bare", action="store_true", help="an AR488: no mark, ever")
    args = parser.parse_args()
    with open(args.hardcopy, "rb") as f:
        hardcopy = f.read()
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    print("prologix-pty", os.ttyname(slave), flush=True)
    print("ready", flush=True)
    while True:
        try:
            Host(master, args.stream, hardcopy, args.bare).serve()
        except ConnectionError:
            pass
        time.sleep(0.05)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
