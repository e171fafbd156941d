"""One vellum command at a time on a data folder: a second one waits for the
first, says so once, and then does its work."""
import fcntl
import os
import subprocess
import unittest

import vellum_e2e


class FolderLockTest(vellum_e2e.SandboxTest):
    def test_a_command_waits_while_another_holds_the_data_folder(self):
        rule, _ = self.box.plant()
        code, _, _ = self.vellum("scan", self.box.tree)
        self.assertEqual(code, 1)
        # Hold the lock as another vellum command would.
        holder = os.open(os.path.join(self.box.data, ".lock"), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        waiting = subprocess.Popen([vellum_e2e.COMMAND, "list"], env=self.box.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            first_line = vellum_e2e.text(waiting.stderr.readline())
            self.assertIn("waiting for another vellum command", first_line)
            self.assertIn(self.box.data, first_line)
            # It waits for the lock, however long that takes.
            self.assertIsNone(waiting.poll())
            fcntl.flock(holder, fcntl.LOCK_UN)
            out, err = waiting.communicate(timeout=60)
        finally:
            if waiting.poll() is None:
                waiting.kill()
                waiting.wait()
        self.assertEqual(waiting.returncode, 0)
        self.assertIn(rule, vellum_e2e.text(out))
        self.assertNotIn("waiting", vellum_e2e.text(err))

    def test_commands_one_after_another_never_wait(self):
        self.box.plant()
        for arguments in (("scan", self.box.tree), ("list",), ("defs",)):
            code, _, err = self.vellum(*arguments)
            self.assertIn(code, (0, 1), err)
            self.assertNotIn("waiting", err)


if __name__ == "__main__":
    unittest.main()
