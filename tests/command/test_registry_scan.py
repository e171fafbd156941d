"""vellum scan --registry on a Wine prefix, as a user sees it: the traces the
sample definitions name, planted in a prefix's own files (written here in
Wine's form, so no Wine is needed), are listed with their kinds in text and
JSON; a prefix given with --wine-prefix and no PATH is scanned whole (its
drive_c, its registry and its users' cookie folders); without --wine-prefix the command follows Wine's
rule ($WINEPREFIX). The scan changes nothing in the prefix."""
import json
import os
import shutil
import unittest

import vellum_e2e

SYSTEM_REG = (
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n\n#arch=win32\n\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run] 1700000000\n"
    "#time=1d9a0b0c0d0e0f0\n"
    "\"VellumSampleAdware\"=\"C:\\\\vellum-sample.exe\"\n\n"
    "[Software\\\\Classes\\\\CLSID\\\\{0E11A5E5-0000-4000-8000-00000000A001}] 1700000000\n"
    "@=\"caf\\xe9\"\n")
USER_REG = (
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win32\n\n"
    "[Software\\\\VellumSample\\\\Hijacker] 1700000000\n"
    "\"StartPage\"=\"http://start.vellum-sample.example/\"\n")


class RegistryScanTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        # The user's own Wine settings stay out of the sandbox.
        self.box.env.pop("WINEPREFIX", None)
        self.box.env.pop("VELLUM_WINE_PREFIX", None)

    def make_prefix(self):
        prefix = os.path.join(self.box.root, "prefix")
        os.makedirs(os.path.join(prefix, "drive_c", "users"))
        for name, text in (("system.reg", SYSTEM_REG), ("user.reg", USER_REG)):
            with open(os.path.join(prefix, name), "w", encoding="ascii") as file:
                file.write(text)
        return prefix

    def files_of(self, prefix):
        found = {}
        for name in ("system.reg", "user.reg"):
            with open(os.path.join(prefix, name), "rb") as file:
                found[name] = file.read()
        return found

    def test_registry_traces_are_listed_with_their_kinds(self):
        prefix = self.make_prefix()
        before = self.files_of(prefix)
        code, out, err = self.vellum("--wine-prefix", prefix, "scan", "--registry")
        self.assertEqual(code, 1, err)
        self.assertIn("startup-value", out)
        self.assertIn("registry-value", out)
        self.assertIn("VellumSampleAdware", out)
        code, out, err = self.vellum("--json", "list")
        self.assertEqual(code, 0, err)
        kinds = sorted((o["kind"], o["location"], o["name"])
                       for o in map(json.loads, out.splitlines()) if o["type"] == "detection")
        self.assertEqual(kinds, [
            # The class key: the sample's key prefix with its class id appended.
            ("class-key", "80000000", "CLSID\\{0E11A5E5-0000-4000-8000-00000000A001}"),
            ("registry-value", "80000001", "Software\\VellumSample\\Hijacker|StartPage"),
            ("startup-value", "80000002",
             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\|VellumSampleAdware"),
        ])
        self.assertEqual(self.files_of(prefix), before, "a scan writes nothing")

    def test_registry_paths_read_as_keys_and_the_summary_counts_entries(self):
        prefix = self.make_prefix()
        code, out, err = self.vellum("--json", "--wine-prefix", prefix, "scan", "--registry")
        self.assertEqual(code, 1, err)
        lines = [json.loads(line) for line in out.splitlines()]
        paths = sorted(o["path"] for o in lines if o["type"] == "detection")
        wanted = [
            "HKEY_CLASSES_ROOT\\CLSID\\{0E11A5E5-0000-4000-8000-00000000A001}",
            "HKEY_CURRENT_USER\\Software\\VellumSample\\Hijacker (value StartPage)",
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
            " (value VellumSampleAdware)",
        ]
        self.assertEqual(paths, wanted)
        summary = lines[-1]
        self.assertEqual(summary["type"], "summary")
        self.assertEqual(summary["files"], 0, "registry entries are not files")
        self.assertGreater(summary["registry_entries"], 0)
        code, out, err = self.vellum("list")
        self.assertEqual(code, 0, err)
        for path in wanted:
            self.assertIn(" " + path + " [", out)
        code, out, err = self.vellum("--wine-prefix", prefix, "scan", "--registry")
        self.assertEqual(code, 1, err)
        self.assertRegex(out.splitlines()[-1],
                         r"^scanned 0 files and [1-9][0-9]* registry entr(y|ies) \(")

    def test_a_damaged_registry_file_is_read_as_far_as_it_can_and_the_rest_counted(self):
        deep = "[" + "\\\\".join(["k"] * 513) + "] 1\n"
        # (label, user.reg's bytes or a maker, the trace still found, unread parts)
        appended = lambda extra: (USER_REG + extra).encode("ascii")
        cases = [
            ("a broken escape", appended('"Esc"="a\\\n'), True, [":8"]),
            ("an unterminated quote", appended('"Open"="abc\n'), True, [":8"]),
            ("a header without ]", appended('\n[Software\\\\Broken 1\n"In"="x"\n'), True,
             [":9", ":10"]),
            ("an over-long dword", appended('"D"=dword:123456789\n'), True, [":8"]),
            ("a key name over 255 bytes", appended("\n[" + "k" * 256 + "] 1\n"), True, [":9"]),
            ("a key deeper than 512", appended("\n" + deep), True, [":9"]),
            ("CR line ends", USER_REG.replace("\n", "\r").encode("ascii"), False, [""]),
            ("UTF-16", USER_REG.encode("utf-16"), False, [""]),
            ("no first line", USER_REG.split("\n", 1)[1].encode("ascii"), False, [""]),
            ("a FIFO", os.mkfifo, False, [""]),
            ("a folder", os.mkdir, False, [""]),
            ("a link to a device", lambda path: os.symlink("/dev/zero", path), False, [""]),
        ]
        prefix = self.make_prefix()
        with open(os.path.join(prefix, "system.reg"), "w", encoding="ascii") as file:
            file.write(SYSTEM_REG.split("[", 1)[0])  # no traces in HKLM
        user = os.path.join(prefix, "user.reg")
        for label, content, found, parts in cases:
            with self.subTest(label):
                if os.path.isdir(user) and not os.path.islink(user):
                    os.rmdir(user)
                elif os.path.lexists(user):
                    os.unlink(user)
                if callable(content):
                    content(user)
                else:
                    with open(user, "wb") as file:
                        file.write(content)
                before = os.lstat(user)
                unread = sorted(user + part for part in parts)
                code, out, err = self.vellum("--wine-prefix", prefix, "scan", "--registry")
                self.assertEqual(code, 1 if found else 2, out + err)
                self.assertEqual(found, "VellumSample" in out, out)
                reason = ": could not be read, so the registry scan left it out"
                self.assertEqual(sorted(line[len("vellum: "):-len(reason)]
                                        for line in err.splitlines() if line.endswith(reason)),
                                 unread, err)
                self.assertIn(f"{len(parts)} entr{'y' if len(parts) == 1 else 'ies'} could not"
                              " be read", out.splitlines()[-1])
                code, out, err = self.vellum("--json", "--wine-prefix", prefix, "scan",
                                             "--registry")
                objects = [json.loads(line) for line in out.splitlines()]
                self.assertEqual(sorted(o["path"] for o in objects if o["type"] == "error"),
                                 unread, out)
                self.assertEqual(objects[-1]["unread"], len(parts), out)
                after = os.lstat(user)
                self.assertEqual((after.st_ino, after.st_size, after.st_mtime_ns),
                                 (before.st_ino, before.st_size, before.st_mtime_ns),
                                 "a scan writes nothing")
                if found:
                    # A file not read whole is never written.
                    code, out, err = self.vellum("--wine-prefix", prefix, "quarantine", "1")
                    self.assertEqual(code, 2, out + err)
                    self.assertIn("(system.reg, user.reg or userdef.reg) cannot be read whole",
                                  err)
                    with open(user, "rb") as file:
                        self.assertEqual(file.read(), content, "user.reg is untouched")

    def test_a_prefix_without_path_is_scanned_whole(self):
        prefix = self.make_prefix()
        samples = os.path.join(prefix, "drive_c", "users", "SAMPLES")
        os.makedirs(samples)
        with open(os.path.join(samples, vellum_e2e.RULE_THREAT_NAME), "wb") as file:
            file.write(b"vellum sample threat 1\n")
        code, out, err = self.vellum("--json", "--wine-prefix", prefix, "scan")
        self.assertEqual(code, 1, err)
        kinds = sorted(o["kind"] for o in map(json.loads, out.splitlines())
                       if o["type"] == "detection")
        self.assertEqual(kinds, ["class-key", "file-rule", "registry-value", "startup-value"])

    def test_a_whole_prefix_scan_reads_every_users_cookie_folder(self):
        prefix = self.make_prefix()
        # The cookie folder `wineboot -i` makes for its user, for two users
        # and a third user without one.
        planted = []
        for user in ("alice", "root"):
            cookies = os.path.join(prefix, "drive_c", "users", user, "AppData", "Local",
                                   "Microsoft", "Windows", "INetCookies")
            os.makedirs(cookies)
            path = os.path.join(cookies, user + "@vellum-sample-tracker.txt")
            with open(path, "w", encoding="ascii") as file:
                file.write("id\n1\ntracker.vellum-sample.example/\n")
            planted.append(("cookie", path))
        os.makedirs(os.path.join(prefix, "drive_c", "users", "Public", "Documents"))
        code, out, err = self.vellum("--json", "--wine-prefix", prefix, "scan")
        self.assertEqual(code, 1, err)
        found = sorted((o["kind"], o["path"]) for o in map(json.loads, out.splitlines())
                       if o["type"] == "detection" and o["kind"] == "cookie")
        self.assertEqual(found, sorted(planted))

    def test_without_the_option_wines_own_rule_names_the_prefix(self):
        prefix = self.make_prefix()
        self.box.env["WINEPREFIX"] = prefix
        self.box.env.pop("VELLUM_WINE_PREFIX", None)
        code, out, err = self.vellum("scan", "--registry")
        self.assertEqual(code, 1, err)
        self.assertIn("VellumSampleAdware", out)

    def plant_cookie(self, prefix, user):
        cookies = os.path.join(prefix, "drive_c", "users", user, "AppData", "Local",
                               "Microsoft", "Windows", "INetCookies")
        os.makedirs(cookies)
        path = os.path.join(cookies, user + "@vellum-sample-tracker.txt")
        with open(path, "w", encoding="ascii") as file:
            file.write("id\n1\ntracker.vellum-sample.example/\n")
        return path

    def test_a_folder_that_is_not_a_prefix_is_refused_by_every_command(self):
        folder = os.path.join(self.box.root, "not-a-prefix")
        os.makedirs(os.path.join(folder, "drive_c"))
        expected = f"vellum: {folder} is not a Wine prefix (no system.reg)"
        for arguments in (["scan", "--registry"], ["scan"], ["scan", "--memory"],
                          ["scan", "--cookies"], ["scan", self.box.tree], ["quarantine", "1"],
                          ["remove", "1"], ["restore", "1"]):
            with self.subTest(arguments):
                code, out, err = self.vellum("--wine-prefix", folder, *arguments)
                self.assertEqual((code, out), (2, ""), err)
                self.assertEqual(err.splitlines(), [expected])
        # The prefix Wine's own rule names is held to the same.
        self.box.env["WINEPREFIX"] = folder
        for arguments in (["scan", "--registry"], ["scan", "--cookies"]):
            with self.subTest(["WINEPREFIX", *arguments]):
                code, out, err = self.vellum(*arguments)
                self.assertEqual((code, out), (2, ""), err)
                self.assertEqual(err.splitlines(), [expected])

    def test_a_registry_file_the_engine_cannot_read_is_reported_and_never_acted_on(self):
        """A registry file the engine cannot read at all: a scan reads the
        rest and names the file among what it could not read (never clean);
        an action on the prefix is refused in one line, changing nothing."""
        cases = [
            # (what, file, how it is spoilt)
            ("a damaged system.reg", "system.reg", "file"),
            ("a user.reg that cannot be read", "user.reg", "folder"),
        ]
        for name, file_name, spoilt in cases:
            with self.subTest(name):
                prefix = self.make_prefix()
                path = os.path.join(prefix, file_name)
                os.remove(path)
                if spoilt == "file":
                    with open(path, "wb") as file:
                        file.write(b"\x00\x01 not a registry at all\n")
                else:
                    os.makedirs(path)  # present, but no file to read
                for arguments in (["--wine-prefix", prefix, "scan", "--registry"],
                                  ["--wine-prefix", prefix, "scan"]):
                    code, out, err = self.vellum("--quiet", *arguments)
                    self.assertIn(code, (1, 2), arguments)
                    self.assertIn(f"vellum: {path}", err)
                    self.assertRegex(out.splitlines()[-1], r"\d+ entr(y|ies) could not be read")
                refused = f"vellum: {path}: the registry file cannot be read or is damaged"
                for arguments in (["--wine-prefix", prefix, "quarantine", "1"],
                                  ["--wine-prefix", prefix, "restore", "1"]):
                    code, out, err = self.vellum("--quiet", *arguments)
                    self.assertEqual((code, out), (2, ""), arguments)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertTrue(err.startswith(refused), err)
                    self.assertIn("nothing changed", err)
                # Wine's own rule names it: the registry scan says the same.
                self.box.env["WINEPREFIX"] = prefix
                code, out, err = self.vellum("--quiet", "scan", "--registry")
                del self.box.env["WINEPREFIX"]
                self.assertIn(code, (1, 2), err)
                self.assertIn(f"vellum: {path}", err)
                shutil.rmtree(prefix)

    def test_the_cookie_scan_reads_the_prefix_the_registry_scan_reads(self):
        prefix = self.make_prefix()
        cookie = self.plant_cookie(prefix, "alice")
        home_wine = os.path.join(self.box.home, ".wine")
        for name, env, arguments in (
                ("$WINEPREFIX", {"WINEPREFIX": prefix}, ["scan", "--cookies"]),
                ("$WINEPREFIX with the registry", {"WINEPREFIX": prefix},
                 ["scan", "--cookies", "--registry"]),
                ("~/.wine", {}, ["scan", "--cookies"]),
                ("--wine-prefix", {}, ["--wine-prefix", prefix, "scan", "--cookies"])):
            with self.subTest(name):
                if name == "~/.wine":
                    os.symlink(prefix, home_wine)
                    self.addCleanup(os.remove, home_wine)
                self.box.env.update(env)
                code, out, err = self.vellum("--json", *arguments)
                for variable in env:
                    del self.box.env[variable]
                self.assertEqual(code, 1, err)
                found = [o["path"] for o in map(json.loads, out.splitlines())
                         if o["type"] == "detection" and o["kind"] == "cookie"]
                # ~/.wine is named by its own path, here a link to the prefix.
                self.assertEqual(found, [cookie.replace(prefix, home_wine)
                                         if name == "~/.wine" else cookie])

    def test_a_cookie_scan_without_a_cookie_folder_says_so(self):
        prefix = self.make_prefix()  # no user has a cookie folder
        cases = [
            ("no prefix at all", {}, ["scan", "--cookies"], 2,
             "no cookie folder: no Wine prefix (--wine-prefix DIR, $WINEPREFIX or ~/.wine)"),
            ("a prefix without one", {"WINEPREFIX": prefix}, ["scan", "--cookies"], 2,
             f"no cookie folder: no user of the Wine prefix {prefix} has one"),
            ("VELLUM_COOKIES naming nothing",
             {"VELLUM_COOKIES": os.path.join(self.box.root, "gone")}, ["scan", "--cookies"], 2,
             "is not a folder; no cookies scanned"),
        ]
        for name, env, arguments, expected_code, expected in cases:
            with self.subTest(name):
                self.box.env.update(env)
                code, out, err = self.vellum(*arguments)
                self.assertEqual((code, out), (expected_code, ""), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(expected, err)
                # With something else to scan it is a line of the summary.
                code, out, err = self.vellum("--json", *arguments, self.box.tree)
                for variable in env:
                    del self.box.env[variable]
                self.assertEqual(code, 0, err)
                summary = json.loads(out.splitlines()[-1])
                self.assertEqual([n for n in summary["notices"] if expected in n], [
                    n for n in summary["notices"] if n.startswith("no cookie folder")], out)
                self.assertEqual(len([n for n in summary["notices"] if expected in n]), 1, out)

    def test_a_missing_prefix_is_an_error(self):
        code, _, err = self.vellum("--wine-prefix", os.path.join(self.box.root, "none"),
                                   "scan", "--registry")
        self.assertEqual(code, 2)
        self.assertIn("no such folder", err)


if __name__ == "__main__":
    unittest.main()
