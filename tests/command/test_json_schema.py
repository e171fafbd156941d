"""Every JSON object the command prints validates against
docs/vellum_output.schema.json, and any file name gives valid JSON."""
import json
import os
import unittest

import jsonschema

import vellum_e2e
from test_registry_actions import make_prefix
from test_scan import detections_of, json_lines

SCHEMA_PATH = os.path.join(vellum_e2e.SOURCE_DIR, "docs", "vellum_output.schema.json")


class JsonSchemaTest(vellum_e2e.SandboxTest):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA_PATH, encoding="utf-8") as source:
            schema = json.load(source)
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)

    def assert_valid(self, out, expected_types):
        """Validates each line of `out`; returns the objects."""
        objects = json_lines(out)
        self.assertEqual([o["type"] for o in objects], expected_types)
        for number, value in enumerate(objects, 1):
            errors = [error.message for error in self.validator.iter_errors(value)]
            self.assertEqual(errors, [], f"line {number}: {value}")
        return objects

    def json_run(self, *arguments, expected_code):
        code, out, err = self.vellum("--json", *arguments)
        self.assertEqual(code, expected_code, err)
        return out

    def test_every_command_prints_valid_objects(self):
        self.box.plant()
        threat = vellum_e2e.THREAT_NAME
        cases = [
            ("scan", ["scan", self.box.tree], 1, ["detection", "detection", "summary"]),
            ("list", ["list"], 0, ["detection", "detection"]),
            ("defs", ["defs"], 0, ["defs"]),
            ("threats", ["threats"], 0, ["threat"] * 3),
            ("trust", ["trust", threat], 0, ["trust"]),
            ("trusted", ["trusted"], 0, ["trusted"]),
            ("clean scan", ["scan", self.box.tree], 0, ["summary"]),
            ("untrust", ["untrust", threat], 0, ["trust"]),
            ("untrust again", ["untrust", threat], 0, ["trust"]),
            ("version", ["version"], 0, ["version"]),
            ("cache clear", ["cache", "clear"], 0, ["cache"]),
            ("cache clear again", ["cache", "clear"], 0, ["cache"]),
            ("missing path", ["scan", os.path.join(self.box.tree, "gone")], 2, ["summary"]),
        ]
        for name, arguments, code, types in cases:
            with self.subTest(name):
                self.assert_valid(self.json_run(*arguments, expected_code=code), types)
        # Standard input's data, and a listed entry that is not there.
        code, out, err = self.vellum("--json", "scan", "-",
                                     input_bytes=vellum_e2e.DIGEST_THREAT_CONTENT)
        self.assertEqual(code, 1, err)
        found = self.assert_valid(out, ["detection", "summary"])[0]
        self.assertEqual((found["id"], found["path"], found["kind"]), (None, "-", "file-digest"))
        code, out, err = self.vellum("--json", "scan", "--file-list", "-",
                                     input_bytes=b"/nowhere/at/all\n")
        self.assertEqual(code, 2, err)
        self.assertEqual(self.assert_valid(out, ["error", "summary"])[0]["path"], "/nowhere/at/all")

    def test_scan_with_an_action_prints_valid_outcomes(self):
        rule, digest = self.box.plant()
        out = self.json_run("scan", "--action", "quarantine", self.box.tree, expected_code=1)
        objects = self.assert_valid(out, ["detection", "detection", "summary"])
        for detection in detections_of(objects):
            self.assertEqual(detection["outcome"]["action"], "quarantine")
            self.assertIs(detection["outcome"]["done"], True, detection)
            self.assertEqual(detection["action"], "quarantined")
        self.assertFalse(os.path.exists(rule) or os.path.exists(digest))
        listed = self.assert_valid(self.json_run("list", expected_code=0), ["detection", "detection"])
        self.assertEqual([o["action"] for o in listed], ["quarantined", "quarantined"])

    def test_actions_on_several_ids_print_valid_objects(self):
        self.box.plant()
        self.json_run("scan", self.box.tree, expected_code=1)
        cases = [
            ("quarantine all", ["quarantine", "all"], 0, ["detection", "detection", "actions"]),
            ("restore several", ["restore", "1", "2", "9"], 2,
             ["restored", "restored", "actions"]),
            ("scan again", ["scan", self.box.tree], 1, ["detection", "detection", "summary"]),
            ("remove all", ["remove", "all"], 0, ["detection", "detection", "actions"]),
            ("remove all again", ["remove", "all"], 0, ["actions"]),
        ]
        for name, arguments, code, types in cases:
            with self.subTest(name):
                self.assert_valid(self.json_run(*arguments, expected_code=code), types)

    def test_registry_actions_print_valid_objects(self):
        self.box.env.pop("WINEPREFIX", None)
        prefix = make_prefix(os.path.join(self.box.root, "prefix"))
        objects = self.assert_valid(
            self.json_run("--wine-prefix", prefix, "scan", "--registry", expected_code=1),
            ["detection"] * 4 + ["summary"])
        for detection in detections_of(objects):
            self.assert_valid(self.json_run("--wine-prefix", prefix, "quarantine",
                                            str(detection["id"]), expected_code=0),
                              ["detection"])
        entries = self.assert_valid(self.json_run("quarantined", expected_code=0),
                                    ["quarantined"] * 4)
        self.assertEqual(sorted(e["registry"]["root"] for e in entries),
                         ["80000000", "80000001", "80000002", "80000002"])
        for entry in entries:
            restored = self.assert_valid(self.json_run("--wine-prefix", prefix, "restore",
                                                       str(entry["id"]), expected_code=1),
                                         ["restored"])
            self.assertEqual(restored[0]["registry"], entry["registry"])
            self.assertEqual(restored[0]["path"], entry["original_path"])

    def test_odd_file_names_give_valid_json(self):
        # The digest threat is found under any name with a listed extension.
        names = [b"quote\" back\\slash.exe", b"tab\tnewline\nbell\x07.exe", b"bad \xff\xfe utf8.exe",
                 "caf\u00e9 \u2603.exe".encode("utf-8")]
        tree = os.fsencode(self.box.tree)
        for name in names:
            with open(os.path.join(tree, name), "wb") as out:
                out.write(vellum_e2e.DIGEST_THREAT_CONTENT)
        code, out, err = self.vellum("--json", "scan", self.box.tree)
        self.assertEqual(code, 1, err)
        self.assertEqual(len(out.splitlines()), len(names) + 1)  # no raw newline inside a line
        objects = self.assert_valid(out, ["detection"] * len(names) + ["summary"])
        shown = sorted(o["name"] for o in detections_of(objects))
        expected = sorted(name.decode("utf-8", errors="replace") for name in names)
        self.assertEqual(shown, expected)


if __name__ == "__main__":
    unittest.main()
