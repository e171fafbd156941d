"""vellum scan --cookies on a Wine prefix reads the cookie stores of its
users' Windows browsers (Firefox's profiles.ini in Windows' form, the
Chromium family's User Data folders), written here with SQLite in a prefix
made in Wine's layout: one detection per tracking row, hostile profile paths
refused, the home folder's Linux stores left out when the machine is the
prefix; remove, quarantine and restore act on the rows, and are refused
while the prefix's Wine server runs (a real wineserver, when Wine is
installed)."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import vellum_e2e
from test_cookie_stores import (TRACKER, chromium_store, firefox_store, integrity, snapshot,
                                table_rows, write)
from test_prefix_links import make_prefix

DOMAIN = "." + TRACKER + ".example"


class CookiePrefixTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        for variable in ("WINEPREFIX", "VELLUM_WINE_PREFIX", "VELLUM_COOKIES", "XDG_CONFIG_HOME"):
            self.box.env.pop(variable, None)
        self.prefix = make_prefix(os.path.join(self.box.root, "prefix"))
        self.users = os.path.join(self.prefix, "drive_c", "users")

    def plant(self):
        """alice's Windows Firefox (a relative profile in Windows' form, an
        absolute one on C: in her folder, and two that leave it), bob's
        Google Chrome (Default, and a Profile 1 that Local State lists) and
        Microsoft Edge, and a Linux Firefox store in the home folder; the
        stores' paths."""
        alice = os.path.join(self.users, "alice")
        bob = os.path.join(self.users, "bob")
        firefox = os.path.join(alice, "AppData", "Roaming", "Mozilla", "Firefox")
        chrome = os.path.join(bob, "AppData", "Local", "Google", "Chrome", "User Data")
        edge = os.path.join(bob, "AppData", "Local", "Microsoft", "Edge", "User Data")
        stores = {
            "firefox": os.path.join(firefox, "Profiles", "a1.default-release", "cookies.sqlite"),
            "absolute": os.path.join(alice, "profiles", "p", "cookies.sqlite"),
            "chrome": os.path.join(chrome, "Default", "Network", "Cookies"),
            "work": os.path.join(chrome, "Profile 1", "Cookies"),
            "edge": os.path.join(edge, "Default", "Network", "Cookies"),
            "bob": os.path.join(bob, "x", "cookies.sqlite"),
            "home": os.path.join(self.box.home, ".mozilla", "firefox", "h", "cookies.sqlite"),
        }
        write(os.path.join(firefox, "profiles.ini"),
              b"[Profile0]\r\nName=default-release\r\nIsRelative=1\r\n"
              b"Path=Profiles\\a1.default-release\r\n\r\n"
              b"[Profile1]\r\nIsRelative=0\r\nPath=C:\\users\\alice\\profiles\\p\r\n\r\n"
              b"[Profile2]\r\nIsRelative=1\r\nPath=..\\..\\..\\..\\..\\bob\\x\r\n\r\n"
              b"[Profile3]\r\nIsRelative=0\r\nPath=C:\\users\\bob\\x\r\n")
        firefox_store(stores["firefox"], 17, [(DOMAIN, "uid"), ("news.example", "s")])
        firefox_store(stores["absolute"], 12, [("ads." + TRACKER + ".example", "seen")])
        firefox_store(stores["bob"], 17, [(DOMAIN, "outside")])
        write(os.path.join(chrome, "Local State"),
              b'{"profile":{"info_cache":{"Default":{},"Profile 1":{}}}}')
        chromium_store(stores["chrome"], 24, [(DOMAIN, "id"), ("cdn.example", "x")])
        chromium_store(stores["work"], 21, [("www." + TRACKER + ".co.uk", "w")])
        chromium_store(stores["edge"], 24, [("example.org", "pref")])
        write(os.path.join(self.box.home, ".mozilla", "firefox", "profiles.ini"),
              b"[Profile0]\nPath=h\n")
        firefox_store(stores["home"], 17, [(DOMAIN, "linux")])
        return stores

    def scan(self, *arguments):
        code, out, err = self.vellum("--json", *arguments)
        objects = [json.loads(line) for line in out.splitlines()]
        rows = sorted((o["cookie"]["store"], o["cookie"]["host"], o["cookie"]["name"],
                       o["cookie"]["browser"], o["cookie"]["profile"])
                      for o in objects if o["type"] == "detection" and "cookie" in o)
        errors = sorted((o.get("path"), o.get("reason")) for o in objects if o["type"] == "error")
        return code, rows, errors, objects, err

    def prefix_rows(self, stores):
        return sorted([
            (stores["firefox"], DOMAIN, "uid", "firefox", "a1.default-release"),
            (stores["absolute"], "ads." + TRACKER + ".example", "seen", "firefox", "p"),
            (stores["chrome"], DOMAIN, "id", "google-chrome", "Default"),
            (stores["work"], "www." + TRACKER + ".co.uk", "w", "google-chrome", "Profile 1"),
        ])

    def test_the_prefix_users_browsers_are_read_and_the_home_is_not(self):
        stores = self.plant()
        before = snapshot(stores.values())
        ini = os.path.join(self.users, "alice", "AppData", "Roaming", "Mozilla", "Firefox",
                           "profiles.ini")
        refusal = "its profile path leaves the browser's folder or the home folder"
        expected_errors = sorted([
            (ini + " (profile ..\\..\\..\\..\\..\\bob\\x)", refusal),
            (ini + " (profile C:\\users\\bob\\x)", refusal),
        ])
        for arguments in (("scan", "--cookies"), ("scan",)):  # the prefix whole, too
            code, rows, errors, objects, err = self.scan("--wine-prefix", self.prefix, *arguments)
            self.assertEqual(code, 1, err)
            self.assertEqual(rows, self.prefix_rows(stores), arguments)
            self.assertEqual(errors, expected_errors, arguments)
            summary = objects[-1]
            self.assertEqual(summary["type"], "summary")
            self.assertGreaterEqual(summary["bytes_read"], sum(
                os.path.getsize(stores[k]) for k in ("firefox", "absolute", "chrome", "work",
                                                     "edge")))
        self.assertEqual(snapshot(stores.values()), before)
        # By Wine's own rule the prefix is the registry and the users alone:
        # the home folder's browsers are read beside the prefix's.
        self.box.env["WINEPREFIX"] = self.prefix
        code, rows, errors, objects, err = self.scan("scan", "--cookies")
        self.assertEqual(code, 1, err)
        self.assertEqual(rows, sorted(self.prefix_rows(stores) + [
            (stores["home"], DOMAIN, "linux", "firefox", "h")]))

    def test_a_prefix_with_a_browser_and_no_cookie_folder_has_its_cookies_scanned(self):
        chrome = os.path.join(self.users, "me", "AppData", "Local", "Chromium", "User Data")
        store = os.path.join(chrome, "Default", "Cookies")
        chromium_store(store, 24, [(DOMAIN, "id")])
        code, rows, errors, objects, err = self.scan("--wine-prefix", self.prefix, "scan",
                                                     "--cookies")
        self.assertEqual((code, rows, errors), (1, [(store, DOMAIN, "id", "chromium", "Default")],
                                                []), err)
        self.assertFalse(any("no cookie folder" in n for n in objects[-1]["notices"]), objects[-1])

    def test_remove_quarantine_and_restore_act_on_the_prefix_rows(self):
        stores = self.plant()
        prefix = ("--wine-prefix", self.prefix)
        code, rows, errors, objects, err = self.scan(*prefix, "scan", "--cookies")
        self.assertEqual(code, 1, err)
        found = {(o["cookie"]["store"], o["cookie"]["name"]): o["id"]
                 for o in objects if o["type"] == "detection" and "cookie" in o}
        tables = {k: "cookies" if k in ("chrome", "work", "edge") else "moz_cookies" for k in stores}
        before = {k: table_rows(p, tables[k]) for k, p in stores.items()}
        # Without the prefix the command looks for the row elsewhere, and says where it is.
        code, out, err = self.vellum("remove", str(found[(stores["chrome"], "id")]))
        self.assertEqual((code, out), (2, ""), err)
        self.assertIn("the store is in the Wine prefix %s: act with --wine-prefix %s" %
                      (self.prefix, self.prefix), err)
        self.assertEqual(table_rows(stores["chrome"], "cookies"), before["chrome"])

        code, out, err = self.vellum(*prefix, "remove", str(found[(stores["chrome"], "id")]))
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "removed the cookie id of %s from %s\n" % (DOMAIN, stores["chrome"]))
        self.assertEqual(table_rows(stores["chrome"], "cookies"),
                         [r for r in before["chrome"] if r[3] != "id"])
        self.assertEqual(integrity(stores["chrome"]), "ok")

        code, out, err = self.vellum(*prefix, "--json", "quarantine",
                                     str(found[(stores["firefox"], "uid")]))
        self.assertEqual(code, 0, err)
        entry = json.loads(out)["catalogue_entry"]
        self.assertEqual(table_rows(stores["firefox"], "moz_cookies"),
                         [r for r in before["firefox"] if r[2] != "uid"])
        code, out, err = self.vellum(*prefix, "restore", str(entry))
        self.assertEqual(code, 1, err)  # a threat again
        self.assertEqual(table_rows(stores["firefox"], "moz_cookies"), before["firefox"])
        self.assertEqual(integrity(stores["firefox"]), "ok")
        # No other store changed.
        for key, path in stores.items():
            if key != "chrome":
                self.assertEqual(table_rows(path, tables[key]), before[key], key)

    @unittest.skipUnless(shutil.which("wineserver"), "wineserver is not installed")
    def test_nothing_is_done_while_the_prefixs_wine_server_runs(self):
        stores = self.plant()
        prefix = ("--wine-prefix", self.prefix)
        code, rows, errors, objects, err = self.scan(*prefix, "scan", "--cookies")
        self.assertEqual(code, 1, err)
        ids = {(o["cookie"]["store"], o["cookie"]["name"]): o["id"]
               for o in objects if o["type"] == "detection" and "cookie" in o}
        wine = dict(self.box.env, WINEPREFIX=self.prefix, WINEDEBUG="-all")

        def wineserver(*options):
            """`wineserver OPTIONS` for the prefix; its exit status (-k of
            no server is 1)."""
            return subprocess.run(["wineserver", *options], env=wine, timeout=120,
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode

        self.addCleanup(wineserver, "-k")
        self.assertEqual(wineserver("-p"), 0)  # persistent: runs until -k
        before = snapshot(stores.values())
        stop = "WINEPREFIX=%s wineserver -k" % self.prefix
        for key, name, title, profile in (
                ("firefox", "uid", "Firefox", "a1.default-release"),
                ("chrome", "id", "Google Chrome", "Default")):
            for action in ("remove", "quarantine"):
                code, out, err = self.vellum(*prefix, action, str(ids[(stores[key], name)]))
                self.assertEqual((code, out), (2, ""), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("close %s first: profile %s (a Wine server runs for the prefix %s"
                              % (title, profile, self.prefix), err)
                self.assertIn(stop, err)
        self.assertEqual(snapshot(stores.values()), before)
        code, out, err = self.vellum("--json", "quarantined")
        self.assertEqual(out, "", err)
        # Once the server has ended, the same rows go.
        self.assertEqual(wineserver("-k"), 0)
        wineserver("-w")
        code, out, err = self.vellum(*prefix, "remove", str(ids[(stores["firefox"], "uid")]))
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
