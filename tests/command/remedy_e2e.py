"""Pieces the quarantine and restore tests share: a scan of the sandbox tree,
the saved detections and the quarantine catalogue as the command lists them
(--json), and the checks every error line must pass."""
import json
import os

import vellum_e2e


class RemedyTest(vellum_e2e.SandboxTest):
    """A sandbox test with helpers for the remediation commands."""

    def scan(self, *options):
        code, out, err = self.vellum("--quiet", "scan", self.box.tree, *options)
        self.assertEqual(code, 1, err)
        return out

    def json_lines(self, *arguments):
        code, out, err = self.vellum("--json", *arguments)
        self.assertEqual(code, 0, err)
        return [json.loads(line) for line in out.splitlines() if line.strip()]

    def detection_id(self, path):
        for detection in self.json_lines("list"):
            if detection["path"] == path:
                return detection["id"]
        self.fail("no saved detection of %s" % path)

    def detection(self, path):
        for detection in self.json_lines("list"):
            if detection["path"] == path:
                return detection
        self.fail("no saved detection of %s" % path)

    def catalogue(self):
        return self.json_lines("quarantined")

    def entry_of(self, original_path):
        for entry in self.catalogue():
            if entry["original_path"] == original_path:
                return entry
        self.fail("no catalogue entry of %s" % original_path)

    def quarantine(self, path):
        """Scans, quarantines the detection of `path`; returns its catalogue
        entry."""
        self.scan()
        code, out, err = self.vellum("quarantine", str(self.detection_id(path)))
        self.assertEqual(code, 0, err)
        self.assertFalse(os.path.lexists(path))
        return self.entry_of(path)

    def assert_one_error_line(self, err, *fragments):
        lines = err.strip().splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].startswith("vellum: "), err)
        for fragment in fragments:
            self.assertIn(fragment, lines[0])


def read(path):
    with open(path, "rb") as data:
        return data.read()


def leftovers(folder):
    """The staging and working names the command may leave behind."""
    return sorted(name for name in os.listdir(folder) if ".vellum-" in name or name.endswith(".ase"))
