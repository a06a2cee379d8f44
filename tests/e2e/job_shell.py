"""A shell's job control and nothing else, for the tests of a stop (SIGTSTP) and its continue:
runs the command as a job, in a process group of its own in the terminal's foreground. When the
job stops, it takes the terminal back and writes a screenful of lines over it, as a shell and
what the user does there would; on SIGUSR1 (the test's `fg`) it gives the terminal back to the
job and continues it. Unlike a real shell it never sets a terminal mode, so the mode the test
finds while the job is stopped is the job's doing. Ends with the job's exit code (128+N for a
signal). Usage: job_shell.py COMMAND [ARGUMENTS...]"""

import os
import signal
import sys

SCRIBBLE = b"".join(b"job shell: the job is stopped, line %d\n" % n for n in range(1, 31))


def main(argv):
    tty = sys.stdin.fileno()
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # so that the terminal can be handed over
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(tty, os.getpid())
        # What Python changed for itself must not reach the job.
        for s in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGXFSZ, signal.SIGINT):
            signal.signal(s, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_SETMASK, set())
        os.execvp(argv[0], argv)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass  # the job did it first and has already started the command
    while True:
        _, status = os.waitpid(pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            os.tcsetpgrp(tty, os.getpgrp())
            os.write(sys.stdout.fileno(), b"\n[1]+  Stopped\n" + SCRIBBLE)
            signal.sigwait({signal.SIGUSR1})
            os.tcsetpgrp(tty, pid)
            os.killpg(pid, signal.SIGCONT)
            continue
        code = os.waitstatus_to_exitcode(status)
        return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
