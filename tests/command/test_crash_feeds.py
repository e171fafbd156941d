"""vellum feeds add and remove killed at any rename, deletion or sync: the
next command finds the layer whole (the feeds added before are found and
named, nothing is reported damaged), and running the command again
finishes it."""
import hashlib
import json
import os
import unittest

import vellum_e2e
from fault_e2e import DELETIONS, RENAMES, STRACE, SYNCS, every_kill_point

IMPLANT = b"an implant a lab lists\n" * 8
SAMPLE = b"a sample a repository lists\n" * 8


def write(path, text):
    with open(path, "w") as out:
        out.write(text)
    return path


@unittest.skipIf(STRACE is None, "strace is needed to kill the command at a system call")
class FeedsCrashTest(vellum_e2e.SandboxTest):
    def fresh_box(self):
        box = vellum_e2e.Sandbox()
        box.lab = write(os.path.join(box.root, "lab.txt"),
                        "%s  implant.bin\n" % hashlib.sha256(IMPLANT).hexdigest())
        box.recent = write(os.path.join(box.root, "recent.txt"),
                           "%s  sample.bin\n" % hashlib.sha256(SAMPLE).hexdigest())
        box.write("implant", IMPLANT)
        box.write("sample", SAMPLE)
        result = box.run("--quiet", "feeds", "add", box.lab, "--name", "lab")
        self.assertEqual(result.returncode, 0, vellum_e2e.text(result.stderr))
        return box

    def found(self, box, where):
        """The scan's detections: file name → feeds; nothing reported damaged."""
        result = box.run("--json", "--quiet", "scan", box.tree)
        err = vellum_e2e.text(result.stderr)
        self.assertNotIn("damaged", err, where)
        self.assertEqual(result.returncode, 1, where + ": " + err)
        objects = [json.loads(line) for line in vellum_e2e.text(result.stdout).splitlines()]
        return {os.path.basename(o["path"]): o.get("feeds", []) for o in objects
                if o["type"] == "detection"}

    def check(self, box, n, killed, again, expected):
        where = "killed at call %d" % n if killed else "not killed"
        self.assertEqual(self.found(box, where).get("implant"), ["lab"], where)
        result = box.run("--quiet", "feeds", "list")
        self.assertEqual(result.returncode, 0, where + ": " + vellum_e2e.text(result.stderr))
        # Running the command again finishes it (or finds it finished).
        result = box.run("--quiet", *again(box))
        err = vellum_e2e.text(result.stderr)
        self.assertTrue(result.returncode == 0 or "added already" in err or
                        "no feed named" in err, where + ": " + err)
        self.assertEqual(self.found(box, where), expected, where)

    def test_a_kill_at_any_step_of_an_add_or_a_remove_leaves_the_layer_whole(self):
        add = lambda box: ("feeds", "add", box.recent, "--name", "recent")
        cases = [
            ("add", add, {"implant": ["lab"], "sample": ["recent"]}, lambda box: None),
            ("remove", lambda box: ("feeds", "remove", "recent"), {"implant": ["lab"]},
             lambda box: box.run("--quiet", *add(box))),
        ]
        for label, arguments, expected, prepare in cases:
            def factory():
                box = self.fresh_box()
                prepare(box)
                return box
            for family in RENAMES, DELETIONS, SYNCS:
                with self.subTest(label + " " + family[0]):
                    killed = sum(every_kill_point(
                        factory, syscall, arguments,
                        lambda box, n, was_killed: self.check(box, n, was_killed, arguments,
                                                              expected))
                        for syscall in family)
                    if family is not DELETIONS:
                        self.assertGreater(killed, 0)


if __name__ == "__main__":
    unittest.main()
