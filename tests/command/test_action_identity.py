"""vellum quarantine ID and remove ID act only on the very file the last scan
found: a file put in its place, even of the same size, or written to since,
is refused with a word to scan again, and stays as it is."""
import os
import unittest

import vellum_e2e
from remedy_e2e import RemedyTest, read

DOCUMENT = b"my own document, not a threat at all; it must survive\n"


def replace_with_document(path):
    os.remove(path)
    with open(path, "wb") as out:
        out.write(DOCUMENT)


def replace_same_size(path):
    content = read(path)
    os.remove(path)
    with open(path, "wb") as out:
        out.write(bytes(reversed(content)))


def touch(path):
    facts = os.stat(path)
    os.utime(path, ns=(facts.st_atime_ns, facts.st_mtime_ns + 1_000_000_000))


class ActionIdentityTest(RemedyTest):
    def test_an_action_by_id_refuses_a_file_that_is_not_the_detected_one(self):
        cases = [
            # (name, what happens to the file after the scan)
            ("replaced by a document", replace_with_document),
            ("replaced by a file of the same size", replace_same_size),
            ("written to since (touched)", touch),
        ]
        for action in ("remove", "quarantine"):
            for name, change in cases:
                with self.subTest(action=action, change=name):
                    self.box = vellum_e2e.Sandbox()
                    self.addCleanup(self.box.remove)
                    rule, _ = self.box.plant()
                    self.scan()
                    detection_id = self.detection_id(rule)
                    change(rule)
                    before = read(rule)
                    code, out, err = self.vellum(action, str(detection_id))
                    self.assertEqual(code, 2, out + err)
                    self.assert_one_error_line(err, rule, "scan again")
                    self.assertEqual(read(rule), before)
                    self.assertEqual(self.catalogue(), [])

    def test_an_action_by_id_on_the_unchanged_file_works(self):
        for action in ("remove", "quarantine"):
            with self.subTest(action):
                self.box = vellum_e2e.Sandbox()
                self.addCleanup(self.box.remove)
                rule, _ = self.box.plant()
                self.scan()
                code, out, err = self.vellum(action, str(self.detection_id(rule)))
                self.assertEqual(code, 0, err)
                self.assertFalse(os.path.exists(rule))

    def test_a_file_the_current_definitions_no_longer_detect_is_refused(self):
        rule, _ = self.box.plant()
        self.scan()
        code, _, err = self.vellum("trust", vellum_e2e.THREAT_NAME)
        self.assertEqual(code, 0, err)
        code, _, err = self.vellum("remove", str(self.detection_id(rule)))
        self.assertEqual(code, 2)
        self.assert_one_error_line(err, rule, "not a threat by the current definitions",
                                   "scan again")
        self.assertEqual(read(rule), vellum_e2e.RULE_THREAT_CONTENT)


if __name__ == "__main__":
    unittest.main()
