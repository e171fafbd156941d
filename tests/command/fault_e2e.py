"""Fault injection on a real vellum process: strace kills it at the Nth call
of a system call (each thread counts its own calls), N = 1, 2, ... until a
run ends by itself."""
import shutil
import signal
import subprocess

import vellum_e2e

STRACE = shutil.which("strace")
# Each system call counts its own calls: a family is tried one call at a
# time, so that the Nth call of each is reached.
RENAMES = ("rename", "renameat", "renameat2")
DELETIONS = ("unlink", "unlinkat")
SYNCS = ("fsync", "fdatasync")
# Far more calls than any command here makes of one system call.
MOST_CALLS = 400


def run_killed_at(box, syscalls, n, *arguments, path=None, threads=True):
    """Runs vellum `arguments` in `box` under strace, killed at the nth call
    of `syscalls` (with a `path`, the nth of those that name that file or a
    descriptor of it; without `threads`, the nth of the first thread, the
    others' calls untraced); returns True when the kill happened."""
    result = subprocess.run(
        [STRACE, *(["-f"] if threads else []), "-qq", "-o", "/dev/null",
         *(["-P", path] if path else []),
         "-e", "trace=" + syscalls,
         "-e", "inject=%s:signal=KILL:when=%d" % (syscalls, n),
         vellum_e2e.COMMAND, "--quiet", *arguments],
        env=box.env, capture_output=True, timeout=120)
    return result.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL)


def every_kill_point(box_factory, syscalls, arguments_of, check):
    """For n = 1, 2, ...: a fresh box from box_factory(), the command
    arguments_of(box) killed at the nth call of `syscalls`, then check(box,
    n). Stops at the first run the kill did not reach; returns how many
    runs were killed."""
    for n in range(1, MOST_CALLS):
        box = box_factory()
        try:
            killed = run_killed_at(box, syscalls, n, *arguments_of(box))
            check(box, n, killed)
        finally:
            box.remove()
        if not killed:
            return n - 1
    raise AssertionError("%s: still killed after %d calls" % (syscalls, MOST_CALLS))
