#!/usr/bin/python3
"""An 11801's RS-232 port that misbehaves on purpose once a hardcopy is asked for.

It serves one host at a time on a pseudo-terminal, prints where ("serial-pty /dev/pts/N"), then
"ready", as harkopix-scope does. A command ends at a CR or LF. "ID?" is answered with the
identification and CR LF; other commands (the hardcopy set-up) are taken without a word.

After "COPY START", by --mode:
  whole        the --hardcopy, then the line-end bytes CR CR LF CR LF
  garbage      lines of text instead of a TIFF, then the line-end bytes
  nostrips     a TIFF header whose one directory describes no image, then the line-end bytes
  faraway      a TIFF header whose directory is 1 GiB away, then nothing
  cut=N        the first N bytes of --hardcopy, then nothing
  slow=N,S     the --hardcopy N bytes at a time, S seconds between, then the line-end bytes
Standard library only; ends on SIGTERM.
"""

import argparse
import os
import select
import signal
import struct
import sys
import time
import tty

ID_REPLY = b"ID TEK/11801B,V2.3,FV:1.0\r\n"
TRAILER = b"\r\r\n\r\n"
GARBAGE = b"this is no TIFF, only text from a scope set to the wrong hardcopy format\r\n" * 40
# Little-endian TIFF: header, then at 8 a directory of one entry (ImageWidth 640) and no next.
NO_STRIPS = (b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 1) +
             struct.pack("<HHII", 256, 4, 1, 640) + struct.pack("<I", 0))
FAR_AWAY = b"II*\x00" + struct.pack("<I", 1 << 30)


def send(fd, data):
    """All of it; False when the host went away."""
    view = memoryview(data)
    while view:
        select.select([], [fd], [])
        try:
            view = view[os.write(fd, view):]
        except BlockingIOError:
            pass
        except OSError:
            return False
    return True


def copy(fd, mode, hardcopy):
    name, _, arg = mode.partition("=")
    if name == "whole":
        send(fd, hardcopy + TRAILER)
    elif name == "garbage":
        send(fd, GARBAGE + TRAILER)
    elif name == "nostrips":
        send(fd, NO_STRIPS + TRAILER)
    elif name == "faraway":
        send(fd, FAR_AWAY)
    elif name == "cut":
        send(fd, hardcopy[:int(arg)])
    elif name == "slow":
        size, _, pause = arg.partition(",")
        for at in range(0, len(hardcopy), int(size)):
            if not send(fd, hardcopy[at:at + int(size)]):
                return
            time.sleep(float(pause))
        send(fd, TRAILER)


def serve(master, mode, hardcopy):
    line = bytearray()
    while True:
        select.select([master], [], [], 0.5)
        try:
            chunk = os.read(master, 4096)
        except BlockingIOError:
            continue
        except OSError:
            time.sleep(0.05)  # no host has the terminal open
            continue
        for b in chunk:
            if b not in (13, 10):
                line.append(b)
                continue
            command, line = bytes(line).strip().upper(), bytearray()
            if command == b"ID?":
                send(master, ID_REPLY)
            elif command == b"COPY START":
                copy(master, mode, hardcopy)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mode", required=True,
                        help="whole, garbage, nostrips, faraway, cut=N or slow=N,S")
    parser.add_argument("--hardcopy", help="the file the hardcopy is taken from")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    hardcopy = b""
    if args.hardcopy:
        with open(args.hardcopy, "rb") as f:
            hardcopy = f.read()
    master, slave = os.openpty()
    tty.setraw(slave)
    # Our own hold on the terminal keeps it usable for one host after another.
    os.set_blocking(master, False)
    print("serial-pty", os.ttyname(slave), flush=True)
    print("ready", flush=True)
    serve(master, args.mode, hardcopy)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
