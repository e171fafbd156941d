"""vellum quarantine, remove and quarantined: what the user sees and what is
left on disk."""
import os
import unittest

import vellum_e2e
from remedy_e2e import RemedyTest, read, leftovers

RULE_MD5 = "0E38D44BEB63ADE422835E778C85F77A"


class QuarantineTest(RemedyTest):
    def test_quarantine_seals_the_file_away_and_catalogues_it(self):
        rule, digest = self.box.plant()
        self.scan()
        code, out, err = self.vellum("quarantine", str(self.detection_id(rule)))
        self.assertEqual(code, 0, err)
        self.assertIn("quarantined " + rule, out)
        self.assertIn("(catalogue entry 1)", out)
        self.assertFalse(os.path.lexists(rule))
        self.assertTrue(os.path.exists(digest), "only the chosen detection is quarantined")

        entry = self.entry_of(rule)
        self.assertEqual(entry["id"], 1)
        self.assertEqual(entry["size"], len(vellum_e2e.RULE_THREAT_CONTENT))
        self.assertEqual(entry["md5"], RULE_MD5)
        self.assertEqual(entry["threats"], [vellum_e2e.THREAT_NAME])
        self.assertEqual(entry["detection_kind"], "file-rule")
        self.assertTrue(entry["present"])
        sealed = read(entry["quarantine_file"])
        self.assertNotIn(vellum_e2e.RULE_THREAT_CONTENT, sealed)
        self.assertEqual(os.path.dirname(entry["quarantine_file"]),
                         os.path.join(self.box.data, "quarantine"))
        self.assertEqual(os.stat(os.path.join(self.box.data, "quarantine")).st_mode & 0o777, 0o700)

        detection = self.detection(rule)
        self.assertEqual(detection["action"], "quarantined")
        self.assertEqual(detection["quarantine_file"], entry["quarantine_file"])

        code, out, err = self.vellum("quarantined")
        self.assertEqual(code, 0, err)
        self.assertIn("#1 ", out)
        self.assertIn(rule, out)
        self.assertIn("23 bytes", out)
        self.assertIn(vellum_e2e.THREAT_NAME, out)
        self.assertIn(entry["quarantine_file"], out)

    def test_quarantined_json_has_stable_fields(self):
        rule, _ = self.box.plant()
        self.quarantine(rule)
        entry = self.entry_of(rule)
        self.assertEqual(entry["schema"], 1)
        self.assertEqual(entry["type"], "quarantined")
        self.assertEqual(set(entry), {
            "schema", "type", "id", "original_path", "quarantine_file", "present", "size", "md5",
            "mode", "modified_ns", "accessed_ns", "threats", "definitions_version",
            "quarantined", "quarantined_time", "detection_kind", "detection_id"})
        self.assertRegex(entry["quarantined"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertTrue(entry["definitions_version"])

    def test_an_empty_catalogue_says_so(self):
        code, out, err = self.vellum("quarantined")
        self.assertEqual((code, out), (0, "nothing is in quarantine\n"), err)
        self.assertEqual(self.catalogue(), [])

    def test_scan_action_quarantine_moves_every_detected_file_out(self):
        rule, digest = self.box.plant()
        harmless = os.path.join(self.box.tree, "Documents", "notes.txt")
        self.scan("--action", "quarantine")
        for path in (rule, digest):
            self.assertFalse(os.path.lexists(path), path)
        self.assertTrue(os.path.exists(harmless))
        entries = self.catalogue()
        self.assertEqual(sorted(entry["original_path"] for entry in entries), sorted([rule, digest]))

        contents = {rule: vellum_e2e.RULE_THREAT_CONTENT, digest: vellum_e2e.DIGEST_THREAT_CONTENT}
        for entry in entries:
            code, out, err = self.vellum("restore", str(entry["id"]))
            self.assertEqual(code, 1, err)  # still a threat by the same definitions
            self.assertEqual(read(entry["original_path"]), contents[entry["original_path"]])
        self.assertEqual(self.catalogue(), [])

    def test_quarantine_to_a_chosen_file(self):
        cases = [
            # (name, the --to file exists before, expected exit code)
            ("a new file", False, 0),
            ("an existing file", True, 2),
        ]
        for name, exists, expected in cases:
            with self.subTest(name):
                self.box = vellum_e2e.Sandbox()
                self.addCleanup(self.box.remove)
                rule, _ = self.box.plant()
                destination = os.path.join(self.box.root, "kept.sealed")
                if exists:
                    with open(destination, "wb") as out:
                        out.write(b"the user's own file\n")
                self.scan()
                code, out, err = self.vellum("quarantine", str(self.detection_id(rule)),
                                             "--to", destination)
                self.assertEqual(code, expected, err)
                if exists:
                    self.assert_one_error_line(err, destination, "exists")
                    self.assertEqual(read(rule), vellum_e2e.RULE_THREAT_CONTENT)
                    self.assertEqual(read(destination), b"the user's own file\n")
                    self.assertEqual(self.catalogue(), [])
                    self.assertIsNone(self.detection(rule)["action"])
                else:
                    self.assertFalse(os.path.lexists(rule))
                    self.assertEqual(self.entry_of(rule)["quarantine_file"], destination)
                    self.assertEqual(leftovers(self.box.root), [])

    def test_quarantining_twice_says_the_file_is_gone(self):
        rule, _ = self.box.plant()
        entry = self.quarantine(rule)
        code, out, err = self.vellum("quarantine", str(self.detection_id(rule)))
        self.assertEqual(code, 2)
        self.assert_one_error_line(err, rule, "not there any more", entry["quarantine_file"])
        self.assertEqual(len(self.catalogue()), 1)

    def test_entry_ids_are_never_given_twice(self):
        rule, _ = self.box.plant()
        first = self.quarantine(rule)
        code, out, err = self.vellum("restore", str(first["id"]))
        self.assertEqual(code, 1, err)
        second = self.quarantine(rule)
        self.assertEqual((first["id"], second["id"]), (1, 2))
        self.assertNotEqual(first["quarantine_file"], second["quarantine_file"])

    def test_remove_deletes_the_file_and_list_shows_it_removed(self):
        rule, digest = self.box.plant()
        self.scan()
        code, out, err = self.vellum("remove", str(self.detection_id(digest)))
        self.assertEqual(code, 0, err)
        self.assertIn("removed " + digest, out)
        self.assertFalse(os.path.lexists(digest))
        self.assertTrue(os.path.exists(rule))
        self.assertEqual(self.detection(digest)["action"], "removed")
        code, out, err = self.vellum("list")
        line = [line for line in out.splitlines() if digest in line]
        self.assertEqual(len(line), 1, out)
        self.assertIn("removed", line[0])
        self.assertEqual(self.catalogue(), [])

        code, out, err = self.vellum("remove", str(self.detection_id(digest)))
        self.assertEqual(code, 2)
        self.assert_one_error_line(err, digest, "not there any more")

    def test_remove_refuses_a_link_planted_in_place_of_the_file(self):
        rule, _ = self.box.plant()
        self.scan()
        decoy = os.path.join(self.box.root, "decoy")
        with open(decoy, "wb") as out:
            out.write(b"not the threat\n")
        os.remove(rule)
        os.symlink(decoy, rule)
        for command in ("remove", "quarantine"):
            with self.subTest(command):
                code, out, err = self.vellum(command, str(self.detection_id(rule)))
                self.assertEqual(code, 2)
                self.assert_one_error_line(err, rule, "symbolic link")
                self.assertTrue(os.path.islink(rule))
                self.assertEqual(read(decoy), b"not the threat\n")

    def test_bad_arguments_exit_2_with_one_line(self):
        rule, _ = self.box.plant()
        self.scan()
        cases = [
            # (arguments, what the first line names, only that line)
            (["quarantine", "99"], "no saved detection has id 99", True),
            (["remove", "99"], "no saved detection has id 99", True),
            (["restore", "99"], "no catalogue entry 99", True),
            (["quarantine", "1", "--bogus"], "unknown option --bogus", False),
            (["remove", "1", "--to", "x"], "unknown option --to", False),
            (["quarantine", "1", "--to"], "--to needs a value", False),
            (["quarantine", "one"], "'one' is not a detection id", False),
            (["quarantine"], "quarantine needs a detection id", False),
            # A bad id among several: nothing is acted on.
            (["remove", "1", "two"], "'two' is not a detection id", False),
            (["remove", "1", "all"], "all stands alone", False),
            (["restore", "all", "1"], "all stands alone", False),
            (["quarantine", "1", "2", "--to", "x"], "--to goes with one detection id", False),
            (["restore", "--force"], "restore needs a catalogue entry id", False),
            (["restore", "first"], "'first' is not a catalogue entry id", False),
            (["restore", "1", "--forc"], "unknown option --forc", False),
            (["quarantined", "all"], "quarantined takes no arguments", False),
        ]
        for arguments, fragment, single in cases:
            with self.subTest(arguments=arguments):
                code, out, err = self.vellum(*arguments)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                first = err.splitlines()[0]
                self.assertTrue(first.startswith("vellum: "), err)
                self.assertIn(fragment, first)
                if single:
                    self.assert_one_error_line(err, fragment)
                else:
                    self.assertIn("usage", err)
                self.assertEqual(read(rule), vellum_e2e.RULE_THREAT_CONTENT)
        self.assertEqual(self.catalogue(), [])


if __name__ == "__main__":
    unittest.main()
