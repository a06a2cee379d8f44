#!/usr/bin/env python3
"""Captures a hardcopy padded to 256 MiB from the in-process simulated scope, with the program
in plain mode as a script drives it, and compares with `cat` copying a file of the same size on
the same disk. Prints the throughput, the ratio and the program's peak resident memory.

    bench/sim_capture.py [--size BYTES] [--build DIR] [--dir DIR]
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time


def run_measured(argv, **kw):
    """Runs a command under GNU time; returns (seconds, peak RSS in KiB). The peak comes from
    time(1), which forks a small process: a child forked from Python would count Python's own
    pages before its exec."""
    with tempfile.NamedTemporaryFile(mode="r") as report:
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + argv, **kw)
        seconds = time.monotonic() - start
        if proc.returncode != 0:
            raise SystemExit("%s failed with %d" % (argv[0], proc.returncode))
        return seconds, int(report.read().split()[-1])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument("--size", type=int, default=256 * 1024 * 1024)
    p.add_argument("--build", default=os.path.join(here, "..", "build"))
    p.add_argument("--dir", default=None, help="where the files go (default: a temporary "
                   "directory beside the build)")
    a = p.parse_args()
    program = os.path.abspath(os.path.join(a.build, "harkopix"))
    work = tempfile.mkdtemp(prefix="harkopix-bench-", dir=a.dir or os.path.abspath(a.build))
    try:
        script = os.path.join(work, "script")
        with open(script, "wb") as f:
            f.write(b"1\n1\n1\n\nbench\n\nEXIT\n")
        env = dict(os.environ, HARKOPIX_GPIB="sim?size=%d" % a.size)
        with open(script, "rb") as stdin, open(os.devnull, "wb") as out:
            t_ours, rss = run_measured([program], stdin=stdin, stdout=out, env=env, cwd=work)
        stored = os.path.join(work, "BENCH.TIF")
        size = os.path.getsize(stored)
        if size != a.size:
            raise SystemExit("stored %d bytes, expected %d" % (size, a.size))
        # The same bytes copied by cat, on the same disk, from a cold-ish page cache as far as
        # we can make it (the file was just written, as the program's own input was made).
        copy = os.path.join(work, "copy")
        with open(stored, "rb") as src, open(copy, "wb") as dst:
            t_cat, _ = run_measured(["cat"], stdin=src, stdout=dst)
        # The program flushes the file to disk before it takes its name; dd with conv=fsync
        # does the same for a copy.
        synced = os.path.join(work, "synced")
        t_dd, _ = run_measured(["dd", "if=" + stored, "of=" + synced, "bs=1M", "conv=fsync",
                                "status=none"])
        mib = size / (1024 * 1024)
        print("hardcopy size     %d bytes (%.0f MiB)" % (size, mib))
        print("harkopix capture  %.2f s  %.0f MiB/s  (whole run, plain mode)" % (t_ours, mib / t_ours))
        print("cat of the file   %.2f s  %.0f MiB/s" % (t_cat, mib / t_cat))
        print("dd with fsync     %.2f s  %.0f MiB/s" % (t_dd, mib / t_dd))
        print("ratio             %.2f of cat's throughput, %.2f of dd with fsync"
              % (t_cat / t_ours, t_dd / t_ours))
        print("peak resident     %.1f MiB (limit 8 MiB)" % (rss / 1024))
        if rss > 8 * 1024:
            raise SystemExit("peak resident memory above 8 MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
