"""vellum update killed at every system call of its install that changes the
data folder (strace kills it there): the next command loads the old
definitions or the new ones, whole, never a mix of them and never none, and
the next update completes.

The kill points come from a first run under strace: every call, after the
last answer from the mirror was read (the downloads are checked by then),
that creates, writes, syncs, renames or deletes something in the data
folder; each is then the one a run is killed at, counted as strace counts
it (kill_points: each thread counts its own calls)."""
import json
import os
import re
import shutil
import subprocess
import unittest

import vellum_e2e
from fault_e2e import STRACE, run_killed_at
from test_update import Repository

OLD, NEW = "2026.01.0002", "2026.01.0003"
# Each release finds a file of its own name, and only that one of the two:
# a mix of the releases would find both, the sample definitions neither.
RELEASE_RULE = "[Inclusions]\n1|RELEASE-{digits}.EXE||RELEASEDIR\n[End]\n"
CHANGING_CALLS = ("openat", "write", "pwrite64", "ftruncate", "fsync", "fdatasync", "rename",
                  "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat", "linkat")
# strace -f -y: "PID NAME(ARGUMENTS) = RESULT", or a call split in two
# ("NAME(... <unfinished ...>", "<... NAME resumed>...") when threads interleave.
CALL = re.compile(r"^(\d+)\s+([a-z0-9_]+)\((.*)$")


def release_rule(version):
    return RELEASE_RULE.format(digits=version[-4:])


def calls_of(log_path):
    """(thread, name, the line's rest) of each call of an strace -f -y log,
    in the order strace saw them start."""
    calls = []
    with open(log_path) as log:
        for line in log:
            match = CALL.match(line)
            if match is not None:
                calls.append(match.groups())
    return calls


def names_path(rest, path):
    """Whether a call's arguments name `path` or a descriptor of it, as
    strace -P matches a call."""
    arguments = rest.rsplit(") = ", 1)[0]
    return '"%s"' % path in arguments or "<%s>" % path in arguments


def kill_point(calls, target, path=None):
    """(N, the call strace -e inject=NAME:when=N kills at): each thread
    counts its own calls of NAME (with `path`, those naming it), and the
    first call to be some thread's Nth is the one killed."""
    _, name, _ = calls[target]
    counts = {}
    ordinal_of = []
    for thread, call, rest in calls:
        if call == name and (path is None or names_path(rest, path)):
            counts[thread] = counts.get(thread, 0) + 1
            ordinal_of.append(counts[thread])
        else:
            ordinal_of.append(0)
    n = ordinal_of[target]
    return n, ordinal_of.index(n) if n else None


def kill_points(calls, data_folder):
    """(system call, N, path or None, all threads) for each call after the
    last read from the network that changes `data_folder` (and succeeded),
    such that a run under strace killed at the Nth call of that system call
    is killed at that call: a call of the first thread counted in it alone
    (strace without -f), another thread's counted in all of them (-f), and
    when another thread is first to its Nth call, counted among the calls
    that name one of its paths (-P)."""
    main = calls[0][0]
    last_read = max(i for i, (_, name, _) in enumerate(calls) if name in ("recvfrom", "recvmsg"))
    points = []
    for i in range(last_read + 1, len(calls)):
        thread, name, rest = calls[i]
        # A call that failed changed nothing (the deletion of a file that is
        # not there): a kill there is one at the call before.
        if name not in CHANGING_CALLS or data_folder not in rest or ") = -1 " in rest:
            continue
        if name == "openat" and not re.search(r"O_CREAT|O_TRUNC|O_WRONLY|O_RDWR", rest):
            continue
        if thread == main:
            points.append((name, kill_point([c for c in calls if c[0] == main],
                                            sum(1 for c in calls[:i] if c[0] == main))[0],
                           None, False))
            continue
        # The names the call gives: a temporary's (".vellum-PID...") differs
        # from run to run, and is no name to count by.
        paths = [p for p in re.findall(r'"(/[^"]*)"|<(/[^>]*)>', rest.rsplit(") = ", 1)[0])
                 for p in p if p and p.startswith(data_folder) and ".vellum-" not in p]
        for path in [None] + paths:
            n, killed_at = kill_point(calls, i, path)
            if killed_at == i:
                points.append((name, n, path, True))
                break
        else:
            # A sync changes nothing a killed run leaves behind: one that no
            # count reaches (another thread synced the same folder first)
            # leaves what a kill at its thread's next change leaves, which
            # is a kill point of its own.
            if name in ("fsync", "fdatasync") and any(
                    c[0] == thread and c[1] in CHANGING_CALLS and c[1] != "openat" and
                    data_folder in c[2] and ") = -1 " not in c[2] for c in calls[i + 1:]):
                continue
            raise AssertionError("no count of strace's reaches call %d: %s(%s" % (i, name, rest))
    return points


