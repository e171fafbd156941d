"""A vellum command killed at any file operation loses nothing: after a
definitions update the next command has the old or the new definitions,
never the bundled samples; after a quarantine `vellum restore ID` brings the
exact bytes back, or the original was never touched."""
import json
import os
import subprocess
import tempfile
import unittest

import vellum_e2e
from fault_e2e import STRACE, every_kill_point
from remedy_e2e import read, leftovers

OLD_SOURCE = """version = 2030.05.0100
date = 01 May 30
kind = full

[SpywareInfo]
1|Real.Old|1|\\x01|An old real threat.
{new_info}[End]

[Categories]
1|Advertising
[End]

[Inclusions]
1|REAL-OLD.EXE||REALDIR
{new_rule}[End]

[Threats]
1|Adware
[End]
"""
# Each system call counts its own calls: a family is tried one call at a
# time, so that the Nth call of each is reached.
RENAMES = ("rename", "renameat", "renameat2")
DELETIONS = ("unlink", "unlinkat")
SYNCS = ("fsync", "fdatasync")
OLD_VERSION = "2030.05.0100"
NEW_VERSION = "2030.05.0101"


def compile_definitions(folder):
    """Old full definitions and the delta to new ones; returns their paths."""
    old_source = os.path.join(folder, "old.defs")
    new_source = os.path.join(folder, "new.defs")
    with open(old_source, "w") as out:
        out.write(OLD_SOURCE.format(new_info="", new_rule=""))
    with open(new_source, "w") as out:
        out.write(OLD_SOURCE.format(new_info="2|Real.New|1|\\x01|A new real threat.\n",
                                    new_rule="2|REAL-NEW.EXE||REALDIR\n")
                  .replace(OLD_VERSION, NEW_VERSION).replace("01 May 30", "02 May 30"))
    paths = {}
    for name in ("old", "new"):
        paths[name] = os.path.join(folder, name + ".dat")
        subprocess.run([vellum_e2e.DEFS_TOOL, "compile", os.path.join(folder, name + ".defs"),
                        "-o", paths[name]], check=True, capture_output=True)
    paths["delta"] = os.path.join(folder, NEW_VERSION)
    subprocess.run([vellum_e2e.DEFS_TOOL, "diff", paths["old"], paths["new"], "-o",
                    paths["delta"]], check=True, capture_output=True)
    return paths


@unittest.skipIf(STRACE is None, "strace is needed to kill the command at a system call")
class DefinitionsUpdateCrashTest(vellum_e2e.SandboxTest):
    @classmethod
    def setUpClass(cls):
        cls.sources = tempfile.mkdtemp(prefix="vellum-defs-")
        cls.paths = compile_definitions(cls.sources)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.sources])

    def fresh_box(self):
        box = vellum_e2e.Sandbox()
        os.makedirs(box.data)
        with open(self.paths["old"], "rb") as old, open(os.path.join(box.data, "Vod.DAT"), "wb") as out:
            out.write(old.read())
        with open(self.paths["delta"], "rb") as delta, \
                open(os.path.join(box.data, NEW_VERSION), "wb") as out:
            out.write(delta.read())
        box.write(os.path.join("REALDIR", "REAL-OLD.EXE"), b"old threat\n")
        box.write(os.path.join("REALDIR", "REAL-NEW.EXE"), b"new threat\n")
        box.write(os.path.join("SAMPLES", vellum_e2e.RULE_THREAT_NAME),
                  vellum_e2e.RULE_THREAT_CONTENT)
        return box

    def check_definitions(self, box, n, killed):
        where = "killed at call %d" % n if killed else "not killed"
        result = box.run("--json", "defs")
        self.assertEqual(result.returncode, 0, where + ": " + vellum_e2e.text(result.stderr))
        self.assertNotIn("sample definitions", vellum_e2e.text(result.stderr), where)
        version = json.loads(result.stdout)["definitions_version"]
        self.assertIn(version, (OLD_VERSION, NEW_VERSION), where)
        result = box.run("--json", "--quiet", "scan", box.tree)
        found = sorted(os.path.basename(json.loads(line)["path"])
                       for line in vellum_e2e.text(result.stdout).splitlines()
                       if json.loads(line)["type"] == "detection")
        expected = ["REAL-NEW.EXE", "REAL-OLD.EXE"] if version == NEW_VERSION else ["REAL-OLD.EXE"]
        self.assertEqual(found, expected, where)
        if not killed:
            self.assertEqual(version, NEW_VERSION)

    def test_a_kill_at_any_step_of_an_update_keeps_real_definitions(self):
        for family in RENAMES, DELETIONS, SYNCS, ("openat",):
            with self.subTest(family[0]):
                killed = sum(every_kill_point(self.fresh_box, syscall, lambda box: ("defs",),
                                              self.check_definitions) for syscall in family)
                self.assertGreater(killed, 0)

    def test_a_rewrite_stopped_between_its_renames_is_recovered(self):
        # What the kill between the two renames leaves: the backup and the
        # complete new file under its temporary name.
        box = self.fresh_box()
        self.addCleanup(box.remove)
        os.rename(os.path.join(box.data, "Vod.DAT"), os.path.join(box.data, "Vod.DAT.BKP"))
        with open(self.paths["new"], "rb") as new, \
                open(os.path.join(box.data, "Vod.DAT.TMP"), "wb") as out:
            out.write(new.read())
        self.check_definitions(box, 0, True)


