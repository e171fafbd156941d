"""vellum scan --action quarantine|remove acts on every detection it can, as
the quarantine and remove commands do (files, cookies and registry traces,
with their checks), and says in one line what it left and why: here on a
Wine prefix written in Wine's form (no Wine needed), with a file, a cookie
and three registry traces."""
import json
import os
import unittest

import vellum_e2e
from test_registry_actions import KINDS, hold_registry, make_prefix


class ScanActionsTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        self.box.env.pop("WINEPREFIX", None)
        self.box.env.pop("VELLUM_WINE_PREFIX", None)
        self.prefix = make_prefix(os.path.join(self.box.root, "prefix"))
        self.rule = os.path.join(self.prefix, "drive_c", "SAMPLES", vellum_e2e.RULE_THREAT_NAME)
        os.makedirs(os.path.dirname(self.rule))
        with open(self.rule, "wb") as out:
            out.write(vellum_e2e.RULE_THREAT_CONTENT)
        cookies = os.path.join(self.box.root, "cookies")
        os.makedirs(cookies)
        self.cookie = os.path.join(cookies, "user@vellum-sample-tracker.txt")
        with open(self.cookie, "w", encoding="ascii") as out:
            out.write("id\n1\ntracker.vellum-sample.example/\n")
        self.box.env["VELLUM_COOKIES"] = cookies

    def registry_files(self):
        found = {}
        for name in ("system.reg", "user.reg"):
            with open(os.path.join(self.prefix, name), encoding="ascii") as file:
                found[name] = file.read()
        return found

    def scan(self, action, *options):
        return self.vellum("--quiet", *options, "--wine-prefix", self.prefix, "scan", "--registry",
                           "--cookies", os.path.join(self.prefix, "drive_c"), "--action", action)

    def test_every_kind_is_acted_on(self):
        for action, done in (("quarantine", "quarantined"), ("remove", "removed")):
            with self.subTest(action):
                self.setUp()
                code, out, err = self.scan(action, "--json")
                self.assertEqual(code, 1, err)
                self.assertEqual(err, "")
                found = [o for o in map(json.loads, out.splitlines()) if o["type"] == "detection"]
                self.assertEqual(sorted(o["kind"] for o in found),
                                 sorted(["file-rule", "cookie"] + [k for k, *_ in KINDS]))
                for detection in found:
                    self.assertIs(detection["outcome"]["done"], True, detection)
                    self.assertEqual(detection["action"], done)
                self.assertFalse(os.path.exists(self.rule) or os.path.exists(self.cookie))
                registry = self.registry_files()
                for kind, _, file_name, line in KINDS:
                    self.assertNotIn(line, registry[file_name], kind)
                # The next scan finds nothing.
                code, out, err = self.vellum("--wine-prefix", self.prefix, "scan", "--registry",
                                             "--cookies", os.path.join(self.prefix, "drive_c"))
                self.assertEqual(code, 0, out + err)

    def test_a_held_registry_is_tried_once_and_the_rest_said_in_one_line(self):
        hold_registry(self, self.prefix)
        before = self.registry_files()

        code, out, err = self.scan("remove")
        self.assertEqual(code, 2, out + err)
        errors = err.splitlines()
        self.assertEqual(len(errors), 1, err)
        self.assertIn("holds its registry", errors[0])
        self.assertIn("not removed", errors[0])
        left = [line for line in out.splitlines() if line.startswith("not removed: ")]
        self.assertEqual(len(left), 1, out)
        self.assertIn(f"{len(KINDS) - 1} more registry detections (#", left[0])
        self.assertIn("the registry is held", left[0])
        self.assertEqual(self.registry_files(), before)
        # The file and the cookie went all the same.
        self.assertFalse(os.path.exists(self.rule) or os.path.exists(self.cookie))


if __name__ == "__main__":
    unittest.main()
