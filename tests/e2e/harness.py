"""Drives the built program in a real terminal: a private tmux server at 80x25, keys sent with
send-keys, the screen read back with capture-pane (text and colours). Each Session gets its own
tmux socket and temporary directory, and removes both when closed."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

HARKOPIX = os.environ.get("HARKOPIX_BIN", "build/harkopix")
SCOPE = os.environ.get("HARKOPIX_SCOPE_BIN", "build/harkopix-scope")

# tmux reports colours as SGR codes; the program's PC colours map to these terminal colours.
PC_TO_ANSI = {0: 0, 1: 4, 2: 2, 3: 6, 4: 1, 5: 5, 6: 3, 7: 7}


def unbroken(text):
    """The text with each run of blanks and line ends made one blank: a long message as the
    row breaker broke it into rows (at blanks, in both modes), read back whole."""
    return " ".join(text.split())


def have_tmux():
    return shutil.which("tmux") is not None


class Session:
    """One run of a command in a detached tmux session of the given size."""

    counter = 0

    # What `prompt=True` has the pane's shell write once the program has ended, as an
    # interactive shell writes its prompt.
    PROMPT = "SHELL-PROMPT$"

    def __init__(self, env=None, width=80, height=25, command=None, cwd=None, prompt=False):
        Session.counter += 1
        self.dir = tempfile.mkdtemp(prefix="harkopix-e2e-")
        self.cwd = cwd or self.dir
        self.socket = "harkopix-e2e-%d-%d" % (os.getpid(), Session.counter)
        full_env = {"HARKOPIX_GPIB": "sim", "TERM": "tmux-256color", "LANG": "C.UTF-8",
                    "LC_ALL": "C.UTF-8"}
        full_env.update(env or {})
        exports = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in full_env.items())
        program = command or shlex.quote(os.path.abspath(HARKOPIX))
        d = shlex.quote(self.dir)
        after = "printf '%s '; " % self.PROMPT if prompt else ""
        script = ("cd %s; stty -g > %s/stty.before; env %s %s; rc=$?; %secho $rc > %s/rc.tmp; "
                  "stty -g > %s/stty.tmp; mv %s/stty.tmp %s/stty.after; mv %s/rc.tmp %s/rc; "
                  "exec sleep 3600"
                  % (shlex.quote(self.cwd), d, exports, program, after, d, d, d, d, d, d))
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                   "sh", "-c", script)
        self._tmux("set-option", "-g", "status", "off")
        # The server ends with the test that made it, also when the test is killed or crashes
        # before close(): a job of the server's own (no process of the pane) ends it once this
        # process is gone.
        self._tmux("run-shell", "-b", "while kill -0 %d 2>/dev/null; do sleep 1; done; "
                   "tmux -L %s kill-server" % (os.getpid(), shlex.quote(self.socket)))

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), check=check,
                              capture_output=True, text=True)

    def close(self):
        self._tmux("kill-server", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # keys
    def type(self, text):
        if text:
            self._tmux("send-keys", "-l", "--", text)

    def key(self, *names):
        self._tmux("send-keys", *names)

    def line(self, text):
        """Types a line and Enter."""
        self.type(text)
        self.key("Enter")

    def resize(self, width, height):
        self._tmux("resize-window", "-x", str(width), "-y", str(height))

    def pane_pid(self):
        out = self._tmux("list-panes", "-F", "#{pane_pid}").stdout.strip()
        return int(out.splitlines()[0])

    def pane_tty(self):
        return self._tmux("display-message", "-p", "#{pane_tty}").stdout.strip()

    def pid_of(self, program, timeout=10.0):
        """The process below the pane's shell that runs `program` (a path), once it runs."""
        want = os.path.realpath(program)
        deadline = time.monotonic() + timeout
        while True:
            for pid in descendants(self.pane_pid()):
                try:
                    if os.path.realpath("/proc/%d/exe" % pid) == want:
                        return pid
                except OSError:
                    pass
            if time.monotonic() > deadline:
                raise AssertionError("%s does not run in the pane" % program)
            time.sleep(0.05)

    def terminal_mode(self):
        """What `stty -g` says of the pane's terminal now, whoever holds it."""
        with open(self.pane_tty()) as tty:
            return subprocess.run(["stty", "-g"], stdin=tty, capture_output=True, text=True,
                                  check=True).stdout

    # screen
    def rows(self):
        """The visible rows as text, trailing blanks cut."""
        out = self._tmux("capture-pane", "-p").stdout
        rows = out.split("\n")
        return [r.rstrip() for r in rows]

    def history(self):
        """Every line the pane has shown, the scrolled-off ones first, a line that the terminal
        wrapped as one, trailing blanks cut."""
        out = self._tmux("capture-pane", "-p", "-J", "-S", "-", "-E", "-").stdout
        return [r.rstrip() for r in out.split("\n")]

    def row(self, n):
        rows = self.rows()
        return rows[n - 1] if n <= len(rows) else ""

    def text(self):
        return "\n".join(self.rows())

    def cells(self):
        """Rows of (character, foreground, background); colours as terminal numbers, None for
        the default."""
        out = self._tmux("capture-pane", "-p", "-e", "-N").stdout
        return parse_sgr_rows(out)

    def wait_for(self, what, timeout=10.0):
        """Waits until `what` (a text, or a function of the screen text) is on the screen."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.text()
            ok = what(screen) if callable(what) else what in screen
            if ok:
                return screen
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %r; the screen shows:\n%s"
                                     % (what, screen))
            time.sleep(0.05)

    def wait_exit(self, timeout=10.0):
        """The program's exit code, once it has ended."""
        path = os.path.join(self.dir, "rc")
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end; the screen shows:\n"
                                     + self.text())
            time.sleep(0.05)
        with open(path) as f:
            rc = int(f.read().strip())
        return rc

    def stty_before(self):
        with open(os.path.join(self.dir, "stty.before")) as f:
            return f.read()

    def stty_unchanged(self):
        with open(os.path.join(self.dir, "stty.after")) as f:
            after = f.read()
        return self.stty_before() == after


