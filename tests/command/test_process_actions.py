"""vellum quarantine, remove and restore of process detections, on programs
the test starts and always ends: a copy of /bin/sleep known by its digest,
found by the memory scan, stopped by the actions."""
import json
import os
import shutil
import signal
import subprocess
import time
import unittest

import jsonschema

import vellum_e2e

SCHEMA_PATH = os.path.join(vellum_e2e.SOURCE_DIR, "docs", "vellum_output.schema.json")


def read(path):
    with open(path, "rb") as content:
        return content.read()


class ProcessActionsTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        self.program = os.path.join(self.box.tree, "bin", "sleeper.exe")
        os.makedirs(os.path.dirname(self.program))
        self.bytes = vellum_e2e.own_program_bytes()
        with open(self.program, "wb") as out:
            out.write(self.bytes)
        os.chmod(self.program, 0o755)
        self.defs = os.path.join(self.box.root, "defs")
        vellum_e2e.compile_sleeper_definitions(self.defs, self.bytes)

    def start(self):
        """Starts the program; returns once it runs. The test ends it."""
        child = subprocess.Popen([self.program, "600"])
        self.addCleanup(child.wait)
        self.addCleanup(lambda: child.poll() is None and child.kill())
        for _ in range(2000):
            try:
                if os.readlink(f"/proc/{child.pid}/exe") == self.program:
                    return child
            except OSError:
                pass
            time.sleep(0.005)
        self.fail("the program did not start")

    def assert_valid(self, value):
        with open(SCHEMA_PATH, encoding="utf-8") as source:
            validator = jsonschema.Draft202012Validator(json.load(source))
        self.assertEqual([e.message for e in validator.iter_errors(value)], [], value)

    def run_vellum(self, *arguments):
        return self.vellum("--defs", self.defs, *arguments)

    def scan(self):
        """The memory scan's detection of the program, as JSON."""
        code, out, err = self.run_vellum("--json", "scan", "--memory", "--modules", "main")
        self.assertEqual(code, 1, err)
        found = [json.loads(line) for line in out.splitlines()]
        found = [d for d in found if d.get("type") == "detection" and d["path"] == self.program]
        self.assertEqual(len(found), 1, out)
        self.assert_valid(found[0])
        return found[0]

    def ended_by_kill(self, child):
        return child.wait(timeout=10) == -signal.SIGKILL

    def test_the_scan_and_the_list_show_the_process_number(self):
        child = self.start()
        detection = self.scan()
        self.assertEqual(detection["kind"], "process")
        self.assertEqual(detection["process"], child.pid)
        code, out, err = self.run_vellum("list")
        self.assertEqual(code, 0, err)
        line = [l for l in out.splitlines() if self.program in l]
        self.assertEqual(len(line), 1, out)
        self.assertIn(f"process {child.pid}", line[0])
        code, out, err = self.run_vellum("--json", "list")
        listed = [json.loads(l) for l in out.splitlines()]
        listed = [d for d in listed if d.get("path") == self.program]
        self.assertEqual([d["process"] for d in listed], [child.pid])
        self.assert_valid(listed[0])
        code, out, err = self.run_vellum("--json", "remove", str(detection["id"]))
        self.assertEqual(code, 0, err)
        removed = json.loads(out)
        self.assert_valid(removed)
        self.assertEqual(removed["process"], child.pid)
        self.assertTrue(removed["outcome"]["done"])
        self.assertTrue(self.ended_by_kill(child))

    def test_quarantine_stops_the_process_and_restore_brings_the_file_back(self):
        child = self.start()
        detection = self.scan()
        code, out, err = self.run_vellum("quarantine", str(detection["id"]))
        self.assertEqual(code, 0, err)
        self.assertIn(f"stopped process {child.pid} ({self.program})", out)
        self.assertTrue(self.ended_by_kill(child))
        self.assertFalse(os.path.lexists(self.program))
        code, out, err = self.run_vellum("--json", "quarantined")
        entries = [json.loads(l) for l in out.splitlines()]
        entries = [e for e in entries if e.get("original_path") == self.program]
        self.assertEqual(len(entries), 1, out)
        sealed = read(entries[0]["quarantine_file"])
        self.assertNotEqual(sealed, self.bytes)
        self.assertNotIn(self.bytes[:4096], sealed)

        code, out, err = self.run_vellum("restore", str(entries[0]["id"]))
        self.assertEqual(code, 1, err)  # still a threat by the definitions
        self.assertIn("restored " + self.program, out)
        self.assertIn(self.program + " is still a threat by the current definitions", out)
        self.assertIn("the program is not started again", out)
        self.assertEqual(read(self.program), self.bytes)

    def test_remove_stops_the_process_and_deletes_its_file(self):
        child = self.start()
        detection = self.scan()
        code, out, err = self.run_vellum("remove", str(detection["id"]))
        self.assertEqual(code, 0, err)
        self.assertIn(f"stopped process {child.pid} ({self.program})", out)
        self.assertIn("removed " + self.program, out)
        self.assertTrue(self.ended_by_kill(child))
        self.assertFalse(os.path.lexists(self.program))

    def test_a_scan_with_an_action_leaves_the_program_running_and_says_so(self):
        child = self.start()
        for action, done in (("quarantine", "quarantined"), ("remove", "removed")):
            with self.subTest(action):
                code, out, err = self.run_vellum("--quiet", "scan", "--memory", "--modules",
                                                 "main", "--action", action)
                self.assertEqual(code, 1, out + err)
                found = [line for line in out.splitlines() if line.startswith("#")]
                self.assertEqual(len(found), 1, out)
                number = found[0].split()[0]
                self.assertIn("not %s: process detection %s: a scan does not stop running "
                              "programs; `vellum %s ID`" % (done, number, action), out)
                self.assertIsNone(child.poll(), "the program still runs")
                self.assertEqual(read(self.program), self.bytes)
                code, out, err = self.run_vellum("--json", "list")
                self.assertEqual(code, 0, err)
                self.assertEqual([o["action"] for o in map(json.loads, out.splitlines())],
                                 [None])

    def test_a_process_that_ended_is_not_stopped_and_its_file_stays(self):
        for action in ("quarantine", "remove"):
            child = self.start()
            detection = self.scan()
            child.kill()
            child.wait()
            code, out, err = self.run_vellum(action, str(detection["id"]))
            self.assertEqual(code, 2, f"{action}: {out}{err}")
            self.assertIn(f"process {child.pid} no longer runs {self.program}: nothing stopped",
                          err, action)
            self.assertEqual(read(self.program), self.bytes, action)
        code, out, err = self.run_vellum("--json", "quarantined")
        self.assertNotIn(self.program, out, "no catalogue entry is left behind")


if __name__ == "__main__":
    unittest.main()
