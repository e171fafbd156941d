"""A quarantine killed at any file operation loses nothing: `vellum restore
ID` brings the exact bytes back, or the original was never touched."""
import unittest

from fault_e2e import DELETIONS, RENAMES, STRACE, SYNCS, every_kill_point
from quarantine_crash_e2e import QuarantineCrashCase


@unittest.skipIf(STRACE is None, "strace is needed to kill the command at a system call")
class QuarantineCrashTest(QuarantineCrashCase):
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

if __name__ == "__main__":
    unittest.main()