@unittest.skipIf(STRACE is None, "strace is needed to kill the command at a system call")
class UpdateCrashTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        self.repo = Repository(self, self.box.root)
        for version in OLD, NEW:
            self.box.write(os.path.join("RELEASEDIR", "RELEASE-%s.EXE" % version[-4:]),
                           b"a file the release finds by its name\n")
        self.vellum("defs")
        code, out, err = self.vellum("keys", "add", self.repo.public_key)
        self.assertEqual(code, 0, err)
        self.repo.publish(OLD, more=release_rule(OLD))
        code, out, err = self.vellum("update", "--from", self.repo.url)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.loaded(self.box), OLD)
        # The mirror offers the delta from the installed release; the
        # folder full/ of it offers the new release's full file alone.
        self.repo.publish(NEW, more=release_rule(NEW))
        self.repo.publish(NEW, more=release_rule(NEW), folder=self.repo.path("full"))

    def copy_of_the_machine(self, mirror):
        """A sandbox holding this machine's home (its data folder at the old
        release) and tree, asking `mirror` alone."""
        box = vellum_e2e.Sandbox()
        shutil.copytree(self.box.home, box.home, symlinks=True, dirs_exist_ok=True)
        shutil.copytree(self.box.tree, box.tree, symlinks=True, dirs_exist_ok=True)
        with open(os.path.join(box.data, "mirrors"), "w") as mirrors:
            mirrors.write(mirror + "\n")
        return box

    def loaded(self, box, where=""):
        """The version the next command loads; fails unless it is the old or
        the new release, whole (a scan finds that release's file alone)."""
        result = box.run("--json", "defs")
        self.assertEqual(result.returncode, 0, where + vellum_e2e.text(result.stderr))
        version = json.loads(result.stdout)["definitions_version"]
        self.assertIn(version, (OLD, NEW), where + " loads version " + version)
        result = box.run("--json", "--quiet", "scan", box.tree)
        found = sorted(json.loads(line)["name"] for line in vellum_e2e.text(result.stdout).splitlines()
                       if json.loads(line)["type"] == "detection")
        self.assertEqual(found, ["RELEASE-%s.EXE" % version[-4:]], where + " (version %s)" % version)
        return version

    def measured_kill_points(self, mirror, what):
        box = self.copy_of_the_machine(mirror)
        self.addCleanup(box.remove)
        log = os.path.join(box.root, "strace.log")
        # The leak checker of a sanitizer build cannot run under ptrace.
        env = dict(box.env, ASAN_OPTIONS=":".join(
            filter(None, [box.env.get("ASAN_OPTIONS"), "detect_leaks=0"])))
        subprocess.run([STRACE, "-f", "-qq", "-y", "-o", log,
                        "-e", "trace=" + ",".join(CHANGING_CALLS + ("recvfrom", "recvmsg")),
                        vellum_e2e.COMMAND, "--quiet", "update"],
                       env=env, check=True, capture_output=True, timeout=120)
        self.assertEqual(self.loaded(box, what + ", not killed"), NEW)
        measured = os.path.realpath(box.data)
        return kill_points(calls_of(log), measured), measured

    def test_an_update_killed_at_any_change_of_the_data_folder_leaves_whole_definitions(self):
        # (what is installed, the mirror, the least count of kill points)
        cases = [("a delta", self.repo.url, 5), ("a full file", self.repo.url + "full/", 3)]
        for what, mirror, least in cases:
            with self.subTest(what):
                points, measured = self.measured_kill_points(mirror, what)
                self.assertGreaterEqual(len(points), least, points)
                outcomes = set()
                for syscall, n, path, threads in points:
                    where = "%s, killed at %s number %d%s" % (what, syscall, n,
                                                             " of " + path if path else "")
                    box = self.copy_of_the_machine(mirror)
                    try:
                        if path is not None:  # the path in this run's data folder
                            path = os.path.realpath(box.data) + path[len(measured):]
                        self.assertTrue(run_killed_at(box, syscall, n, "update", path=path,
                                                      threads=threads),
                                        where + ": the run was not killed there")
                        outcomes.add(self.loaded(box, where))
                        result = box.run("--quiet", "update")
                        self.assertEqual(result.returncode, 0,
                                         where + ", then updated: " + vellum_e2e.text(result.stderr))
                        self.assertEqual(self.loaded(box, where + ", then updated"), NEW)
                    finally:
                        box.remove()
                # The kills came both before the new release was in place and after.
                self.assertEqual(outcomes, {OLD, NEW}, what)


