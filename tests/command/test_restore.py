"""vellum restore: the file comes back exactly as it was, or not at all, and
never through a link or over a file without --force."""
import json
import os
import shutil
import unittest

import vellum_e2e
from remedy_e2e import RemedyTest, read, leftovers

# A fixed time with nanoseconds, so that a time put back is visibly exact.
MODIFIED_NS = 1_580_702_706_123_456_789
ACCESSED_NS = 1_600_000_000_987_654_321


class RestoreTest(RemedyTest):
    def plant_rule_threat(self, mode=0o640):
        rule, _ = self.box.plant()
        os.chmod(rule, mode)
        os.utime(rule, ns=(ACCESSED_NS, MODIFIED_NS))
        return rule

    def test_restore_gives_back_the_bytes_mode_and_times(self):
        cases = [
            # (name, which planted file, mode)
            ("found by rule", 0, 0o640),
            ("found by digest", 1, 0o751),
        ]
        for name, which, mode in cases:
            with self.subTest(name):
                self.box = vellum_e2e.Sandbox()
                self.addCleanup(self.box.remove)
                path = self.box.plant()[which]
                content = read(path)
                os.chmod(path, mode)
                os.utime(path, ns=(ACCESSED_NS, MODIFIED_NS))
                entry = self.quarantine(path)

                code, out, err = self.vellum("restore", str(entry["id"]))
                self.assertEqual(code, 1, err)
                self.assertIn("restored " + path, out)
                self.assertEqual(read(path), content)
                facts = os.stat(path)
                self.assertEqual(facts.st_mode & 0o7777, mode)
                self.assertEqual(facts.st_mtime_ns, MODIFIED_NS)
                self.assertFalse(os.path.exists(entry["quarantine_file"]))
                self.assertEqual(self.catalogue(), [])
                self.assertEqual(self.detection(path)["action"], "restored")
                self.assertEqual(leftovers(os.path.dirname(path)), [])
                self.assertEqual(leftovers(os.path.dirname(entry["quarantine_file"])), [])

    def test_restore_tells_whether_the_file_is_still_a_threat(self):
        cases = [
            # (name, restore arguments after the entry's quarantine file, exit, words)
            ("back to its place", None, 1, "is still a threat by the current definitions: "
             + vellum_e2e.THREAT_NAME),
            ("to a folder the rule does not match", "Elsewhere/new/VELLUM-TEST-THREAT.EXE", 0,
             "is not a threat by the current definitions"),
        ]
        for name, elsewhere, expected, words in cases:
            with self.subTest(name):
                self.box = vellum_e2e.Sandbox()
                self.addCleanup(self.box.remove)
                rule = self.plant_rule_threat()
                entry = self.quarantine(rule)
                if elsewhere is None:
                    target = rule
                    code, out, err = self.vellum("restore", str(entry["id"]))
                else:
                    target = os.path.join(self.box.tree, elsewhere)
                    code, out, err = self.vellum("restore", entry["quarantine_file"], target)
                self.assertEqual(code, expected, err)
                self.assertIn(target + " " + words, out)
                self.assertEqual(read(target), vellum_e2e.RULE_THREAT_CONTENT)
                self.assertEqual(os.stat(target).st_mtime_ns, MODIFIED_NS)
                self.assertEqual(self.catalogue(), [])

    def test_restore_json_reports_the_check(self):
        rule = self.plant_rule_threat()
        entry = self.quarantine(rule)
        code, out, err = self.vellum("--json", "restore", str(entry["id"]))
        self.assertEqual(code, 1, err)
        result = json.loads(out)
        self.assertEqual((result["schema"], result["type"]), (1, "restored"))
        self.assertEqual(result["path"], rule)
        self.assertEqual(result["catalogue_entry"], entry["id"])
        self.assertTrue(result["digest_checked"])
        self.assertTrue(result["threat"])
        self.assertEqual(result["threats"], [vellum_e2e.THREAT_NAME])

    def test_restore_judges_the_item_by_its_own_kind(self):
        # A cookie is no threat to the file check; only the cookie scan
        # that found it can say what the next scan will.
        tracker = "Vellum.Sample.Tracker"
        cases = [
            # (name, kind, trusted before the restore, exit, words, threats)
            ("a file found by rule", "file", None, 1,
             "is still a threat by the current definitions: " + vellum_e2e.THREAT_NAME,
             [vellum_e2e.THREAT_NAME]),
            ("a tracking cookie", "cookie", None, 1,
             "is still a threat by the current definitions: " + tracker, [tracker]),
            ("a cookie whose threat is trusted now", "cookie", tracker, 0,
             "is not a threat by the current definitions", []),
        ]
        for name, kind, trusted, expected, words, threats in cases:
            for json_output in (False, True):
                with self.subTest(name, json=json_output):
                    self.box = vellum_e2e.Sandbox()
                    self.addCleanup(self.box.remove)
                    path = self.quarantine_kind(kind)
                    entry = self.entry_of(path)
                    if trusted:
                        code, _, err = self.vellum("trust", trusted)
                        self.assertEqual(code, 0, err)

                    form = ["--json"] if json_output else []
                    code, out, err = self.vellum(*form, "restore", str(entry["id"]))
                    self.assertEqual(code, expected, err)
                    self.assertEqual(err, "")
                    self.assertTrue(os.path.exists(path))
                    if json_output:
                        result = json.loads(out)
                        self.assertEqual((result["checked"], result["threat"], result["threats"]),
                                         (True, bool(threats), threats))
                    else:
                        self.assertIn(path + " " + words, out)
                    # The next scan agrees.
                    code, _, _ = self.vellum("--quiet", "scan", *self.scan_of(kind))
                    self.assertEqual(code, expected)

    def scan_of(self, kind):
        return ["--cookies"] if kind == "cookie" else [self.box.tree]

    def quarantine_kind(self, kind):
        """Plants a threat of `kind` (file, cookie), scans and quarantines
        it; returns its path."""
        if kind == "file":
            path = self.plant_rule_threat()
        else:
            cookies = os.path.join(self.box.root, "cookies")
            path = os.path.join(cookies, "user@vellum-sample-tracker.txt")
            os.makedirs(cookies)
            with open(path, "w", encoding="ascii") as cookie:
                cookie.write("id\n1\ntracker.vellum-sample.example/\n")
            self.box.env["VELLUM_COOKIES"] = cookies
        code, _, err = self.vellum("--quiet", "scan", *self.scan_of(kind))
        self.assertEqual(code, 1, err)
        code, _, err = self.vellum("quarantine", str(self.detection_id(path)))
        self.assertEqual(code, 0, err)
        self.assertFalse(os.path.exists(path))
        return path

    def test_restore_refuses_a_symbolic_link_on_the_way(self):
        def link_at_target(box, rule):
            decoy = os.path.join(box.root, "outside", "decoy")
            os.makedirs(os.path.dirname(decoy))
            with open(decoy, "wb") as out:
                out.write(b"the user's file\n")
            os.symlink(decoy, rule)
            return rule, os.path.dirname(decoy)

        def link_above_target(box, rule):
            folder = os.path.dirname(rule)
            outside = os.path.join(box.root, "outside")
            os.makedirs(outside)
            os.rmdir(folder)
            os.symlink(outside, folder)
            return folder, outside

        cases = [
            ("a link at the target", link_at_target, []),
            ("a link at the target, with --force", link_at_target, ["--force"]),
            ("a link on a folder above", link_above_target, []),
            ("a link on a folder above, with --force", link_above_target, ["--force"]),
        ]
        for name, plant_link, options in cases:
            with self.subTest(name):
                self.box = vellum_e2e.Sandbox()
                self.addCleanup(self.box.remove)
                rule = self.plant_rule_threat()
                entry = self.quarantine(rule)
                sealed = read(entry["quarantine_file"])
                link, outside = plant_link(self.box, rule)
                before = {name: read(os.path.join(outside, name)) for name in os.listdir(outside)}

                code, out, err = self.vellum("restore", str(entry["id"]), *options)
                self.assertEqual(code, 2, err)
                self.assert_one_error_line(err, link, "symbolic link", "quarantine file is kept")
                after = {name: read(os.path.join(outside, name)) for name in os.listdir(outside)}
                self.assertEqual(after, before, "nothing is written through the link")
                self.assertTrue(os.path.islink(link))
                self.assertEqual(read(entry["quarantine_file"]), sealed)
                self.assertEqual([e["id"] for e in self.catalogue()], [entry["id"]])

    def test_restore_over_an_existing_file_needs_force(self):
        rule = self.plant_rule_threat()
        entry = self.quarantine(rule)
        with open(rule, "wb") as out:
            out.write(b"a new file the user made meanwhile\n")

        code, out, err = self.vellum("restore", str(entry["id"]))
        self.assertEqual(code, 2, err)
        self.assert_one_error_line(err, rule, "exists", "--force")
        self.assertEqual(read(rule), b"a new file the user made meanwhile\n")
        self.assertTrue(os.path.exists(entry["quarantine_file"]))
        self.assertEqual(len(self.catalogue()), 1)

        code, out, err = self.vellum("restore", str(entry["id"]), "--force")
        self.assertEqual(code, 1, err)
        self.assertEqual(read(rule), vellum_e2e.RULE_THREAT_CONTENT)
        self.assertEqual(os.stat(rule).st_mtime_ns, MODIFIED_NS)
        self.assertFalse(os.path.exists(entry["quarantine_file"]))
        self.assertEqual(leftovers(os.path.dirname(rule)), [])

    def test_an_altered_quarantine_file_is_refused_and_kept(self):
        rule = self.plant_rule_threat()
        entry = self.quarantine(rule)
        quarantine_file = entry["quarantine_file"]
        sealed = bytearray(read(quarantine_file))
        sealed[-1] ^= 0x01
        with open(quarantine_file, "wb") as out:
            out.write(sealed)
        elsewhere = os.path.join(self.box.root, "elsewhere", "copy.exe")
        cases = [
            ("by entry id", [str(entry["id"])], rule),
            ("by quarantine file", [quarantine_file, elsewhere], elsewhere),
        ]
        for name, arguments, target in cases:
            with self.subTest(name):
                code, out, err = self.vellum("restore", *arguments)
                self.assertEqual(code, 2, err)
                self.assert_one_error_line(err, quarantine_file, "MD5", "quarantine file is kept")
                self.assertFalse(os.path.lexists(target))
                self.assertEqual(leftovers(os.path.dirname(target)), [])
                self.assertEqual(read(quarantine_file), bytes(sealed))
                self.assertEqual(leftovers(os.path.dirname(quarantine_file)), [])
                self.assertEqual([e["id"] for e in self.catalogue()], [entry["id"]])

    def test_a_quarantine_file_the_catalogue_does_not_know_is_restored_plainly(self):
        rule = self.plant_rule_threat()
        entry = self.quarantine(rule)
        foreign = os.path.join(self.box.root, "from-another-machine.quarantine")
        shutil.copyfile(entry["quarantine_file"], foreign)
        target = os.path.join(self.box.root, "restored", "brought-back.bin")

        code, out, err = self.vellum("restore", foreign, target)
        self.assertEqual(code, 0, err)
        self.assertIn("restored %s from %s (not in the quarantine catalogue: restored without "
                      "the digest check)" % (target, foreign), out)
        self.assertEqual(read(target), vellum_e2e.RULE_THREAT_CONTENT)
        self.assertFalse(os.path.exists(foreign))
        self.assertEqual([e["id"] for e in self.catalogue()], [entry["id"]])

        with open(foreign, "wb") as out:
            out.write(b"x")
        code, out, err = self.vellum("restore", foreign, target)
        self.assertEqual(code, 2, err)
        self.assertEqual(read(target), vellum_e2e.RULE_THREAT_CONTENT)
        self.assertTrue(os.path.exists(foreign))

    def test_restore_of_a_missing_quarantine_file_keeps_the_entry(self):
        rule = self.plant_rule_threat()
        entry = self.quarantine(rule)
        os.remove(entry["quarantine_file"])
        self.assertFalse(self.entry_of(rule)["present"])
        code, out, err = self.vellum("restore", str(entry["id"]))
        self.assertEqual(code, 2, err)
        self.assert_one_error_line(err, entry["quarantine_file"], "no such quarantine file")
        self.assertFalse(os.path.lexists(rule))
        self.assertEqual(len(self.catalogue()), 1)


if __name__ == "__main__":
    unittest.main()
