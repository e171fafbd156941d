"""vellum quarantine, remove and restore of several ids, or of all: each is
acted on as alone (its own line or error), then one summary line; the exit
status is the worst of them."""
import json
import os
import unittest

import vellum_e2e
from remedy_e2e import RemedyTest


class SeveralActionsTest(RemedyTest):
    def setUp(self):
        super().setUp()
        self.setUp_planted()

    def setUp_planted(self):
        self.rule, self.digest = self.box.plant()
        self.scan()

    def test_each_id_is_acted_on_then_one_summary(self):
        cases = [
            # (name, action, operands, exit, last line, files gone, error fragment)
            ("two ids", "quarantine", ["rule", "digest"], 0,
             "2 of 2 detections quarantined", ["rule", "digest"], None),
            ("all", "remove", ["all"], 0, "2 of 2 detections removed", ["rule", "digest"], None),
            ("an unknown id among them", "quarantine", ["rule", "99"], 2,
             "1 of 2 detections quarantined, 1 not (see the errors above)", ["rule"],
             "no saved detection has id 99"),
            ("an id twice is one", "remove", ["digest", "digest"], 0, None, ["digest"], None),
        ]
        for name, action, operands, expected, last, gone, error in cases:
            with self.subTest(name):
                self.box = vellum_e2e.Sandbox()
                self.addCleanup(self.box.remove)
                self.setUp_planted()
                paths = {"rule": self.rule, "digest": self.digest}
                arguments = [str(self.detection_id(paths[o])) if o in paths else o
                             for o in operands]
                code, out, err = self.vellum(action, *arguments)
                self.assertEqual(code, expected, err)
                lines = out.splitlines()
                verb = "quarantined " if action == "quarantine" else "removed "
                self.assertEqual(len([line for line in lines if line.startswith(verb)]),
                                 len(gone), out)
                if last is None:
                    self.assertEqual(len(lines), 1, out)  # one id: no summary
                else:
                    self.assertEqual(lines[-1], last)
                for key, path in paths.items():
                    self.assertEqual(os.path.exists(path), key not in gone, path)
                if error is None:
                    self.assertEqual(err, "")
                else:
                    self.assert_one_error_line(err, error)

    def test_all_skips_what_was_acted_on_already(self):
        code, _, err = self.vellum("remove", str(self.detection_id(self.rule)))
        self.assertEqual(code, 0, err)
        code, out, err = self.vellum("quarantine", "all")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines()[-1], "1 of 1 detection quarantined")
        self.assertFalse(os.path.exists(self.digest))
        code, out, err = self.vellum("quarantine", "all")
        self.assertEqual(code, 0, err)
        self.assertIn("every detection of the last scan is quarantined or removed already", out)

    def test_restore_all_brings_back_every_catalogue_entry(self):
        code, _, err = self.vellum("quarantine", "all")
        self.assertEqual(code, 0, err)
        self.assertEqual(len(self.catalogue()), 2)
        code, out, err = self.vellum("restore", "all")
        # Both are threats still: each says so, and so does the exit status.
        self.assertEqual(code, 1, err)
        self.assertEqual(out.count("is still a threat by the current definitions"), 2, out)
        self.assertEqual(out.splitlines()[-1],
                         "2 of 2 catalogue entries restored, 2 still a threat")
        self.assertTrue(os.path.exists(self.rule) and os.path.exists(self.digest))
        self.assertEqual(self.catalogue(), [])
        code, out, err = self.vellum("restore", "all")
        self.assertEqual((code, out), (0, "nothing is in quarantine\n"), err)

    def test_json_ends_with_an_actions_object(self):
        code, out, err = self.vellum("--json", "quarantine", "all")
        self.assertEqual(code, 0, err)
        objects = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([o["type"] for o in objects], ["detection", "detection", "actions"])
        self.assertEqual({o["path"] for o in objects[:2]}, {self.rule, self.digest})
        summary = objects[-1]
        self.assertEqual((summary["action"], summary["requested"], summary["done"],
                          summary["failed"], summary["exit_code"]), ("quarantine", 2, 2, 0, 0))
        code, out, err = self.vellum("--json", "restore", "1", "2", "3")
        self.assertEqual(code, 2, err)
        objects = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([o["type"] for o in objects], ["restored", "restored", "actions"])
        self.assertEqual((objects[-1]["done"], objects[-1]["failed"], objects[-1]["threats"],
                          objects[-1]["exit_code"]), (2, 1, 2, 2))
        self.assert_one_error_line(err, "no catalogue entry 3")


if __name__ == "__main__":
    unittest.main()
