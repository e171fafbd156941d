"""vellum defs, threats, version and help: what the definitions hold and which
versions run."""
import os
import re
import unittest

import vellum_e2e
from test_scan import error_lines, json_lines

# What data/sample.defs holds.
SAMPLE_VERSION = "2026.01.0001"
SAMPLE_THREATS = {
    "Vellum.Sample.Adware": ("Adware", ["Advertising", "Bundled"]),
    "Vellum.Sample.Tracker": ("Tracking cookie", ["Tracking"]),
    "Vellum.Sample.Hijacker": ("Start page hijacker", ["Advertising", "Tracking"]),
}


class InfoTest(vellum_e2e.SandboxTest):
    def test_defs_names_the_folder_the_versions_and_the_tables(self):
        code, out, err = self.vellum("defs")
        self.assertEqual(code, 0, err)
        rows = dict(re.split(r":\s+", line, maxsplit=1) for line in out.splitlines())
        self.assertEqual(rows["data folder"], self.box.data)
        self.assertEqual(rows["definitions file"], os.path.join(self.box.data, "Vod.DAT"))
        self.assertEqual(rows["definitions version"], SAMPLE_VERSION)
        self.assertTrue(rows["definitions date"].startswith("21 Jan"), rows)
        self.assertNotEqual(rows["engine version"], "")
        expected = {"threats": "3", "ActiveX controls": "1", "restricted zones": "1",
                    "restricted addresses": "1"}
        self.assertEqual({name: rows[name] for name in expected}, expected)

        code, out, err = self.vellum("defs", "--json")
        self.assertEqual(code, 0, err)
        [defs] = json_lines(out)
        self.assertEqual(defs["type"], "defs")
        self.assertEqual((defs["data_folder"], defs["definitions_version"]), (self.box.data, SAMPLE_VERSION))
        self.assertEqual((defs["threats"], defs["activex_controls"], defs["restricted_zones"],
                          defs["restricted_addresses"]), (3, 1, 1, 1))
        self.assertEqual(defs["engine_version"], rows["engine version"])

    def test_threats_lists_each_with_kind_and_categories(self):
        code, out, err = self.vellum("--json", "threats")
        self.assertEqual(code, 0, err)
        listed = {o["name"]: (o["kind"], o["categories"]) for o in json_lines(out)}
        self.assertEqual(listed, SAMPLE_THREATS)
        code, out, err = self.vellum("threats")
        self.assertEqual(code, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), len(SAMPLE_THREATS), out)
        for name, (kind, categories) in SAMPLE_THREATS.items():
            [line] = [line for line in lines if line.startswith(name + " ")]
            self.assertIn(kind, line)
            for category in categories:
                self.assertIn(category, line)

    def test_version_with_and_without_definitions(self):
        # Before any run the folder has no definitions: version does not
        # make one, and says so.
        code, out, err = self.vellum("--json", "version")
        self.assertEqual(code, 0, err)
        [before] = json_lines(out)
        self.assertIsNone(before["definitions_version"])
        self.assertNotEqual(before["engine_version"], "")
        self.assertNotEqual(before["command_version"], "")
        self.assertFalse(os.path.exists(os.path.join(self.box.data, "Vod.DAT")))

        self.assertEqual(self.vellum("--quiet", "defs")[0], 0)
        code, out, err = self.vellum("version")
        self.assertEqual(code, 0, err)
        self.assertIn(before["engine_version"], out)
        self.assertIn(SAMPLE_VERSION, out)

    def test_version_option_prints_the_command_version_alone(self):
        # --version answers before anything else: no data folder is made.
        for arguments in (["--version"], ["--version", "scan"], ["--quiet", "--version"]):
            with self.subTest(" ".join(arguments)):
                code, out, err = self.vellum(*arguments)
                self.assertEqual((code, err), (0, ""))
                self.assertFalse(os.path.exists(self.box.data))
                self.assertRegex(out, r"^vellum [0-9][^\s]*\n$")
        code, out, err = self.vellum("--json", "version")
        self.assertEqual(code, 0, err)
        [versions] = json_lines(out)
        self.assertEqual(self.vellum("--version")[1], "vellum %s\n" % versions["command_version"])
        code, out, err = self.vellum("--version", "--bogus")
        self.assertEqual((code, out), (2, ""))
        self.assertIn("unknown option --bogus", err)

    def test_help_names_every_command_and_the_json_fields(self):
        for arguments in (["--help"], ["help"], ["scan", "--help"]):
            with self.subTest(" ".join(arguments)):
                code, out, err = self.vellum(*arguments)
                self.assertEqual((code, err), (0, ""))
                for word in ("scan", "list", "trust", "untrust", "trusted", "defs", "threats",
                             "version", "--action", "--threads", "--no-recursive", "--json",
                             '"schema": 1', "detection", "summary", "exit_code"):
                    self.assertIn(word, out)

    def test_help_says_what_the_cookie_scan_reads(self):
        code, out, err = self.vellum("scan", "--help")
        self.assertEqual((code, err), (0, ""))
        entry = out.split("--cookies ", 1)[1].split("\n      --", 1)[0]
        for words in ("text cookie folders", "Wine prefix's users", "$VELLUM_COOKIES",
                      "Firefox and Chromium-family browsers", "Windows browsers",
                      "with --wine-prefix"):
            self.assertIn(words, " ".join(entry.split()))

    def test_no_command_is_a_usage_error(self):
        code, out, err = self.vellum("--json")
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(error_lines(err), ["vellum: no command given"])
        self.assertIn("usage:", err)


if __name__ == "__main__":
    unittest.main()
