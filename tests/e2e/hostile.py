"""Running the program in plain mode against a peer that misbehaves on purpose: one capture into
a directory that already holds an earlier file of the same name, and the checks every such run
shares (the earlier file byte for byte, no temporary file left, how fast a signal ends it)."""

import os
import resource
import signal
import subprocess
import time

from harness import HARKOPIX

# Address 5, horizontal, black and white, default path, one capture to SCOPE1.TIF, EXIT.
SCRIPT = b"5\n1\n1\n\nscope1\n\nEXIT\n"
EARLIER = b"an earlier hardcopy, kept byte for byte"
TARGET = "SCOPE1.TIF"


def prepare(directory, earlier=EARLIER):
    """Puts the earlier file in place; returns its path."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, TARGET)
    with open(path, "wb") as f:
        f.write(earlier)
    return path


def start(uri, directory, script=SCRIPT, env=None):
    """The program in plain mode, its input already written and closed."""
    full_env = dict(os.environ, HARKOPIX_GPIB=uri)
    full_env.update(env or {})
    proc = subprocess.Popen([os.path.abspath(HARKOPIX)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                            cwd=directory)
    proc.stdin.write(script)
    proc.stdin.close()
    proc.stdin = None  # so that communicate() does not write to it again
    return proc


def finish(proc, timeout=120):
    """Waits for the end; (exit code, standard output as text, standard error as text)."""
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def run(uri, directory, script=SCRIPT, env=None, timeout=120):
    return finish(start(uri, directory, script, env), timeout)


def wait_for_transfer(directory, timeout=20):
    """Waits until the capture's temporary file appears; False when it did not."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if any(f.startswith("." + TARGET + ".part") for f in os.listdir(directory)):
            return True
        time.sleep(0.02)
    return False


def seconds_to_end(proc, sig=signal.SIGTERM, limit=30):
    """Sends the signal and returns how long the program took to end (killed after `limit`)."""
    started = time.monotonic()
    proc.send_signal(sig)
    try:
        proc.wait(limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    proc.stdout.close()
    proc.stderr.close()
    return time.monotonic() - started


def leftovers(directory):
    """Everything in the directory but the target: a temporary file left behind shows here."""
    return sorted(f for f in os.listdir(directory) if f != TARGET)


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def sanitized(program=HARKOPIX):
    """Whether the program was built with AddressSanitizer, whose shadow memory cannot live
    under an address-space limit."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def no_helper_thread():
    """For preexec_fn: limits under which no thread can start (its stack, as large as the stack
    limit, does not fit in the address space), while the program itself runs."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    resource.setrlimit(resource.RLIMIT_STACK, (2 << 30, 2 << 30))
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