def descendants(pid):
    """The processes below `pid`, nearest first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in sorted(children.get(todo.pop(0), [])):
            found.append(child)
            todo.append(child)
    return found


SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def parse_sgr_rows(text):
    """tmux carries the rendition from one row to the next, so the rows are read as one."""
    rows = [[]]
    state = [None, None]
    for row in text.split("\n"):
        rows[-1] = parse_sgr_row(row, state)
        rows.append([])
    return rows[:-1]


def parse_sgr_row(row, state):
    cells = []
    fg, bg = state
    pos = 0
    while pos < len(row):
        m = SGR.match(row, pos)
        if m:
            params = [p for p in m.group(1).replace(":", ";").split(";")]
            params = [int(p) if p else 0 for p in params] or [0]
            i = 0
            while i < len(params):
                p = params[i]
                if p == 0:
                    fg = bg = None
                elif 30 <= p <= 37:
                    fg = p - 30
                elif 90 <= p <= 97:
                    fg = p - 90 + 8
                elif 40 <= p <= 47:
                    bg = p - 40
                elif 100 <= p <= 107:
                    bg = p - 100 + 8
                elif p == 39:
                    fg = None
                elif p == 49:
                    bg = None
                elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                    if p == 38:
                        fg = params[i + 2]
                    else:
                        bg = params[i + 2]
                    i += 2
                i += 1
            pos = m.end()
            continue
        if row[pos] == "\x1b":  # another sequence: skip it
            m2 = re.match(r"\x1b[\[\]()][0-9;?]*[A-Za-z]?", row[pos:])
            pos += len(m2.group(0)) if m2 else 1
            continue
        cells.append((row[pos], fg, bg))
        pos += 1
    state[0], state[1] = fg, bg
    return cells


def colours_of(cells, row, first, last):
    """The set of (foreground, background) pairs of the characters in columns first..last
    (from 1) of a row; a blank shows no foreground, so blanks count for their background only
    and must share it."""
    r = cells[row - 1][first - 1:last]
    pairs = {(c[1], c[2]) for c in r if c[0] != " "}
    backgrounds = {c[2] for c in r}
    if len(backgrounds) > 1:
        pairs.add(("blanks of another background", tuple(sorted(map(str, backgrounds)))))
    return pairs


def ansi(pc):
    return PC_TO_ANSI[pc]


def requires_tmux(cls):
    return unittest.skipUnless(have_tmux(), "tmux is not installed")(cls)
