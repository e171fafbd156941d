"""vellum quarantine, remove and restore of registry traces, as a user sees
them, on a Wine prefix whose files are written here in Wine's form (no Wine
needed): each kind the sample definitions find (a registry value, a start-up
value, a class key, an uninstall entry with a subkey) is quarantined (gone from the
prefix's file, in the catalogue), restored (back with its type and data: the
prefix holds what it held) and removed; a trace the registry no longer has,
another prefix than the scan's, or a trace that is back already is refused;
while the prefix's Wine server holds its lock every change is refused with
one line that says to stop it, and the prefix's files stay byte for byte; a
damaged registry file and one that is a symbolic link refuse the change
with their cause; a rewritten user.reg keeps its mode and owner; a
temporary left by a kill at the rename is deleted by the next command."""
import fcntl
import json
import os
import re
import shutil
import tempfile
import unittest

import vellum_e2e
from fault_e2e import MOST_CALLS, STRACE, run_killed_at
from test_registry_scan import SYSTEM_REG, USER_REG

UNINSTALL = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Vellum Sample Toolbar"
# The uninstall entry is a whole key: a value of its own and a subkey with a
# REG_DWORD value.
SYSTEM_WITH_ENTRY = SYSTEM_REG + (
    "\n[" + UNINSTALL + "] 1700000000\n"
    "\"DisplayName\"=\"Vellum Sample Toolbar\"\n\n"
    "[" + UNINSTALL + "\\\\Parts] 1700000000\n"
    "\"Count\"=dword:00000007\n")

VALUE = ("registry-value",
         "HKEY_CURRENT_USER\\Software\\VellumSample\\Hijacker (value StartPage)",
         "user.reg", '"StartPage"="http://start.vellum-sample.example/"')
STARTUP = ("startup-value",
           "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
           " (value VellumSampleAdware)",
           "system.reg", '"VellumSampleAdware"="C:\\\\vellum-sample.exe"')
CLASS_KEY = ("class-key",
             "HKEY_CLASSES_ROOT\\CLSID\\{0E11A5E5-0000-4000-8000-00000000A001}",
             "system.reg", '@="caf\\xe9"')
ENTRY = ("uninstall-entry",
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
         "\\Vellum Sample Toolbar",
         "system.reg", '"Count"=dword:00000007')
KINDS = (VALUE, STARTUP, CLASS_KEY, ENTRY)


def make_prefix(prefix):
    """Writes a prefix holding the four traces; returns its folder."""
    os.makedirs(os.path.join(prefix, "drive_c"))
    for file_name, text in (("system.reg", SYSTEM_WITH_ENTRY), ("user.reg", USER_REG)):
        with open(os.path.join(prefix, file_name), "w", encoding="ascii") as file:
            file.write(text)
    return prefix


def hold_registry(test, prefix):
    """Takes the lock a running wineserver of `prefix` holds
    (/tmp/wine-*/server-DEV-INODE/lock) for the rest of `test`; returns the
    locked file."""
    status = os.stat(prefix)
    server_root = tempfile.mkdtemp(prefix="wine-vellum-e2e-", dir="/tmp")
    test.addCleanup(shutil.rmtree, server_root, True)
    server = os.path.join(server_root, "server-%x-%x" % (status.st_dev, status.st_ino))
    os.makedirs(server)
    lock = open(os.path.join(server, "lock"), "w")
    test.addCleanup(lock.close)
    fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return lock


def registry_content(text):
    """A registry file as {key: sorted lines}, without the key lines' write
    times: what Wine reads from it."""
    keys = {}
    lines = None
    for line in text.splitlines():
        if line.startswith("["):
            lines = keys.setdefault(re.sub(r"\] \d+$", "]", line), [])
        elif lines is not None and line:
            lines.append(line)
    return {key: sorted(lines) for key, lines in keys.items()}


class RegistryActionsTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        self.box.env.pop("WINEPREFIX", None)
        self.box.env.pop("VELLUM_WINE_PREFIX", None)
        self.prefix = self.make_prefix("prefix")

    def make_prefix(self, name):
        return make_prefix(os.path.join(self.box.root, name))

    def read(self, name, prefix=None):
        with open(os.path.join(prefix or self.prefix, name), encoding="ascii") as file:
            return file.read()

    def files(self):
        found = {}
        for name in sorted(os.listdir(self.prefix)):
            path = os.path.join(self.prefix, name)
            if os.path.isfile(path):
                with open(path, "rb") as file:
                    found[name] = file.read()
        return found

    def in_prefix(self, *arguments):
        return self.vellum("--wine-prefix", self.prefix, *arguments)

    def scan(self):
        """Scans the prefix's registry; returns {kind: id}."""
        code, out, err = self.in_prefix("--json", "scan", "--registry")
        self.assertEqual(code, 1, err)
        ids = {o["kind"]: o["id"] for o in map(json.loads, out.splitlines())
               if o["type"] == "detection"}
        self.assertEqual(sorted(ids), sorted(kind for kind, *_ in KINDS))
        return ids

    def catalogue(self):
        code, out, err = self.vellum("--json", "quarantined")
        self.assertEqual(code, 0, err)
        return [json.loads(line) for line in out.splitlines()]

    def test_each_kind_is_quarantined_restored_and_the_prefix_holds_what_it_held(self):
        before = {name: registry_content(self.read(name)) for name in ("system.reg", "user.reg")}
        ids = self.scan()
        for kind, shown, file_name, line in KINDS:
            with self.subTest(kind):
                code, out, err = self.in_prefix("quarantine", str(ids[kind]))
                self.assertEqual(code, 0, err)
                self.assertIn("quarantined " + shown + " into ", out)
                self.assertNotIn(line, self.read(file_name))
                entry = [e for e in self.catalogue() if e["original_path"] == shown]
                self.assertEqual(len(entry), 1, self.catalogue())
                entry = entry[0]
                self.assertEqual(entry["detection_kind"], kind)
                self.assertEqual(entry["registry"]["wine_prefix"], self.prefix)
                self.assertTrue(entry["present"])
                self.assertTrue(os.path.getsize(entry["quarantine_file"]) > 12)
        self.assertNotIn("Vellum Sample Toolbar", self.read("system.reg"),
                         "the key goes with its subkey")
        code, out, err = self.vellum("quarantined")
        self.assertEqual(code, 0, err)
        for kind, shown, _, _ in KINDS:
            self.assertRegex(out, r"#\d+  \S+ \S+  " + re.escape(kind + "  " + shown + "  ["))

        for entry in self.catalogue():
            with self.subTest(entry["detection_kind"]):
                code, out, err = self.in_prefix("restore", str(entry["id"]))
                self.assertEqual(code, 1, err)  # a threat by the definitions of today
                self.assertIn("restored " + entry["original_path"], out)
                self.assertIn("is still a threat by the current definitions", out)
                self.assertFalse(os.path.exists(entry["quarantine_file"]))
        self.assertEqual(self.catalogue(), [])
        after = {name: registry_content(self.read(name)) for name in ("system.reg", "user.reg")}
        self.assertEqual(after, before)
        code, out, err = self.vellum("list")
        self.assertEqual(out.count("  restored"), len(KINDS), out)

    def test_each_kind_is_removed_and_listed_as_removed(self):
        ids = self.scan()
        for kind, shown, file_name, line in KINDS:
            with self.subTest(kind):
                code, out, err = self.in_prefix("remove", str(ids[kind]))
                self.assertEqual(code, 0, err)
                self.assertEqual(out, "removed " + shown + "\n")
                self.assertNotIn(line, self.read(file_name))
        code, out, err = self.vellum("--json", "list")
        self.assertEqual([o["action"] for o in map(json.loads, out.splitlines())],
                         ["removed"] * len(KINDS))
        self.assertEqual(self.catalogue(), [])
        code, out, err = self.in_prefix("scan", "--registry")
        self.assertEqual(code, 0, err)

    def test_refusals_change_nothing(self):
        ids = self.scan()
        other = self.make_prefix("other")
        code, _, err = self.in_prefix("quarantine", str(ids["startup-value"]))
        self.assertEqual(code, 0, err)
        entry = self.catalogue()[0]
        # The value of the registry-value detection is taken out behind the
        # command's back.
        user = self.read("user.reg").replace(VALUE[3] + "\n", "")
        with open(os.path.join(self.prefix, "user.reg"), "w", encoding="ascii") as file:
            file.write(user)
        # The start-up value is put back by hand.
        with open(os.path.join(self.prefix, "system.reg"), "w", encoding="ascii") as file:
            file.write(SYSTEM_WITH_ENTRY)
        cases = [
            ("gone since the scan", [self.prefix, "quarantine", str(ids["registry-value"])],
             "a scan of the registry does not find it now"),
            ("gone, removed", [self.prefix, "remove", str(ids["registry-value"])],
             "a scan of the registry does not find it now"),
            ("another prefix", [other, "remove", str(ids["uninstall-entry"])],
             "was found in the Wine prefix " + self.prefix),
            ("restore to another prefix", [other, "restore", str(entry["id"])],
             "give --wine-prefix " + self.prefix),
            ("back already", [self.prefix, "restore", str(entry["id"])],
             "is in the registry already: `vellum restore %d --force`" % entry["id"]),
        ]
        for name, (prefix, *arguments), message in cases:
            with self.subTest(name):
                files, other_files = self.files(), os.listdir(other)
                code, out, err = self.vellum("--wine-prefix", prefix, *arguments)
                self.assertEqual(code, 2, out + err)
                self.assertIn(message, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertEqual(self.files(), files)
                self.assertEqual(os.listdir(other), other_files)
                self.assertEqual(self.catalogue(), [entry])
        # A threat trusted since is no longer acted on.
        code, _, err = self.vellum("trust", "Vellum.Sample.Adware")
        self.assertEqual(code, 0, err)
        files = self.files()
        code, out, err = self.in_prefix("remove", str(ids["uninstall-entry"]))
        self.assertEqual(code, 2, out + err)
        self.assertIn("a scan of the registry does not find it now", err)
        self.assertEqual(self.files(), files)
        code, _, err = self.vellum("untrust", "Vellum.Sample.Adware")
        self.assertEqual(code, 0, err)
        # --force writes the quarantined value over the one put back.
        code, out, err = self.in_prefix("restore", str(entry["id"]), "--force")
        self.assertEqual(code, 1, err)
        self.assertEqual(self.catalogue(), [])

    def test_a_quarantine_file_changed_since_restores_nothing(self):
        ids = self.scan()
        for kind in ("uninstall-entry", "registry-value"):
            code, _, err = self.in_prefix("quarantine", str(ids[kind]))
            self.assertEqual(code, 0, err)
        # Each file made to name another trace, its trailer still whole.
        for entry in self.catalogue():
            with self.subTest(entry["detection_kind"]):
                with open(entry["quarantine_file"], "rb") as file:
                    saved = file.read()
                old = b"Toolbar" if entry["detection_kind"] == "uninstall-entry" else b"StartPage"
                self.assertIn(old, saved)
                changed = saved.replace(old, b"X" * len(old))
                with open(entry["quarantine_file"], "wb") as file:
                    file.write(changed)
                files = self.files()
                code, out, err = self.in_prefix("restore", str(entry["id"]))
                self.assertEqual(code, 2, out + err)
                self.assertIn("does not hold " + entry["original_path"], err)
                self.assertEqual(self.files(), files)
                with open(entry["quarantine_file"], "rb") as file:
                    self.assertEqual(file.read(), changed)
                self.assertEqual(len(self.catalogue()), 2)

    def test_a_held_prefix_refuses_every_change_with_one_line(self):
        ids = self.scan()
        code, _, err = self.in_prefix("quarantine", str(ids["registry-value"]))
        self.assertEqual(code, 0, err)
        entry = self.catalogue()[0]
        quarantine_folder = os.path.dirname(entry["quarantine_file"])
        lock = hold_registry(self, self.prefix)

        held = "the Wine server of the prefix %s holds its registry" % self.prefix
        stop = "`WINEPREFIX=%s wineserver -k`" % self.prefix
        cases = [
            ("quarantine a value", ["quarantine", str(ids["startup-value"])]),
            ("quarantine a key", ["quarantine", str(ids["uninstall-entry"])]),
            ("remove a value", ["remove", str(ids["startup-value"])]),
            ("remove a key", ["remove", str(ids["uninstall-entry"])]),
            ("restore", ["restore", str(entry["id"])]),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                files = self.files()
                quarantined = sorted(os.listdir(quarantine_folder))
                code, out, err = self.in_prefix(*arguments)
                self.assertEqual(code, 2, out + err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("vellum: "), err)
                self.assertIn(held, err)
                self.assertIn(stop, err)
                self.assertIn("nothing changed", err)
                self.assertEqual(self.files(), files, "the prefix's files stay byte for byte")
                self.assertEqual(sorted(os.listdir(quarantine_folder)), quarantined)
                self.assertEqual([e["id"] for e in self.catalogue()], [entry["id"]])
        # Reading goes on while the server runs.
        code, out, err = self.in_prefix("scan", "--registry")
        self.assertEqual(code, 1, err)
        fcntl.lockf(lock, fcntl.LOCK_UN)
        code, out, err = self.in_prefix("restore", str(entry["id"]))
        self.assertEqual(code, 1, err)
        self.assertIn(VALUE[3], self.read("user.reg"))

    def test_a_change_refused_as_a_whole_names_its_cause(self):
        """A damaged registry file and a registry file that is a symbolic
        link: the engine changes nothing, and the one line says why."""
        elsewhere = os.path.join(self.box.root, "elsewhere-user.reg")

        def damage_system():
            with open(os.path.join(self.prefix, "system.reg"), "wb") as file:
                file.write(b"\x00\x01 not a registry file\n")

        def link_user():
            os.rename(os.path.join(self.prefix, "user.reg"), elsewhere)
            os.symlink(elsewhere, os.path.join(self.prefix, "user.reg"))

        cases = [
            ("a damaged system.reg", damage_system,
             "a registry file of the Wine prefix %s (system.reg, user.reg or userdef.reg) "
             "cannot be read" % self.prefix),
            ("user.reg a symbolic link", link_user,
             "%s/user.reg is a symbolic link (to %s)" % (self.prefix, elsewhere)),
        ]
        for name, spoil, cause in cases:
            for verb in ("quarantine", "remove"):
                with self.subTest(name, verb=verb):
                    shutil.rmtree(self.prefix)
                    self.make_prefix("prefix")
                    if os.path.lexists(elsewhere):
                        os.remove(elsewhere)
                    ids = self.scan()
                    spoil()
                    files = self.files()
                    code, out, err = self.in_prefix(verb, str(ids["registry-value"]))
                    self.assertEqual(code, 2, out + err)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn(cause, err)
                    self.assertIn("nothing changed", err)
                    self.assertNotIn("unsealed", err)
                    self.assertEqual(self.files(), files, "the prefix's files stay byte for byte")
                    self.assertEqual(self.catalogue(), [])
                    if os.path.lexists(elsewhere):
                        self.assertTrue(os.path.islink(os.path.join(self.prefix, "user.reg")))
                        self.assertIn(VALUE[3], self.read("user.reg"), "the target keeps it")

    def test_a_rewritten_registry_file_keeps_its_mode_and_owner(self):
        """A quarantine run as root in a prefix of another user's: user.reg
        stays that user's and readable by that user alone."""
        user = os.path.join(self.prefix, "user.reg")
        owner = 65534 if os.getuid() == 0 else os.getuid()  # nobody, under root
        for path in (self.prefix, user, os.path.join(self.prefix, "system.reg")):
            os.chown(path, owner, owner if os.getuid() == 0 else -1)
        os.chmod(user, 0o600)
        before = os.stat(user)
        ids = self.scan()
        code, out, err = self.in_prefix("quarantine", str(ids["registry-value"]))
        self.assertEqual(code, 0, out + err)
        self.assertNotIn(VALUE[3], self.read("user.reg"))
        after = os.stat(user)
        self.assertEqual(oct(after.st_mode & 0o7777), oct(0o600))
        self.assertEqual((after.st_uid, after.st_gid), (before.st_uid, before.st_gid))

    @unittest.skipUnless(STRACE, "strace is not installed")
    def test_a_temporary_left_by_a_kill_is_removed_by_the_next_command(self):
        """Killed at the rename of the new user.reg: the prefix keeps its
        user.reg as it was and a temporary beside it, which the next command
        deletes."""
        user = os.path.join(self.prefix, "user.reg")
        temporary = user + ".vellum-tmp"
        ids = self.scan()
        before = self.read("user.reg")
        for n in range(1, MOST_CALLS):
            self.assertTrue(run_killed_at(self.box, "rename", n, "--wine-prefix", self.prefix,
                                          "remove", str(ids["registry-value"])),
                            "the remove ended before it renamed the new user.reg")
            if os.path.exists(temporary):
                break
        self.assertEqual(self.read("user.reg"), before)
        code, out, err = self.in_prefix("scan", "--registry")
        self.assertEqual(code, 1, err)
        self.assertFalse(os.path.exists(temporary), os.listdir(self.prefix))
        self.assertEqual(self.read("user.reg"), before)


if __name__ == "__main__":
    unittest.main()
