"""A vellum command killed at any file operation of a definitions update
leaves the old or the new definitions for the next command, never the
bundled samples."""
import json
import os
import subprocess
import tempfile
import unittest

import vellum_e2e
from fault_e2e import DELETIONS, RENAMES, STRACE, SYNCS, every_kill_point
from remedy_e2e import read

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

if __name__ == "__main__":
    unittest.main()
