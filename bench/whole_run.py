#!/usr/bin/env python3
"""A whole run of the program (start, identification, one 1 MiB capture, end) against
harkopix-scope over Prologix TCP and over VXI-11, in plain mode as a script drives it, run by
turns so that both meet the same machine load. Prints each back end's best and median wall
time and the ratio Prologix / VXI-11. Every stored file is checked against the in-process
simulated scope's. Not a test: nothing here fails on a figure.

    bench/whole_run.py [--size BYTES] [--runs N] [--build DIR]
    (HARKOPIX_BENCH_DIR: where the files go; by default beside the build, on its disk)
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

SCRIPT = b"5\n1\n1\n\nscope1\n\nEXIT\n"


class Scope:
    """harkopix-scope serving VXI-11 and Prologix TCP; learns its endpoints from what it prints."""

    def __init__(self, program, *args):
        self.proc = subprocess.Popen([program] + list(args), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.endpoints = {}
        for line in self.proc.stdout:
            kind, _, where = line.decode().strip().partition(" ")
            if kind == "ready":
                return
            self.endpoints[kind] = where
        raise SystemExit("harkopix-scope ended before it was ready")

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


def run_once(program, uri, work):
    """One whole run in a fresh directory; returns (seconds, the stored bytes)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    start = time.monotonic()
    r = subprocess.run([program], input=SCRIPT, capture_output=True, cwd=work,
                       env=dict(os.environ, HARKOPIX_GPIB=uri))
    seconds = time.monotonic() - start
    out = r.stdout.decode("utf-8", "replace")
    if r.returncode != 0 or "Image saved." not in out:
        raise SystemExit("%s: the run failed (exit code %d):\n%s" % (uri, r.returncode, out))
    with open(os.path.join(work, "SCOPE1.TIF"), "rb") as f:
        return seconds, f.read()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument("--size", type=int, default=1024 * 1024)
    p.add_argument("--runs", type=int, default=9)
    p.add_argument("--build", default=os.path.join(here, "..", "build"))
    a = p.parse_args()
    program = os.path.abspath(os.path.join(a.build, "harkopix"))
    scope_program = os.path.abspath(os.path.join(a.build, "harkopix-scope"))
    for f in (program, scope_program):
        if not os.access(f, os.X_OK):
            raise SystemExit("missing %s: build first (make build)" % f)
    base = os.environ.get("HARKOPIX_BENCH_DIR") or os.path.abspath(a.build)
    work = tempfile.mkdtemp(prefix="harkopix-bench-", dir=base)
    scope = None
    try:
        _, expected = run_once(program, "sim?size=%d" % a.size, os.path.join(work, "sim"))
        # Look-ups answered on a private port: the URIs give the ports, no system state is touched.
        scope = Scope(scope_program, "--vxi11=0", "--portmap=0", "--prologix-tcp=0",
                      "size=%d" % a.size)
        uris = {
            "vxi11": "vxi11://%s/gpib0" % scope.endpoints["vxi11"],
            "prologix": "prologix://%s" % scope.endpoints["prologix-tcp"],
        }
        times = {name: [] for name in uris}
        for _ in range(a.runs):
            for name, uri in uris.items():
                seconds, stored = run_once(program, uri, os.path.join(work, name))
                if stored != expected:
                    raise SystemExit("%s stored other bytes than the simulated scope" % name)
                times[name].append(seconds)
        print("whole run (start, identification, one %.0f MiB capture, end) from harkopix-scope,"
              % (a.size / 1048576))
        print("  %d runs each by turns, plain mode, files in %s" % (a.runs, base))
        for name, label in (("vxi11", "VXI-11 (port given)"), ("prologix", "Prologix TCP")):
            t = times[name]
            print("  %-22s best %6.3f s   median %6.3f s" % (label, min(t), statistics.median(t)))
        print("  Prologix / VXI-11:     best %5.2fx    median %5.2fx"
              % (min(times["prologix"]) / min(times["vxi11"]),
                 statistics.median(times["prologix"]) / statistics.median(times["vxi11"])))
    finally:
        if scope:
            scope.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
