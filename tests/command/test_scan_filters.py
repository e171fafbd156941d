"""vellum scan's exclusions, size limit, one file system, file lists,
standard input and log, as a user sees them."""
import os
import shutil
import stat
import subprocess
import unittest

import vellum_e2e
from test_scan import detections_of, error_lines, json_lines
from vellum_e2e import DIGEST_THREAT_CONTENT

STRACE = shutil.which("strace")


class ScanFilterTest(vellum_e2e.SandboxTest):
    def plant(self, relative):
        return self.box.write(relative, DIGEST_THREAT_CONTENT)

    def found(self, *arguments, input_bytes=None):
        """(exit code, the detected paths sorted, the summary, stderr) of a
        JSON scan."""
        code, out, err = self.vellum("--json", "scan", *arguments, input_bytes=input_bytes)
        objects = json_lines(out)
        return code, sorted(d["path"] for d in detections_of(objects)), objects[-1], err

    def test_exclusions_never_open_what_they_leave_out(self):
        kept = self.plant("keep/found.exe")
        self.plant("cache/hidden.exe")
        self.plant("keep/skip.exe")
        os.chmod(os.path.join(self.box.tree, "cache"), 0)
        self.addCleanup(os.chmod, os.path.join(self.box.tree, "cache"), 0o755)
        arguments = ["scan", self.box.tree, "--exclude-dir", "cache", "--exclude", "skip.*"]
        code, out, err = self.vellum(*arguments)
        self.assertEqual(code, 1, err)
        self.assertEqual(error_lines(err), [])
        self.assertIn(kept, out)
        self.assertNotIn("hidden.exe", out)
        self.assertNotIn("skip.exe", out)
        self.assertIn("scanned 1 file", out)
        self.assertNotIn("could not be read", out)
        if STRACE is None:
            self.skipTest("strace is needed to see which files the scan opens")
        trace = os.path.join(self.box.root, "trace")
        # The leak checker of a sanitizer build cannot run under ptrace; the
        # run above checked for leaks already.
        env = dict(self.box.env)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        result = subprocess.run([STRACE, "-f", "-qq", "-e", "trace=openat,open", "-o", trace,
                                 vellum_e2e.COMMAND, *arguments],
                                env=env, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 1, vellum_e2e.text(result.stderr))
        with open(trace, encoding="utf-8", errors="replace") as calls:
            opened = calls.read()
        self.assertIn("found.exe", opened, "the trace shows the files opened")
        for name in ("cache", "skip.exe"):
            self.assertNotIn('"' + name, opened, name)
            self.assertNotIn("/" + name, opened, name)

    def test_patterns_match_names_and_paths_below_the_folder(self):
        for relative in ("a.exe", "b1.exe", "bb.exe", "sub/a.exe", "sub/deep/c.exe",
                         "other/sub/d.exe", "Cache/e.exe"):
            self.plant(relative)
        everything = {"a.exe", "b1.exe", "bb.exe", "sub/a.exe", "sub/deep/c.exe",
                      "other/sub/d.exe", "Cache/e.exe"}
        cases = [
            ("a name at any depth", ["--exclude", "a.exe"], {"a.exe", "sub/a.exe"}),
            ("a path below the folder", ["--exclude", "sub/a.exe"], {"sub/a.exe"}),
            ("* stays inside a component", ["--exclude", "*/c.exe"], set()),
            ("?", ["--exclude", "b?.exe"], {"b1.exe", "bb.exe"}),
            ("a set", ["--exclude", "b[0-9].exe"], {"b1.exe"}),
            ("a negated set", ["--exclude", "b[!0-9].exe"], {"bb.exe"}),
            ("a folder by name", ["--exclude-dir", "sub"],
             {"sub/a.exe", "sub/deep/c.exe", "other/sub/d.exe"}),
            ("a folder at the top", ["--exclude-dir", "/sub"], {"sub/a.exe", "sub/deep/c.exe"}),
            ("a trailing slash", ["--exclude-dir", "sub/"],
             {"sub/a.exe", "sub/deep/c.exe", "other/sub/d.exe"}),
            ("a folder by path", ["--exclude-dir", "other/*"], {"other/sub/d.exe"}),
            ("letter case counts", ["--exclude-dir", "cache"], set()),
            ("repeated", ["--exclude", "a.exe", "--exclude", "bb.exe", "--exclude-dir", "deep"],
             {"a.exe", "sub/a.exe", "bb.exe", "sub/deep/c.exe"}),
        ]
        for label, options, left_out in cases:
            with self.subTest(label):
                code, found, summary, err = self.found(self.box.tree, *options)
                self.assertEqual(code, 1, err)
                expected = sorted(os.path.join(self.box.tree, p) for p in everything - left_out)
                self.assertEqual(found, expected)
                self.assertEqual(summary["files"], len(expected))

    def test_bad_filter_values_are_bad_arguments(self):
        self.plant("a.exe")
        cases = [
            (["--exclude", "[abc"], '--exclude "[abc" is not a pattern'),
            (["--exclude", "cache/"], "names a folder: use --exclude-dir"),
            (["--exclude-dir", "a//b"], '--exclude-dir "a//b" is not a pattern'),
            (["--max-filesize", "10X"], '--max-filesize takes a size'),
            (["--max-filesize", "-5"], '--max-filesize'),
            (["-0"], "-0 goes with --file-list"),
        ]
        for options, message in cases:
            with self.subTest(options):
                code, out, err = self.vellum("scan", self.box.tree, *options)
                self.assertEqual(code, 2, out)
                self.assertIn(message, err)
                self.assertEqual(out, "")

    def test_max_filesize_keeps_a_file_of_exactly_that_size(self):
        size = len(DIGEST_THREAT_CONTENT)
        path = self.plant("x.exe")
        cases = [(str(size), [path]), (str(size - 1), []), ("1K", [path]), ("1k", [path]),
                 ("0", [])]
        for limit, expected in cases:
            with self.subTest(limit):
                code, found, _, err = self.found(self.box.tree, "--max-filesize", limit)
                self.assertEqual(code, 1 if expected else 0, err)
                self.assertEqual(found, expected)

    def test_one_file_system_stays_off_a_mounted_tmpfs(self):
        mount = shutil.which("mount")
        if os.geteuid() != 0 or mount is None:
            self.skipTest("mounting a tmpfs needs root")
        point = os.path.join(self.box.tree, "mounted")
        os.makedirs(point)
        if subprocess.run([mount, "-t", "tmpfs", "-o", "size=1m", "tmpfs", point],
                          capture_output=True).returncode != 0:
            self.skipTest("this machine does not let a tmpfs be mounted")
        self.addCleanup(subprocess.run, ["umount", point], capture_output=True)
        inside = self.plant("mounted/inside.exe")
        outside = self.plant("outside.exe")
        code, found, _, err = self.found(self.box.tree, "--one-file-system")
        self.assertEqual((code, found), (1, [outside]), err)
        code, found, _, err = self.found(self.box.tree)
        self.assertEqual((code, found), (1, sorted([inside, outside])), err)

    def test_a_file_list_with_odd_names(self):
        names = ["with space.exe", "-leading-dash.exe", "new\nline.exe", "plain.exe"]
        paths = [self.plant(os.path.join("odd", name)) for name in names]
        lines = [p for p in paths if "\n" not in p]
        cases = [
            ("lines, CRLF too", b"\r\n".join(p.encode() for p in lines) + b"\n", [],
             sorted(lines)),
            ("NUL-separated", b"\0".join(p.encode() for p in paths) + b"\0", ["-0"],
             sorted(paths)),
        ]
        for label, listing, options, expected in cases:
            with self.subTest(label, source="file"):
                list_file = os.path.join(self.box.root, "list")
                with open(list_file, "wb") as out:
                    out.write(listing)
                code, found, _, err = self.found("--file-list", list_file, *options)
                self.assertEqual(code, 1, err)
                self.assertEqual(found, expected)
            with self.subTest(label, source="standard input"):
                code, found, _, err = self.found("--file-list", "-", *options,
                                                 input_bytes=listing)
                self.assertEqual(code, 1, err)
                self.assertEqual(found, expected)

    def test_a_missing_listed_entry_is_unread_and_a_missing_list_is_an_error(self):
        found_path = self.plant("a.exe")
        gone = os.path.join(self.box.tree, "gone.exe")
        listing = (found_path + "\n" + gone + "\n").encode()
        code, out, err = self.vellum("scan", "--file-list", "-", input_bytes=listing)
        self.assertEqual(code, 1, err)
        self.assertEqual(error_lines(err),
                         ["vellum: " + gone + ": no such file or folder (from the file list)"])
        self.assertIn("1 detection, 1 entry could not be read", out)
        code, out, err = self.vellum("scan", "--file-list", "-", input_bytes=(gone + "\n").encode())
        self.assertEqual(code, 2, err)
        for missing in (os.path.join(self.box.root, "no-list"), self.box.tree):
            with self.subTest(missing):
                code, out, err = self.vellum("scan", "--file-list", missing)
                self.assertEqual(code, 2)
                self.assertIn("the file list cannot be read", err)
                self.assertEqual(out, "", "nothing is scanned")

    def test_standard_input_is_judged_by_its_digest(self):
        cases = [
            ("listed digest", DIGEST_THREAT_CONTENT, 1, "#- file-digest (standard input)"),
            ("other data", DIGEST_THREAT_CONTENT + b"!", 0, "no detections"),
            ("empty", b"", 0, "no detections"),
        ]
        for label, data, expected_code, shown in cases:
            with self.subTest(label):
                code, out, err = self.vellum("scan", "-", input_bytes=data)
                self.assertEqual(code, expected_code, err)
                self.assertIn(shown, out)
                # Standard input's data is listed and read whole.
                shown_size = f"{len(data)} bytes"
                self.assertIn(f"scanned 1 file ({shown_size} listed, {shown_size} read)", out)
        # Not kept as a detection of the last scan.
        code, out, err = self.vellum("list")
        self.assertEqual(code, 0, err)
        self.assertNotIn("standard input", out)
        code, out, err = self.vellum("scan", "-", "--file-list", "-", input_bytes=b"")
        self.assertEqual(code, 2)
        self.assertIn("not both", err)

    def test_the_log_is_appended_across_runs_and_a_failed_log_keeps_the_result(self):
        found_path = self.plant("a.exe")
        log = os.path.join(self.box.root, "scan.log")
        for run in range(2):
            code, out, err = self.vellum("scan", self.box.tree, "--log", log)
            self.assertEqual(code, 1, err)
        code, out, err = self.vellum("--json", "scan", "-", "--log", log,
                                     input_bytes=DIGEST_THREAT_CONTENT)
        self.assertEqual(code, 1, err)
        with open(log, encoding="utf-8") as source:
            lines = source.read().splitlines()
        self.assertEqual(len(lines), 6, lines)
        for line in lines:
            self.assertRegex(line, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ")
        self.assertEqual([line.split(" ", 1)[1].split(" in ")[0] for line in lines],
                         [f"#1 file-digest {found_path} [{vellum_e2e.THREAT_NAME}]",
                          "scanned 1 file (118 bytes listed, 118 bytes read)"] * 2 +
                         ["#- file-digest (standard input) [listed digest]",
                          "scanned 1 file (118 bytes listed, 118 bytes read)"])
        self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o600)

        link = os.path.join(self.box.root, "link.log")
        target = os.path.join(self.box.root, "target")
        os.symlink(target, link)
        # A folder on the way that is a link to another folder: the log is
        # not written there, however deep the link.
        elsewhere = os.path.join(self.box.root, "elsewhere")
        os.makedirs(os.path.join(elsewhere, "inner"))
        linked_folder = os.path.join(self.box.root, "linked")
        os.symlink(elsewhere, linked_folder)
        for bad, message in (
                (link, "is a symbolic link"),
                (os.path.join(linked_folder, "scan.log"),
                 "is reached through a symbolic link (not followed): " + linked_folder),
                (os.path.join(linked_folder, "inner", "scan.log"),
                 "is reached through a symbolic link (not followed): " + linked_folder),
                (os.path.join(self.box.root, "no", "such.log"), "cannot be opened")):
            with self.subTest(bad):
                code, out, err = self.vellum("scan", self.box.tree, "--log", bad)
                self.assertEqual(code, 1, err)
                self.assertIn("1 detection", out)
                self.assertIn(message, err)
        self.assertFalse(os.path.exists(target))
        self.assertEqual([os.path.join(p, f) for p, _, names in os.walk(elsewhere) for f in names],
                         [], "nothing written through the linked folder")
        # A relative log path is opened from the current folder.
        code, out, err = self.vellum("scan", self.box.tree, "--log", "relative.log",
                                     cwd=self.box.root)
        self.assertEqual(code, 1, err)
        with open(os.path.join(self.box.root, "relative.log"), encoding="utf-8") as source:
            self.assertEqual(len(source.read().splitlines()), 2)

    def test_infected_changes_nothing_and_help_names_every_option(self):
        self.plant("a.exe")
        self.box.write("clean.txt", b"clean\n")
        plain = self.vellum("scan", self.box.tree)
        for flag in ("-i", "--infected"):
            code, out, err = self.vellum("scan", self.box.tree, flag)
            self.assertEqual(code, plain[0], err)
            self.assertEqual([l for l in out.splitlines() if not l.startswith("scanned")],
                             [l for l in plain[1].splitlines() if not l.startswith("scanned")])
        code, out, err = self.vellum("--help")
        for option in ("--exclude GLOB", "--exclude-dir GLOB", "--one-file-system",
                       "--max-filesize SIZE", "--file-list FILE", "-0, --null", "--log FILE",
                       "-i, --infected", "PATH - "):
            self.assertIn(option, out + err, option)


if __name__ == "__main__":
    unittest.main()
