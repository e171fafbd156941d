"""vellum scan, list, trust and untrust, and the data folder's first run, as
a user sees them."""
import json
import os
import shutil
import subprocess
import unittest

import vellum_e2e
from vellum_e2e import THREAT_NAME


def json_lines(output):
    """The objects of JSON Lines output; fails on a line that is not one."""
    objects = []
    for line in output.splitlines():
        value = json.loads(line)
        if not isinstance(value, dict):
            raise ValueError("not an object: " + line)
        objects.append(value)
    return objects


FIRST_RUN_NOTICE = "copied the bundled sample definitions"


def error_lines(err):
    """The lines of standard error that start with "vellum: ", but for the
    notice of a first run."""
    return [line for line in err.splitlines()
            if line.startswith("vellum: ") and FIRST_RUN_NOTICE not in line]


def run_in(box, folder, *arguments):
    """Runs vellum in `folder` of the sandbox; (exit code, stdout, stderr)."""
    result = vellum_e2e.subprocess.run([vellum_e2e.COMMAND, *arguments], cwd=folder,
                                       env=box.env, capture_output=True, timeout=120)
    return result.returncode, vellum_e2e.text(result.stdout), vellum_e2e.text(result.stderr)


def detections_of(objects):
    return [o for o in objects if o.get("type") == "detection"]


def human(size):
    """A size as the summary shows it."""
    if size < 1024:
        return "%d byte%s" % (size, "" if size == 1 else "s")
    value = size / 1024
    return ("%.1f KB" if value < 10 else "%.0f KB") % value


