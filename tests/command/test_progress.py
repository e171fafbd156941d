"""The progress line of a scan: on a terminal only, redrawn in place, cleared
before the results."""
import os
import pty
import subprocess
import unittest

import vellum_e2e


def scan_with_terminal(box, *arguments, columns=60):
    """Runs vellum with standard error on a pseudo-terminal of `columns`
    columns; returns (exit code, stdout, the bytes the terminal received)."""
    import fcntl
    import struct
    import termios
    main, side = pty.openpty()
    fcntl.ioctl(side, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    try:
        process = subprocess.Popen([vellum_e2e.COMMAND, *arguments], env=box.env,
                                   stdout=subprocess.PIPE, stderr=side, stdin=subprocess.DEVNULL)
    finally:
        os.close(side)
    received = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # the terminal is gone: every writer has closed it
            break
        if not chunk:
            break
        received += chunk
    out = process.stdout.read()
    process.stdout.close()
    code = process.wait(timeout=120)
    os.close(main)
    return code, vellum_e2e.text(out), received


class ProgressTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        self.box.plant()
        # A first run copies the definitions: its notice is not progress.
        self.assertEqual(self.vellum("--quiet", "defs")[0], 0)

    def test_no_progress_when_standard_error_is_not_a_terminal(self):
        code, out, err = self.vellum("scan", self.box.tree)
        self.assertEqual(code, 1)
        self.assertEqual(err, "")
        self.assertNotIn("\r", out)

    def test_progress_on_a_terminal_is_redrawn_in_place_and_cleared(self):
        long_name = "a-folder-with-a-rather-long-name-" * 4
        self.box.write(os.path.join(long_name, "file.txt"), b"text\n")
        code, out, received = scan_with_terminal(self.box, "scan", self.box.tree, columns=60)
        self.assertEqual(code, 1)
        self.assertIn(b"\r", received)
        self.assertIn(b"files", received)
        self.assertIn(b"MB/s", received)
        self.assertNotIn(b"\n", received)  # never a line per update
        # Every drawn line fits the terminal; the last thing drawn clears it.
        for drawn in received.split(b"\r")[1:]:
            self.assertLessEqual(len(drawn.replace(b"\x1b[K", b"").decode("utf-8")), 59, drawn)
        self.assertTrue(received.endswith(b"\r\x1b[K"), received[-80:])
        # The results on standard output carry nothing of it.
        self.assertNotIn("\r", out)
        self.assertIn(vellum_e2e.THREAT_NAME, out)

    def test_quiet_draws_no_progress_on_a_terminal(self):
        code, out, received = scan_with_terminal(self.box, "--quiet", "scan", self.box.tree)
        self.assertEqual(code, 1)
        self.assertEqual(received, b"")
        self.assertIn(vellum_e2e.THREAT_NAME, out)


if __name__ == "__main__":
    unittest.main()