@unittest.skipIf(STRACE is None, "strace is needed to kill the command at a system call")
class QuarantineCrashTest(vellum_e2e.SandboxTest):
    def fresh_box(self):
        box = vellum_e2e.Sandbox()
        self.rule, self.digest = box.plant()
        self.contents = {self.rule: read(self.rule), self.digest: read(self.digest)}
        result = box.run("--quiet", "scan", box.tree)
        self.assertEqual(result.returncode, 1, vellum_e2e.text(result.stderr))
        return box

    def quarantine_arguments(self, box):
        detections = [json.loads(line) for line in
                      vellum_e2e.text(box.run("--json", "list").stdout).splitlines()]
        return ("quarantine", str(next(d["id"] for d in detections if d["path"] == self.digest)))

    def check_restorable(self, box, n, killed):
        where = "killed at call %d" % n if killed else "not killed"
        result = box.run("--json", "quarantined")
        self.assertEqual(result.returncode, 0, where + ": " + vellum_e2e.text(result.stderr))
        entries = {}
        for line in vellum_e2e.text(result.stdout).splitlines():
            entry = json.loads(line)
            entries[entry["original_path"]] = entry
        for path, content in self.contents.items():
            if path in entries:
                self.assertTrue(entries[path]["present"], where)
                result = box.run("--quiet", "restore", str(entries[path]["id"]))
                self.assertIn(result.returncode, (0, 1), where + ": " + vellum_e2e.text(result.stderr))
            self.assertEqual(read(path), content, where + ": " + path)
        # Nothing of the sealed or plain content is left behind.
        left = vellum_e2e.text(box.run("--json", "quarantined").stdout).splitlines()
        self.assertEqual(left, [], where)

    def test_a_kill_at_any_step_of_a_quarantine_leaves_it_restorable(self):
        for family in RENAMES, DELETIONS, SYNCS, ("write",), ("openat",):
            with self.subTest(family[0]):
                killed = sum(every_kill_point(self.fresh_box, syscall, self.quarantine_arguments,
                                              self.check_restorable) for syscall in family)
                self.assertGreater(killed, 0)

    def test_a_kill_at_any_step_of_a_scan_quarantine_leaves_it_restorable(self):
        for family in RENAMES, DELETIONS, SYNCS:
            with self.subTest(family[0]):
                killed = sum(every_kill_point(
                    self.fresh_box, syscall,
                    lambda box: ("scan", box.tree, "--action", "quarantine"),
                    self.check_restorable) for syscall in family)
                self.assertGreater(killed, 0)



@unittest.skipIf(STRACE is None, "strace is needed to kill the command at a system call")
class RestoreCrashTest(QuarantineCrashTest):
    def quarantined_box(self):
        box = self.fresh_box()
        arguments = self.quarantine_arguments(box)
        result = box.run("--quiet", *arguments)
        self.assertEqual(result.returncode, 0, vellum_e2e.text(result.stderr))
        return box

    def restore_arguments(self, box):
        entry = json.loads(vellum_e2e.text(box.run("--json", "quarantined").stdout).splitlines()[0])
        return ("restore", str(entry["id"]))

    def check_restored_or_restorable(self, box, n, killed):
        # The next command removes what the killed one left beside the target.
        result = box.run("list")
        self.assertEqual(result.returncode, 0, vellum_e2e.text(result.stderr))
        self.assertEqual(leftovers(os.path.dirname(self.digest)), [], "killed at call %d" % n)
        self.check_restorable(box, n, killed)

    def test_a_kill_at_any_step_of_a_restore_leaves_it_restorable(self):
        for family in RENAMES, DELETIONS, SYNCS, ("write",):
            with self.subTest(family[0]):
                killed = sum(every_kill_point(self.quarantined_box, syscall,
                                              self.restore_arguments,
                                              self.check_restored_or_restorable)
                             for syscall in family)
                self.assertGreater(killed, 0)

    # The quarantine tests are QuarantineCrashTest's.
    test_a_kill_at_any_step_of_a_quarantine_leaves_it_restorable = None
    test_a_kill_at_any_step_of_a_scan_quarantine_leaves_it_restorable = None


if __name__ == "__main__":
    unittest.main()