class ScanTest(vellum_e2e.SandboxTest):
    def test_planted_tree_is_found_in_text_and_json(self):
        rule, digest = self.box.plant()
        code, out, err = self.vellum("scan", self.box.tree)
        self.assertEqual(code, 1, err)
        lines = out.splitlines()
        for path, kind in ((rule, "file-rule"), (digest, "file-digest")):
            matching = [line for line in lines if path in line]
            self.assertEqual(len(matching), 1, f"{kind}: {out}")
            self.assertIn(kind, matching[0])
            self.assertIn(THREAT_NAME, matching[0])
        self.assertIn("2 detections", lines[-1])
        self.assertIn("4 files", lines[-1])
        # The harmless copy of the rule file outside SAMPLES is no detection.
        self.assertNotIn(os.path.join("Documents", vellum_e2e.RULE_THREAT_NAME), out)

        code, out, err = self.vellum("--json", "scan", self.box.tree)
        self.assertEqual(code, 1, err)
        objects = json_lines(out)
        found = {o["path"]: o for o in detections_of(objects)}
        self.assertEqual(set(found), {rule, digest})
        self.assertEqual(found[rule]["kind"], "file-rule")
        self.assertEqual(found[digest]["kind"], "file-digest")
        for detection in found.values():
            self.assertEqual(detection["threats"], [THREAT_NAME])
            self.assertEqual(detection["schema"], 1)
            self.assertEqual(detection["location"] + detection["name"], detection["path"])
            self.assertTrue(detection["location"].endswith(os.sep))
        summary = objects[-1]
        self.assertEqual(summary["type"], "summary")
        self.assertEqual((summary["detections"], summary["files"], summary["exit_code"]), (2, 4, 1))
        sizes = sum(os.path.getsize(os.path.join(folder, name))
                    for folder, _, names in os.walk(self.box.tree) for name in names)
        self.assertEqual(summary["bytes"], sizes)
        # Read: only the files the digest test reads (a listed extension,
        # 100 bytes or more): the digest threat's file.
        self.assertEqual(summary["bytes_read"], len(vellum_e2e.DIGEST_THREAT_CONTENT))

    def test_the_summary_shows_the_bytes_listed_and_the_bytes_read_apart(self):
        cases = [
            # (name, files {path: size}, bytes read)
            ("a listed extension is read", {"a.exe": 3000}, 3000),
            ("other extensions are not", {"notes.txt": 5000, "noext": 800}, 0),
            ("below 100 bytes nothing is read", {"small.exe": 99, "least.exe": 100}, 100),
            ("a mixed tree", {"bin/a.exe": 4096, "doc/b.txt": 9000, "c.exe": 20}, 4096),
        ]
        for name, files, read in cases:
            with self.subTest(name):
                self.box = vellum_e2e.Sandbox()
                self.addCleanup(self.box.remove)
                for path, size in files.items():
                    self.box.write(path, b"x" * size)
                code, out, err = self.vellum("--quiet", "scan", "--no-cache", self.box.tree)
                self.assertEqual(code, 0, err)
                listed = sum(files.values())
                self.assertIn("scanned %d file%s (%s listed, %s read) in " % (
                    len(files), "" if len(files) == 1 else "s", human(listed), human(read)), out)
                code, out, err = self.vellum("--json", "scan", "--no-cache", self.box.tree)
                summary = json_lines(out)[-1]
                self.assertEqual((summary["files"], summary["bytes"], summary["bytes_read"]),
                                 (len(files), listed, read))

    def test_the_bytes_listed_count_every_file_of_a_large_tree_at_any_thread_count(self):
        # More files than the sizes looked up off the engine's thread hold
        # at once, in many folders; a link to a file counts its target's
        # size, a link to a folder is not entered, a file of the scanned
        # folder itself counts too.
        shutil.rmtree(self.box.tree, ignore_errors=True)
        expected = 0
        for f in range(200):
            folder = os.path.join(self.box.tree, "f%03d" % (f // 20), "g%03d" % f)
            os.makedirs(folder)
            for i in range(100):
                size = (f * 100 + i) % 997
                with open(os.path.join(folder, "n%03d.txt" % i), "wb") as out:
                    out.write(b"x" * size)
                expected += size
        with open(os.path.join(self.box.tree, "top.bin"), "wb") as out:
            out.write(b"y" * 4321)
        expected += 4321
        os.symlink(os.path.join(self.box.tree, "top.bin"), os.path.join(self.box.tree, "f000", "link.bin"))
        expected += 4321
        os.symlink(os.path.join(self.box.tree, "f001"), os.path.join(self.box.tree, "f000", "folder-link"))
        # A folder whose name extends its sibling's, and a chain deeper than
        # the folders a lookup holds open, with a file at every level.
        files = 20002
        chain = os.path.join(self.box.tree, "g000x")
        for level in range(80):
            chain = os.path.join(chain, "d")
            os.makedirs(chain)
            with open(os.path.join(chain, "n.txt"), "wb") as out:
                out.write(b"z" * (level + 1))
            expected += level + 1
            files += 1
        os.makedirs(os.path.join(self.box.tree, "g000"))
        with open(os.path.join(self.box.tree, "g000", "n.txt"), "wb") as out:
            out.write(b"w" * 77)
        expected += 77
        files += 1
        for threads in ("1", "4"):
            with self.subTest(threads=threads):
                code, out, err = self.vellum("--json", "scan", "--threads", threads, self.box.tree)
                self.assertEqual(code, 0, err)
                summary = json_lines(out)[-1]
                self.assertEqual((summary["files"], summary["bytes"]), (files, expected))

    def test_a_rule_without_folder_finds_its_name_anywhere_at_a_size_it_lists(self):
        # The sample's rule for VELLUM-TEST-TRACKER.DLL names no folder and
        # one size, 24 bytes.
        tracker = b"vellum sample tracker 2\n"
        cases = [
            ("in a folder of any name", os.path.join("a", "b", "VELLUM-TEST-TRACKER.DLL"),
             tracker, True),
            ("named in lower case", os.path.join("c", "vellum-test-tracker.dll"), tracker, True),
            ("of another size", os.path.join("d", "VELLUM-TEST-TRACKER.DLL"), tracker + b"x",
             False),
        ]
        paths = {name: self.box.write(path, content) for name, path, content, _ in cases}
        code, out, err = self.vellum("--json", "scan", self.box.tree)
        self.assertEqual(code, 1, err)
        found = {o["path"]: o for o in detections_of(json_lines(out))}
        for name, _, _, expected in cases:
            with self.subTest(name):
                self.assertEqual(paths[name] in found, expected, out)
                if expected:
                    self.assertEqual(found[paths[name]]["kind"], "file-rule")
                    self.assertEqual(found[paths[name]]["threats"], ["Vellum.Sample.Tracker"])

    def test_clean_tree_exits_0(self):
        self.box.write("notes.txt", b"nothing to see\n")
        self.box.write(os.path.join("bin", "tool.exe"), b"MZ" + b"\0" * 300)
        code, out, err = self.vellum("scan", self.box.tree)
        self.assertEqual(code, 0, err)
        self.assertIn("no detections", out)
        code, out, err = self.vellum("--json", "scan", self.box.tree)
        self.assertEqual(code, 0, err)
        objects = json_lines(out)
        self.assertEqual(detections_of(objects), [])
        self.assertEqual((objects[-1]["type"], objects[-1]["files"]), ("summary", 2))

    def test_scan_without_path_scans_the_current_folder(self):
        rule, _ = self.box.plant()
        code, out, err = run_in(self.box, os.path.dirname(rule), "--json", "scan")
        self.assertEqual(code, 1, err)
        self.assertEqual([o["path"] for o in detections_of(json_lines(out))], [rule])

    def test_file_operands_and_no_recursive(self):
        rule, digest = self.box.plant()
        cases = [
            ("a file", ["scan", rule], 1, [rule]),
            ("a relative file", ["scan", os.path.relpath(digest, self.box.tree)], 1, [digest]),
            ("a relative folder", ["scan", "./Downloads/"], 1, [digest]),
            ("a folder with a trailing separator",
             ["scan", os.path.dirname(rule) + os.sep + os.sep], 1, [rule]),
            ("the tree without subfolders", ["scan", "--no-recursive", self.box.tree], 0, []),
            # A command's own options may stand before its name, as they always could.
            ("a scan option before the command", ["--no-recursive", "scan", self.box.tree], 0, []),
            ("scan options with values before the command",
             ["--threads", "1", "--exclude", "*.EXE", "scan", self.box.tree], 1, [digest]),
            ("a value joined to its option before the command",
             ["--threads=2", "scan", "./Downloads/"], 1, [digest]),
        ]
        for name, arguments, expected_code, expected_paths in cases:
            with self.subTest(name):
                code, out, err = run_in(self.box, self.box.tree, "--json", *arguments)
                self.assertEqual(code, expected_code, err)
                paths = [o["path"] for o in detections_of(json_lines(out))]
                self.assertEqual(paths, expected_paths)

    def test_links_to_folders_are_not_followed_and_are_named(self):
        rule, digest = self.box.plant()
        outside = os.path.join(self.box.root, "outside")
        os.makedirs(outside)
        os.symlink(os.path.dirname(digest), os.path.join(self.box.tree, "Documents", "to-downloads"))
        os.symlink(outside, os.path.join(self.box.tree, "cache-link"))
        os.symlink(digest, os.path.join(self.box.tree, "Documents", "digest-link.exe"))
        cases = [
            ("every link to a folder", [], [os.path.join(self.box.tree, "cache-link"),
                                            os.path.join(self.box.tree, "Documents",
                                                         "to-downloads")]),
            ("one the filter leaves out is not named", ["--exclude-dir", "cache-link"],
             [os.path.join(self.box.tree, "Documents", "to-downloads")]),
            ("without recursion none", ["--no-recursive"], []),
        ]
        for name, options, expected in cases:
            with self.subTest(name):
                code, out, err = self.vellum("--json", "scan", self.box.tree, *options)
                objects = json_lines(out)
                links = sorted(o["path"] for o in objects if o["type"] == "skipped_link")
                self.assertEqual(links, sorted(expected), out)
                self.assertEqual(objects[-1]["skipped_links"], len(expected))
                # The link to a file is scanned as the file, the folders'
                # threats once, through their own folders.
                if not options:
                    self.assertEqual(sorted(o["path"] for o in detections_of(objects)),
                                     sorted([rule, digest, os.path.join(
                                         self.box.tree, "Documents", "digest-link.exe")]))

    def test_missing_path_is_one_error_and_the_others_are_scanned(self):
        rule, _ = self.box.plant()
        missing = os.path.join(self.box.tree, "no-such-folder")
        code, out, err = self.vellum("scan", missing, os.path.dirname(rule))
        self.assertEqual(code, 2)
        self.assertEqual(error_lines(err), [f"vellum: {missing}: no such file or folder"])
        self.assertNotIn("usage", err)
        self.assertIn(rule, out)
        self.assertIn(THREAT_NAME, out)

    def test_bad_arguments_print_one_line_and_the_usage(self):
        cases = [
            (["scan", "--bogus"], "unknown option --bogus"),
            (["scan", "--threads", "0"], "--threads takes a number from 1 to 64"),
            (["scan", "--threads", "65"], "--threads takes a number from 1 to 64"),
            (["scan", "--threads", "many"], "--threads takes a number from 1 to 64"),
            (["scan", "--threads"], "--threads needs a value"),
            (["scan", "--action", "delete"], "--action takes report, quarantine or remove"),
            (["scan", "--quarantine-dir", "/tmp"], "--quarantine-dir goes with --action quarantine"),
            (["scan", "--no-recursive=yes"], "--no-recursive takes no value"),
            (["list", "extra"], "list takes no operands"),
            (["trust"], "trust takes one threat name"),
            (["untrust", "a", "b"], "untrust takes one threat name"),
            (["defs", "--all"], "unknown option --all"),
            (["--defs=", "scan"], "--defs needs a value"),
            (["scan", "--quarantine-dir=", "--action", "quarantine"], "--quarantine-dir needs a value"),
            (["--json=yes", "scan"], "--json takes no value"),
        ]
        for arguments, message in cases:
            with self.subTest(" ".join(arguments)):
                code, out, err = self.vellum(*arguments)
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                lines = error_lines(err)
                self.assertEqual(len(lines), 1, err)
                self.assertIn(message, lines[0])
                self.assertIn("usage:", err)

    def test_words_after_double_dash_and_command_names_are_operands(self):
        # Folders named like an option and like a command, each with a
        # threat found by rule.
        found = {}
        for folder in ("--json", "list", "-x"):
            found[folder] = self.box.write(os.path.join(folder, "SAMPLES", vellum_e2e.RULE_THREAT_NAME),
                                           vellum_e2e.RULE_THREAT_CONTENT)
        cases = [
            ("a command's name", ["scan", "list"], ["list"]),
            ("after --", ["scan", "list", "--", "--json", "-x"], ["list", "--json", "-x"]),
            ("-- first", ["scan", "--", "list", "--json"], ["list", "--json"]),
        ]
        for name, arguments, folders in cases:
            with self.subTest(name):
                code, out, err = run_in(self.box, self.box.tree, "--quiet", *arguments)
                self.assertEqual((code, err), (1, ""))
                self.assertFalse(out.startswith("{"), out)  # "--json" was an operand
                for folder in folders:
                    self.assertIn(found[folder], out)
                shown = [line for line in out.splitlines() if line.startswith("#")]
                self.assertEqual(len(shown), len(folders), out)

    def test_list_shows_the_ids_of_the_scan(self):
        self.box.plant()
        code, out, err = self.vellum("--json", "scan", self.box.tree)
        self.assertEqual(code, 1, err)
        scanned = [(o["id"], o["path"], o["threats"]) for o in detections_of(json_lines(out))]
        self.assertEqual([entry[0] for entry in scanned], [1, 2])

        code, out, err = self.vellum("list", "--json")
        self.assertEqual(code, 0, err)
        listed = json_lines(out)
        self.assertEqual([(o["id"], o["path"], o["threats"]) for o in listed], scanned)
        self.assertTrue(all(o["type"] == "detection" and o["action"] is None for o in listed))

        code, out, err = self.vellum("list")
        self.assertEqual(code, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), 2, out)
        for (number, path, _), line in zip(scanned, lines):
            self.assertTrue(line.startswith(f"#{number} "), line)
            self.assertIn(path, line)
            self.assertIn(THREAT_NAME, line)
            self.assertRegex(line, r"found \d{4}-\d\d-\d\d \d\d:\d\d:\d\d")

    def test_list_before_any_scan_is_empty(self):
        code, out, err = self.vellum("list")
        self.assertEqual(code, 0, err)
        self.assertIn("no saved detections", out)
        code, out, err = self.vellum("--json", "list")
        self.assertEqual((code, out), (0, ""))

    def test_trust_hides_the_threat_and_untrust_brings_it_back(self):
        self.box.plant()
        code, out, err = self.vellum("trust", THREAT_NAME)
        self.assertEqual(code, 0, err)
        code, out, _ = self.vellum("trusted")
        self.assertEqual(out.splitlines(), [THREAT_NAME])
        code, out, err = self.vellum("scan", self.box.tree)
        self.assertEqual(code, 0, err)
        self.assertNotIn(THREAT_NAME, out)

        code, out, err = self.vellum("untrust", THREAT_NAME)
        self.assertEqual(code, 0, err)
        code, out, _ = self.vellum("untrust", THREAT_NAME)
        self.assertIn("was not trusted", out)
        code, out, _ = self.vellum("trusted")
        self.assertNotIn(THREAT_NAME, out)
        code, out, err = self.vellum("scan", self.box.tree)
        self.assertEqual(code, 1, err)
        self.assertEqual(out.count(THREAT_NAME), 2, out)

    def test_unknown_threat_names_are_errors(self):
        for command in ("trust", "untrust"):
            with self.subTest(command):
                code, out, err = self.vellum(command, "Vellum.No.Such.Threat")
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                lines = error_lines(err)
                self.assertEqual(len(lines), 1, err)
                self.assertIn("no threat named Vellum.No.Such.Threat in the definitions", lines[0])


class DataFolderTest(vellum_e2e.SandboxTest):
    NOTICE = FIRST_RUN_NOTICE

    def test_first_run_copies_the_sample_definitions_with_one_notice(self):
        self.assertFalse(os.path.exists(self.box.data))
        code, _, err = self.vellum("scan", self.box.tree)
        self.assertEqual(code, 0, err)
        notices = [line for line in err.splitlines() if self.NOTICE in line]
        self.assertEqual(len(notices), 1, err)
        self.assertIn(self.box.data, notices[0])
        with open(os.path.join(self.box.data, "Vod.DAT"), "rb") as copied, \
                open(vellum_e2e.SAMPLE_DEFINITIONS, "rb") as bundled:
            self.assertEqual(copied.read(), bundled.read())
        code, _, err = self.vellum("scan", self.box.tree)
        self.assertEqual((code, err), (0, ""))

    def test_quiet_first_run_prints_no_notice(self):
        code, _, err = self.vellum("--quiet", "scan", self.box.tree)
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(os.path.isfile(os.path.join(self.box.data, "Vod.DAT")))

    def test_defs_folder_that_is_missing_is_an_error(self):
        missing = os.path.join(self.box.root, "no-such-data")
        code, out, err = self.vellum("--defs", missing, "scan", self.box.tree)
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(error_lines(err),
                         [f"vellum: {missing}: no such folder (create it or leave out --defs)"])
        self.assertFalse(os.path.exists(missing))

    def test_defs_folder_gets_the_sample_definitions(self):
        folder = os.path.join(self.box.root, "data")
        os.makedirs(folder)
        rule, _ = self.box.plant()
        code, out, err = self.vellum("scan", "--defs", folder, os.path.dirname(rule))
        self.assertEqual(code, 1, err)
        self.assertTrue(os.path.isfile(os.path.join(folder, "Vod.DAT")))
        self.assertTrue(os.path.isfile(os.path.join(folder, "detections.dat")))
        self.assertFalse(os.path.exists(self.box.data))

    def test_every_scan_says_when_only_the_sample_definitions_are_loaded(self):
        # Definitions of one made-up threat outside the samples' namespace,
        # compiled here: they are not the samples, wherever they lie.
        source = os.path.join(self.box.root, "own.defs")
        with open(source, "w") as out:
            out.write("version = 2026.01.0001\ndate = 21 Jan 26\nkind = full\n"
                      "[SpywareInfo]\n1|Acme.Toolbar|1|x|a toolbar\n[End]\n"
                      "[Threats]\n1|Kind\n[End]\n[Extensions]\nexe\n[End]\n")
        own = os.path.join(self.box.root, "own", "Vod.DAT")
        os.makedirs(os.path.dirname(own))
        subprocess.run([vellum_e2e.DEFS_TOOL, "compile", source, "-o", own], check=True,
                       capture_output=True)
        # The samples copied under a folder of the user's own choosing.
        copied = os.path.join(self.box.root, "copied")
        os.makedirs(copied)
        shutil.copy(vellum_e2e.SAMPLE_DEFINITIONS, os.path.join(copied, "Vod.DAT"))
        cases = [
            ("the default data folder's first run", [], True),
            ("the samples in a folder of --defs", ["--defs", copied], True),
            ("definitions of the user's own", ["--defs", os.path.dirname(own)], False),
        ]
        for name, defs, samples in cases:
            with self.subTest(name):
                code, out, err = self.vellum(*defs, "scan", self.box.tree)
                self.assertEqual(code, 0, err)
                lines = out.splitlines()
                self.assertTrue(lines[-1].startswith("scanned "), out)
                notices = [line for line in lines if "sample definitions" in line]
                if samples:
                    self.assertEqual(notices, [lines[-2]], out)
                    self.assertIn("only the bundled sample definitions are loaded "
                                  "(3 harmless test threats)", notices[0])
                    self.assertIn("docs/installing.md", notices[0])
                else:
                    self.assertEqual(notices, [], out)
                code, out, err = self.vellum(*defs, "--json", "scan", self.box.tree)
                summary = json_lines(out)[-1]
                self.assertEqual(len(summary["notices"]), 1 if samples else 0, out)

    def test_damaged_definitions_are_one_error(self):
        os.makedirs(self.box.data)
        with open(os.path.join(self.box.data, "Vod.DAT"), "wb") as out:
            out.write(b"not definitions at all\n" * 10)
        code, out, err = self.vellum("scan", self.box.tree)
        self.assertEqual((code, out), (2, ""))
        lines = error_lines(err)
        self.assertEqual(len(lines), 1, err)
        self.assertIn(self.box.data, lines[0])


if __name__ == "__main__":
    unittest.main()