class KillPointTest(unittest.TestCase):
    """The test above is only as good as its reading of strace's counts."""

    def test_the_call_killed_is_the_first_to_be_some_threads_nth(self):
        log = [("1", "write", '3</d/a>, "x", 1) = 1'),
               ("2", "write", '4</d/b>, "x", 1) = 1'),
               ("2", "write", '4</d/b>, "x", 1) = 1'),
               ("1", "write", '3</d/a>, "x", 1) = 1'),
               ("1", "recvfrom", "5<socket:[1]>, ...) = 9"),
               ("2", "write", '4</d/a>, "x", 1) = 1')]
        # (the call, the path counted by) -> (N, the call killed)
        cases = [((0, None), (1, 0)), ((1, None), (1, 0)), ((2, None), (2, 2)),
                 ((3, None), (2, 2)), ((5, None), (3, 5)), ((5, "/d/a"), (1, 0)),
                 ((2, "/d/b"), (2, 2)), ((1, "/d/b"), (1, 1))]
        for (target, path), expected in cases:
            self.assertEqual(kill_point(log, target, path), expected, (target, path))
        # Thread 1's calls count in it alone (strace without -f); thread 2's
        # write of /d/a after the network read is counted among all writes.
        self.assertEqual(kill_points(log, "/d"), [("write", 3, None, True)])

    def test_a_sync_no_count_reaches_is_the_kill_at_its_threads_next_change(self):
        log = [("1", "recvfrom", "5<socket:[1]>, ...) = 9"),
               ("1", "fsync", "3</d>) = 0"),
               ("1", "fsync", "3</d/b>) = 0"),
               ("2", "fsync", "4</d/a>) = 0"),
               ("2", "fsync", "4</d>) = 0"),
               ("2", "unlink", '"/d/a") = 0')]
        # Thread 2's sync of /d is its second (thread 1 was first to its
        # second) and its first of /d (thread 1 was first to that too).
        self.assertEqual(kill_points(log, "/d"),
                         [("fsync", 1, None, False), ("fsync", 2, None, False),
                          ("fsync", 1, "/d/a", True), ("unlink", 1, None, True)])
        with self.assertRaises(AssertionError):
            kill_points(log[:-1], "/d")


if __name__ == "__main__":
    unittest.main()
