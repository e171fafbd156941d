"""The renames that put the command's files in place survive a power cut:
after each rename into the data folder (the definitions an update installs,
its state and mirrors, the quarantine catalogue, the saved detections and
their states), the folder that holds the new name is synced before the
command renames anything else or ends (strace shows the fsync of the
folder's descriptor)."""
import json
import os
import re
import subprocess
import unittest

import vellum_e2e
from fault_e2e import STRACE
from remedy_e2e import RemedyTest
from test_crash_update import calls_of
from test_update import Repository

RENAMES = ("rename", "renameat", "renameat2")
# strace -y: a descriptor (or AT_FDCWD) as N<path>, then a name in quotes.
FOLDER_ARGUMENT = re.compile(r'(?:AT_FDCWD|\d+)<([^>]*)>, "([^"]*)"')
QUOTED = re.compile(r'"([^"]*)"')
SYNCED_FOLDER = re.compile(r"\d+<(.*)>\) = 0")


def new_name(name, rest):
    """The path that a successful rename call gives its file."""
    if name == "rename":
        return QUOTED.findall(rest)[1]
    folder, target = FOLDER_ARGUMENT.findall(rest)[1]
    return os.path.join(folder, target)


def renames_left_unsynced(log, data_folder):
    """The new names of the renames into `data_folder` after which the same
    thread renamed something else or ended before an fsync of a descriptor
    of the folder that holds the name."""
    pending = {}  # thread: the new name of its last rename, its folder not synced yet
    unsynced = []
    for thread, name, rest in calls_of(log):
        if ") = -1 " in rest or rest.endswith("<unfinished ...>"):
            continue
        if name in RENAMES:
            if thread in pending:
                unsynced.append(pending.pop(thread))
            target = new_name(name, rest)
            if target.startswith(data_folder + "/"):
                pending[thread] = target
        elif name in ("fsync", "fdatasync") and thread in pending:
            synced = SYNCED_FOLDER.match(rest)
            if synced is not None and synced.group(1) == os.path.dirname(pending[thread]):
                del pending[thread]
    return unsynced + list(pending.values())


@unittest.skipIf(STRACE is None, "strace is needed to see the system calls")
class DurableRenameTest(RemedyTest):
    def traced(self, *arguments):
        """Runs vellum `arguments` under strace; the log's path."""
        log = os.path.join(self.box.root, "strace.log")
        # The leak checker of a sanitizer build cannot run under ptrace.
        env = dict(self.box.env, ASAN_OPTIONS=":".join(
            filter(None, [self.box.env.get("ASAN_OPTIONS"), "detect_leaks=0"])))
        result = subprocess.run([STRACE, "-f", "-qq", "-y", "-o", log,
                                 "-e", "trace=" + ",".join(RENAMES + ("fsync", "fdatasync")),
                                 vellum_e2e.COMMAND, *arguments],
                                env=env, capture_output=True, timeout=120)
        self.assertIn(result.returncode, (0, 1), vellum_e2e.text(result.stderr))
        return log

    def assert_every_rename_synced(self, log, *names):
        data = os.path.realpath(self.box.data)
        renamed = [rest for _, name, rest in calls_of(log) if name in RENAMES]
        for wanted in names:
            self.assertTrue(any(os.path.join(data, wanted) + '"' in rest for rest in renamed),
                            "%s was not renamed into place" % wanted)
        self.assertEqual(renames_left_unsynced(log, data), [])

    def test_an_update_syncs_the_folder_after_each_rename(self):
        repo = Repository(self, self.box.root)
        self.vellum("defs")
        code, out, err = self.vellum("keys", "add", repo.public_key)
        self.assertEqual(code, 0, err)
        repo.publish("2026.01.0002")
        log = self.traced("--quiet", "update", "--from", repo.url)
        code, out, err = self.vellum("--json", "defs")
        self.assertEqual(json.loads(out)["definitions_version"], "2026.01.0002", err)
        self.assert_every_rename_synced(log, "Vod.DAT", "mirrors", "update.state")

    def test_a_scan_syncs_the_folder_after_each_rename(self):
        self.box.plant()
        log = self.traced("--quiet", "scan", self.box.tree)
        self.assertEqual(len(self.json_lines("list")), 2)
        self.assert_every_rename_synced(log, "detections.dat")

    def test_a_quarantine_syncs_the_folder_after_each_rename(self):
        rule, _ = self.box.plant()
        self.scan()
        log = self.traced("quarantine", str(self.detection_id(rule)))
        self.assertFalse(os.path.lexists(rule))
        self.assert_every_rename_synced(log, "quarantine/catalogue", "detections.state")


if __name__ == "__main__":
    unittest.main()
