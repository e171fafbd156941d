"""A definitions update (a delta file) cut short or with a bit changed is not
applied: the definitions keep their version and threats, the delta file stays
as it was, and the command says so; the whole delta is applied afterwards."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import vellum_e2e
from test_crash_definitions import NEW_VERSION, OLD_VERSION, compile_definitions


def record_ends(data):
    """Where each record of a definitions file ends: three header records with
    a 1-byte length, then records with a 2-byte length."""
    ends, at = [], 0
    while at < len(data):
        if len(ends) < 3:
            at += 1 + data[at]
        else:
            at += 2 + (data[at] | data[at + 1] << 8)
        ends.append(at)
    return ends


class DamagedDeltaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sources = tempfile.mkdtemp(prefix="vellum-defs-")
        cls.paths = compile_definitions(cls.sources)
        with open(cls.paths["delta"], "rb") as delta:
            cls.delta = delta.read()
        with open(cls.paths["old"], "rb") as old:
            cls.old = old.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.sources, ignore_errors=True)

    def damaged(self):
        """Cuts right after every record but the last (after the header and
        after each end marker among them), one byte into each record and one
        byte short of the end; one changed bit in the middle of each record."""
        ends = record_ends(self.delta)
        self.assertEqual(ends[-1], len(self.delta))
        cases = []
        starts = [0] + ends[:-1]
        for start, end in zip(starts, ends):
            if end != len(self.delta):
                cases.append(("cut after the record ending at %d" % end, self.delta[:end]))
            cases.append(("cut one byte into the record at %d" % start, self.delta[:start + 1]))
            changed = bytearray(self.delta)
            middle = (start + end) // 2
            changed[middle] ^= 1 << (middle % 8)
            cases.append(("bit %d of byte %d changed" % (middle % 8, middle), bytes(changed)))
        cases.append(("one byte short", self.delta[:-1]))
        return cases

    def box_with(self, delta):
        box = vellum_e2e.Sandbox()
        self.addCleanup(box.remove)
        os.makedirs(box.data)
        with open(os.path.join(box.data, "Vod.DAT"), "wb") as out:
            out.write(self.old)
        with open(os.path.join(box.data, NEW_VERSION), "wb") as out:
            out.write(delta)
        box.write(os.path.join("REALDIR", "REAL-OLD.EXE"), b"old threat\n")
        box.write(os.path.join("REALDIR", "REAL-NEW.EXE"), b"new threat\n")
        return box

    def found(self, box):
        result = box.run("--json", "--quiet", "scan", box.tree)
        return sorted(os.path.basename(json.loads(line)["path"])
                      for line in vellum_e2e.text(result.stdout).splitlines()
                      if json.loads(line)["type"] == "detection")

    def test_a_damaged_delta_is_not_applied_and_stays(self):
        for what, bytes_ in self.damaged():
            with self.subTest(what):
                box = self.box_with(bytes_)
                result = box.run("--json", "defs")
                self.assertEqual(result.returncode, 0, vellum_e2e.text(result.stderr))
                self.assertEqual(json.loads(result.stdout)["definitions_version"], OLD_VERSION)
                self.assertIn(NEW_VERSION + ": a definitions update that is cut short or damaged",
                              vellum_e2e.text(result.stderr))
                self.assertEqual(self.found(box), ["REAL-OLD.EXE"])
                with open(os.path.join(box.data, NEW_VERSION), "rb") as kept:
                    self.assertEqual(kept.read(), bytes_)
                with open(os.path.join(box.data, "Vod.DAT"), "rb") as definitions:
                    self.assertEqual(definitions.read(), self.old)

    def test_the_whole_delta_is_applied(self):
        box = self.box_with(self.delta)
        result = box.run("--json", "defs")
        self.assertEqual(result.returncode, 0, vellum_e2e.text(result.stderr))
        self.assertEqual(json.loads(result.stdout)["definitions_version"], NEW_VERSION)
        self.assertNotIn("definitions update", vellum_e2e.text(result.stderr))
        self.assertEqual(self.found(box), ["REAL-NEW.EXE", "REAL-OLD.EXE"])
        self.assertFalse(os.path.exists(os.path.join(box.data, NEW_VERSION)))


if __name__ == "__main__":
    unittest.main()
