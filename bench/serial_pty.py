#!/usr/bin/env python3
"""A colour hardcopy of 195000 bytes (a colour screen of the real scope is about that) over the
scope's RS-232 port as harkopix-scope --serial-pty serves it, at 19200 bit/s: the one-shot
capture's whole run, link-up included, against the line's own time (10 bits a byte, 8N1).
Prints both and how far beyond the line's time the run took; it should be within 2 %.

    bench/serial_pty.py [--baud N] [--size BYTES] [--build DIR]
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument("--baud", type=int, default=19200)
    p.add_argument("--size", type=int, default=195000)
    p.add_argument("--build", default=os.path.join(here, "..", "build"))
    a = p.parse_args()
    build = os.path.abspath(a.build)
    scope = subprocess.Popen([os.path.join(build, "harkopix-scope"), "--serial-pty",
                              "size=%d" % a.size], stdout=subprocess.PIPE,
                             stdin=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="harkopix-bench-serial-")
    try:
        pty = None
        for line in scope.stdout:
            kind, _, where = line.decode().strip().partition(" ")
            if kind == "serial-pty":
                pty = where
            if kind == "ready":
                break
        if not pty:
            raise SystemExit("harkopix-scope did not start its serial port")
        uri = "serial:%s?baud=%d" % (pty, a.baud)
        start = time.monotonic()
        subprocess.run([os.path.join(build, "harkopix"), "-i", uri, "--colour", "-q", "-o",
                        "x.tif"], cwd=work, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        took = time.monotonic() - start
        size = os.path.getsize(os.path.join(work, "x.tif"))
        if size != a.size:
            raise SystemExit("stored %d bytes, expected %d" % (size, a.size))
        line = a.size * 10 / a.baud
        print("%d bytes at %d bit/s: the line's time %.2f s, the whole run %.2f s, %+.2f %%"
              % (size, a.baud, line, took, (took / line - 1) * 100))
    finally:
        scope.terminate()
        scope.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
