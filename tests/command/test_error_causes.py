"""Errors name their real cause: a full disk, damaged definitions and where,
the step that failed; never a success text for a failure. Temporaries a
command left when it was ended are removed by the next one."""
import os
import shutil
import subprocess
import unittest

import vellum_e2e
from remedy_e2e import RemedyTest, read


def mount_small_tmpfs(folder, size):
    """A file system of `size` at `folder`; False when it cannot be mounted."""
    os.makedirs(folder, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", folder],
                            capture_output=True)
    return result.returncode == 0


def fill(folder):
    """Writes into `folder` until no space is left."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError:
        pass
    finally:
        os.close(fd)


class FullDiskTest(RemedyTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("a small file system needs root to mount")
        self.full = os.path.join(self.box.root, "full")
        if not mount_small_tmpfs(self.full, "256k"):
            self.skipTest("no tmpfs can be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.full], capture_output=True)

    def test_trust_on_a_full_disk_says_so(self):
        data = os.path.join(self.full, "data")
        os.makedirs(data)
        shutil.copy(vellum_e2e.SAMPLE_DEFINITIONS, os.path.join(data, "Vod.DAT"))
        fill(self.full)
        code, out, err = self.vellum("--defs", data, "trust", vellum_e2e.THREAT_NAME)
        self.assertEqual(code, 2, out + err)
        self.assert_one_error_line(err, "No space left on device", "could not be saved")
        self.assertNotIn("no threat named", err)

    def test_a_quarantine_onto_a_full_disk_says_so_and_keeps_the_file(self):
        rule, _ = self.box.plant()
        self.scan()
        fill(self.full)
        code, out, err = self.vellum("quarantine", str(self.detection_id(rule)), "--to",
                                     os.path.join(self.full, "sealed"))
        self.assertEqual(code, 2, out + err)
        self.assert_one_error_line(err, "no space left on the disk")
        self.assertNotIn("a system error", err)
        self.assertEqual(read(rule), vellum_e2e.RULE_THREAT_CONTENT)


class DefinitionsErrorTest(vellum_e2e.SandboxTest):
    def test_damaged_definitions_are_not_called_missing(self):
        sample = read(vellum_e2e.SAMPLE_DEFINITIONS)
        self.assertGreater(len(sample), 16)
        cases = [
            # (name, content of Vod.DAT)
            ("garbage", b"this is not a definitions file at all\n" * 10),
            ("empty", b""),
            ("its header alone", sample[:16]),
        ]
        for name, content in cases:
            with self.subTest(name):
                os.makedirs(self.box.data, exist_ok=True)
                definitions = os.path.join(self.box.data, "Vod.DAT")
                with open(definitions, "wb") as out:
                    out.write(content)
                code, out, err = self.vellum("defs")
                self.assertEqual(code, 2, out + err)
                lines = err.strip().splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertIn(definitions, lines[0])
                self.assertTrue("damaged" in lines[0] or "deciphered" in lines[0], err)
                self.assertNotIn("no definitions", lines[0])
                # And nothing replaced them with the samples.
                self.assertEqual(read(definitions), content)


class UnsealErrorTest(RemedyTest):
    def test_a_file_that_is_no_quarantine_file_is_not_restored_as_done(self):
        self.box.plant()
        self.scan()
        fake = self.box.write("fake.quarantine", b"plain text, never sealed: " * 40)
        target = os.path.join(self.box.tree, "restored.txt")
        code, out, err = self.vellum("restore", fake, target)
        self.assertEqual(code, 2, out + err)
        self.assert_one_error_line(err, "could not unseal", "quarantine file is kept")
        self.assertNotIn("done", err)
        self.assertFalse(os.path.exists(target))
        self.assertTrue(os.path.exists(fake))


class LeftoverTest(RemedyTest):
    def test_the_next_command_removes_temporaries_of_an_ended_one(self):
        rule, _ = self.box.plant()
        entry = self.quarantine(rule)
        quarantine = os.path.dirname(entry["quarantine_file"])
        leftovers = [
            os.path.join(self.box.data, "detections.state.vellum-4242000"),
            os.path.join(self.box.data, "detections.dat.vellum-4242001"),
            os.path.join(quarantine, "catalogue.vellum-4242002"),
            os.path.join(quarantine, "1.quarantine.vellum-4242003"),
            os.path.join(quarantine, "1.quarantine.vellum-4242003.vellum-4242004.ase"),
        ]
        for path in leftovers:
            with open(path, "wb") as out:
                out.write(b"left by a command that was killed\n")
        # Not a temporary: the user's own file of a similar name is kept.
        own = os.path.join(self.box.data, "notes.vellum-draft")
        with open(own, "wb") as out:
            out.write(b"mine\n")
        code, _, err = self.vellum("list")
        self.assertEqual(code, 0, err)
        for path in leftovers:
            self.assertFalse(os.path.exists(path), path)
        self.assertTrue(os.path.exists(own))
        self.assertEqual(self.entry_of(rule)["present"], True)
        code, _, err = self.vellum("restore", str(entry["id"]))
        self.assertEqual(code, 1, err)
        self.assertEqual(read(rule), vellum_e2e.RULE_THREAT_CONTENT)


if __name__ == "__main__":
    unittest.main()
