"""A restore killed at any file operation loses nothing: the file is back,
or its catalogue entry still brings it back; the next command removes what
the killed one left beside the target."""
import json
import os
import unittest

import vellum_e2e
from fault_e2e import DELETIONS, RENAMES, STRACE, SYNCS, every_kill_point
from quarantine_crash_e2e import QuarantineCrashCase
from remedy_e2e import leftovers


@unittest.skipIf(STRACE is None, "strace is needed to kill the command at a system call")
class RestoreCrashTest(QuarantineCrashCase):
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

if __name__ == "__main__":
    unittest.main()
