"""vellum scan --cookies over the browsers' cookie stores of the home folder,
as a user sees it: stores written here with SQLite in Firefox's layouts
(profiles.ini) and the Chromium family's (Local State), one detection per
row of the sample tracking site and its subdomains, with the store, host,
name, browser and profile; stores that cannot be read and hostile profile
paths reported with their reason; every store left byte for byte as it was,
also while another process holds it locked; remove of a row deletes that
row alone, and is refused while the browser runs. (Quarantine and restore
of rows: test_cookie_quarantine.py.)"""
import json
import os
import sqlite3
import subprocess
import sys
import unittest

import jsonschema

import vellum_e2e

SCHEMA_PATH = os.path.join(vellum_e2e.SOURCE_DIR, "docs", "vellum_output.schema.json")

TRACKER = "vellum-sample-tracker"  # the sample definitions' cookie entry
EXPIRES = 1800000000


def firefox_store(path, version, rows):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL "
               "DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, "
               "lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, "
               "isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, "
               "sameSite INTEGER DEFAULT 0, rawSameSite INTEGER DEFAULT 0, "
               "schemeMap INTEGER DEFAULT 0)")
    expiry = EXPIRES * 1000 if version >= 16 else EXPIRES
    db.executemany("INSERT INTO moz_cookies (name, value, host, path, expiry) "
                   "VALUES (?, 'v', ?, '/', ?)", [(name, host, expiry) for host, name in rows])
    db.execute("PRAGMA user_version = %d" % version)
    db.commit()
    db.close()


def chromium_store(path, version, rows):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)")
    db.execute("INSERT INTO meta VALUES ('version', ?)", (str(version),))
    db.execute("CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, "
               "top_frame_site_key TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
               "encrypted_value BLOB NOT NULL, path TEXT NOT NULL, expires_utc INTEGER NOT NULL)")
    db.executemany("INSERT INTO cookies VALUES (1, ?, '', ?, '', x'763130', '/', 0)", rows)
    db.commit()
    db.close()


def table_rows(path, table):
    """Every row of the table, every column, in the table's order."""
    db = sqlite3.connect(path)
    try:
        return db.execute("SELECT * FROM %s ORDER BY rowid" % table).fetchall()
    finally:
        db.close()


def integrity(path):
    db = sqlite3.connect(path)
    try:
        return db.execute("PRAGMA integrity_check").fetchone()[0]
    finally:
        db.close()


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(content)


def snapshot(paths):
    """The bytes of each regular file of `paths` (and whether each is a link)."""
    found = {}
    for path in paths:
        if os.path.islink(path):
            found[path] = ("link", os.readlink(path))
        elif os.path.isfile(path):
            with open(path, "rb") as file:
                found[path] = ("file", file.read())
        else:
            found[path] = ("other", os.path.exists(path))
    return found


class CookieStoreScanTest(vellum_e2e.SandboxTest):
    def setUp(self):
        vellum_e2e.SandboxTest.setUp(self)  # also the setUp of other tests' stores
        self.box.env.pop("VELLUM_COOKIES", None)
        self.box.env.pop("VELLUM_WINE_PREFIX", None)
        self.box.env.pop("XDG_CONFIG_HOME", None)
        self.firefox = os.path.join(self.box.home, ".mozilla", "firefox")
        self.config = os.path.join(self.box.home, ".config")

    def scan(self):
        """Scans the cookies with --json; every object printed validates."""
        code, out, err = self.vellum("--json", "scan", "--cookies")
        objects = [json.loads(line) for line in out.splitlines()]
        with open(SCHEMA_PATH, encoding="utf-8") as source:
            validator = jsonschema.Draft202012Validator(json.load(source))
        for value in objects:
            self.assertEqual([e.message for e in validator.iter_errors(value)], [], value)
        rows = sorted((o["cookie"]["store"], o["cookie"]["host"], o["cookie"]["name"],
                       o["cookie"]["browser"], o["cookie"]["profile"])
                      for o in objects if o["type"] == "detection" and "cookie" in o)
        errors = sorted((o.get("path"), o.get("reason")) for o in objects if o["type"] == "error")
        return code, rows, errors, objects, err

    def plant(self):
        """Two Firefox profiles (schema 12, and 16 in milliseconds, one of
        them under $XDG_CONFIG_HOME's folder), a Chromium Default profile and
        a second one that Local State lists; returns the stores' paths."""
        stores = {
            "a": os.path.join(self.firefox, "a.default", "cookies.sqlite"),
            "b": os.path.join(self.box.home, "profiles", "b", "cookies.sqlite"),
            "c": os.path.join(self.config, "mozilla", "firefox", "c.new", "cookies.sqlite"),
            "default": os.path.join(self.config, "chromium", "Default", "Network", "Cookies"),
            "work": os.path.join(self.config, "chromium", "Profile 1", "Cookies"),
        }
        write(os.path.join(self.firefox, "profiles.ini"),
              ("[Profile0]\nName=a\nIsRelative=1\nPath=a.default\n\n"
               "[Profile1]\nName=b\nIsRelative=0\nPath=%s\n" %
               os.path.dirname(stores["b"])).encode())
        write(os.path.join(self.config, "mozilla", "firefox", "profiles.ini"),
              b"[Profile0]\nPath=c.new\n")
        firefox_store(stores["a"], 12, [("." + TRACKER + ".example", "uid"),
                                        ("news.example", "session"),
                                        ("my" + TRACKER + ".example", "lookalike")])
        firefox_store(stores["b"], 16, [("ads." + TRACKER + ".example", "seen")])
        firefox_store(stores["c"], 16, [("example.org", "pref")])
        write(os.path.join(self.config, "chromium", "Local State"),
              b'{"profile":{"info_cache":{"Default":{"name":"Me"},"Profile 1":{"name":"Work"}}}}')
        chromium_store(stores["default"], 24, [("." + TRACKER + ".example", "id"),
                                               ("cdn.example", "x")])
        chromium_store(stores["work"], 21, [("www." + TRACKER + ".co.uk", "w")])
        return stores

    def test_each_tracking_row_of_each_profile_is_one_detection(self):
        stores = self.plant()
        before = snapshot(stores.values())
        code, rows, errors, objects, err = self.scan()
        self.assertEqual(code, 1, err)
        self.assertEqual(errors, [])
        self.assertEqual(rows, sorted([
            (stores["a"], "." + TRACKER + ".example", "uid", "firefox", "a.default"),
            (stores["b"], "ads." + TRACKER + ".example", "seen", "firefox", "b"),
            (stores["default"], "." + TRACKER + ".example", "id", "chromium", "Default"),
            (stores["work"], "www." + TRACKER + ".co.uk", "w", "chromium", "Profile 1"),
        ]))
        for o in objects:
            if o["type"] == "detection":
                self.assertEqual((o["kind"], o["path"]), ("cookie", o["cookie"]["store"]))
                self.assertEqual(o["threats"], ["Vellum.Sample.Tracker"])
        self.assertEqual(snapshot(stores.values()), before)
        # The list of the last scan shows the same rows; so does its text.
        code, out, err = self.vellum("--json", "list")
        self.assertEqual(code, 0, err)
        listed = sorted((o["cookie"]["store"], o["cookie"]["host"], o["cookie"]["name"])
                        for o in map(json.loads, out.splitlines()) if "cookie" in o)
        self.assertEqual(listed, sorted(row[:3] for row in rows))
        code, out, err = self.vellum("list")
        line = next(line for line in out.splitlines() if stores["b"] in line)
        self.assertIn("  host ads.%s.example cookie seen (firefox profile b)" % TRACKER, line)

    def test_stores_that_cannot_be_read_are_reported_and_left_as_they_were(self):
        good = os.path.join(self.firefox, "good", "cookies.sqlite")
        firefox_store(good, 12, [(TRACKER + ".example", "uid")])
        damaged = os.path.join(self.firefox, "damaged", "cookies.sqlite")
        with open(good, "rb") as file:
            content = bytearray(file.read())
        for i in range(100, len(content)):
            content[i] = (i * 7) % 256
        write(damaged, bytes(content))
        text = os.path.join(self.firefox, "text", "cookies.sqlite")
        write(text, b"# Netscape HTTP Cookie File\n")
        newer = os.path.join(self.firefox, "newer", "cookies.sqlite")
        firefox_store(newer, 99, [(TRACKER + ".example", "uid")])
        link = os.path.join(self.firefox, "link", "cookies.sqlite")
        os.makedirs(os.path.dirname(link))
        os.symlink(good, link)
        fifo = os.path.join(self.firefox, "fifo", "cookies.sqlite")
        os.makedirs(os.path.dirname(fifo))
        os.mkfifo(fifo)
        outside = os.path.join(self.box.root, "outside")
        firefox_store(os.path.join(outside, "cookies.sqlite"), 12, [(TRACKER + ".example", "o")])
        ini = os.path.join(self.firefox, "profiles.ini")
        names = ["good", "damaged", "text", "newer", "link", "fifo"]
        write(ini, ("".join("[Profile%d]\nPath=%s\n" % (i, n) for i, n in enumerate(names)) +
                    "[Profile10]\nPath=../../../outside\n"
                    "[Profile11]\nIsRelative=0\nPath=%s\n" % outside).encode())
        files = [good, damaged, text, newer, link, ini, os.path.join(outside, "cookies.sqlite")]
        before = snapshot(files)
        code, rows, errors, _, err = self.scan()
        self.assertEqual(code, 1, err)  # the good store's row is found
        self.assertEqual([row[:3] for row in rows], [(good, TRACKER + ".example", "uid")])
        refusal = "its profile path leaves the browser's folder or the home folder"
        self.assertEqual(errors, sorted([
            (damaged, "is damaged or not an SQLite database"),
            (text, "is not an SQLite database"),
            (newer, "has a cookie table layout this version does not know (schema 99)"),
            (link, "is a symbolic link (not followed)"),
            (fifo, "is a FIFO, not a file"),
            (ini + " (profile ../../../outside)", refusal),
            (ini + " (profile " + outside + ")", refusal),
        ]))
        self.assertEqual(snapshot(files), before)
        self.assertTrue(os.path.exists(fifo))
        # Without --json: one line per store on standard error.
        code, out, err = self.vellum("scan", "--cookies")
        self.assertIn(fifo + ": is a FIFO, not a file", err)

    def test_a_store_that_another_process_holds_locked_is_still_read(self):
        stores = self.plant()
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import sqlite3, sys\n"
             "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
             "db.execute('BEGIN EXCLUSIVE')\n"
             "print('locked', flush=True)\n"
             "sys.stdin.read()\n"
             "db.execute('COMMIT')\n", stores["a"]],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait, 30)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "locked")
            # The lock is real: another writer cannot have the store.
            other = sqlite3.connect(stores["a"], timeout=0)
            with self.assertRaises(sqlite3.OperationalError):
                other.execute("BEGIN IMMEDIATE")
            other.close()
            before = snapshot(stores.values())
            code, rows, errors, _, err = self.scan()
            self.assertEqual(code, 1, err)
            self.assertEqual(errors, [])
            self.assertIn((stores["a"], "." + TRACKER + ".example", "uid", "firefox",
                           "a.default"), rows)
            self.assertEqual(snapshot(stores.values()), before)
        finally:
            holder.stdin.close()

    def row_detection(self, objects, store, host, name):
        return next(o for o in objects if o["type"] == "detection" and "cookie" in o
                    and (o["cookie"]["store"], o["cookie"]["host"], o["cookie"]["name"]) ==
                    (store, host, name))

    def test_remove_deletes_only_the_row(self):
        stores = self.plant()
        # A second row of the same host and name (another path) goes with it.
        db = sqlite3.connect(stores["a"])
        db.execute("INSERT INTO moz_cookies (name, value, host, path, expiry) VALUES "
                   "('uid', 'w', '.%s.example', '/x', 5)" % TRACKER)
        db.commit()
        db.close()
        code, rows, errors, objects, err = self.scan()
        self.assertEqual(code, 1, err)
        row = self.row_detection(objects, stores["a"], "." + TRACKER + ".example", "uid")
        other = self.row_detection(objects, stores["default"], "." + TRACKER + ".example", "id")
        everything = table_rows(stores["a"], "moz_cookies")
        kept = [r for r in everything if not (r[4] == "." + TRACKER + ".example" and r[2] == "uid")]
        self.assertEqual(len(everything) - len(kept), 2)
        before = snapshot(stores.values())

        code, out, err = self.vellum("remove", str(row["id"]))
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "removed the cookie uid of .%s.example from %s\n" %
                         (TRACKER, stores["a"]))
        self.assertEqual(table_rows(stores["a"], "moz_cookies"), kept)
        self.assertEqual(integrity(stores["a"]), "ok")
        self.assertFalse(os.path.exists(stores["a"] + "-journal"))
        # The other stores are as they were.
        after = snapshot(stores.values())
        self.assertEqual({k: v for k, v in after.items() if k != stores["a"]},
                         {k: v for k, v in before.items() if k != stores["a"]})
        code, listed, err = self.vellum("--json", "list")
        actions = {o["id"]: o["action"] for o in map(json.loads, listed.splitlines())
                   if o["type"] == "detection"}
        self.assertEqual((actions[row["id"]], actions[other["id"]]), ("removed", None), listed)
        # A scan finds the rows left, not the one removed.
        code, rows, errors, objects, err = self.scan()
        self.assertNotIn((stores["a"], "." + TRACKER + ".example", "uid", "firefox", "a.default"),
                         rows)
        self.assertIn((stores["default"], other["cookie"]["host"], "id", "chromium", "Default"),
                      rows)

    def test_scan_action_remove_deletes_every_tracking_row_and_no_other(self):
        stores = self.plant()
        tables = {name: ("moz_cookies" if name in ("a", "b", "c") else "cookies")
                  for name in stores}
        before = {name: table_rows(path, tables[name]) for name, path in stores.items()}
        code, out, err = self.vellum("--json", "scan", "--cookies", "--action", "remove")
        done = [o for o in map(json.loads, out.splitlines())
                if o["type"] == "detection" and "cookie" in o]
        self.assertEqual(len(done), 4, out)
        for detection in done:
            self.assertEqual(detection["action"], "removed", detection)
        host_column = {"moz_cookies": 4, "cookies": 1}
        for name, path in stores.items():
            column = host_column[tables[name]]
            expected = [r for r in before[name] if TRACKER not in r[column]
                        or r[column].startswith("my")]
            self.assertEqual(table_rows(path, tables[name]), expected, name)
            self.assertEqual(integrity(path), "ok", name)
        code, rows, errors, objects, err = self.scan()
        self.assertEqual((code, rows), (0, []), err)

    def test_remove_while_the_browser_runs_is_refused_and_changes_nothing(self):
        stores = self.plant()
        code, rows, errors, objects, err = self.scan()
        self.assertEqual(code, 1, err)
        firefox_row = self.row_detection(objects, stores["a"], "." + TRACKER + ".example", "uid")
        chromium_row = self.row_detection(objects, stores["default"], "." + TRACKER + ".example",
                                          "id")
        # Firefox holds an fcntl lock on the profile's .parentlock.
        holder = vellum_e2e.holding_parentlock(self, os.path.dirname(stores["a"]))
        # Chromium's SingletonLock names a live process of this machine.
        singleton = os.path.join(self.config, "chromium", "SingletonLock")
        os.symlink("%s-%d" % (os.uname().nodename, os.getpid()), singleton)
        try:
            before = snapshot(stores.values())
            for row, line in ((firefox_row, "close Firefox first: profile a.default"),
                              (chromium_row, "close Chromium first: profile Default")):
                code, out, err = self.vellum("remove", str(row["id"]))
                self.assertEqual((code, out), (2, ""), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(line, err)
            self.assertEqual(snapshot(stores.values()), before)
        finally:
            holder.stdin.close()
        # Closed, the same rows go.
        holder.wait(30)
        os.unlink(singleton)
        for row in (firefox_row, chromium_row):
            code, out, err = self.vellum("remove", str(row["id"]))
            self.assertEqual(code, 0, err)

    def test_a_profile_with_both_cookie_files_has_each_read_as_its_own_store(self):
        # A Network/Cookies left behind beside the Cookies the browser uses
        # now: the rows of each are found, each named by its own file.
        profile = os.path.join(self.config, "chromium", "Default")
        stale = os.path.join(profile, "Network", "Cookies")
        live = os.path.join(profile, "Cookies")
        chromium_store(stale, 21, [("." + TRACKER + ".example", "old")])
        chromium_store(live, 24, [("." + TRACKER + ".example", "new"), ("cdn.example", "x")])
        code, rows, errors, objects, err = self.scan()
        self.assertEqual((code, errors), (1, []), err)
        self.assertEqual(rows, sorted([
            (stale, "." + TRACKER + ".example", "old", "chromium", "Default"),
            (live, "." + TRACKER + ".example", "new", "chromium", "Default"),
        ]))
        # The row of the file in use is removed from that file alone.
        row = self.row_detection(objects, live, "." + TRACKER + ".example", "new")
        stale_rows = table_rows(stale, "cookies")
        code, out, err = self.vellum("remove", str(row["id"]))
        self.assertEqual(code, 0, err)
        self.assertEqual([r[3] for r in table_rows(live, "cookies")], ["x"])
        self.assertEqual(table_rows(stale, "cookies"), stale_rows)

    def test_the_summary_counts_the_bytes_of_the_stores_read(self):
        stores = self.plant()
        # A store that cannot be read adds nothing.
        write(os.path.join(self.config, "chromium", "Profile 2", "Cookies"), b"not sqlite" * 100)
        write(os.path.join(self.config, "chromium", "Local State"),
              b'{"profile":{"info_cache":{"Profile 1":{},"Profile 2":{}}}}')
        expected = sum(os.path.getsize(path) for path in stores.values())
        code, rows, errors, objects, err = self.scan()
        self.assertEqual(code, 1, err)
        self.assertEqual(len(errors), 1, errors)
        summary = objects[-1]
        self.assertEqual(summary["type"], "summary")
        self.assertEqual(summary["bytes_read"], expected)
        code, out, err = self.vellum("scan", "--cookies")
        kib = expected / 1024.0
        shown = ("%.1f KB" if kib < 10 else "%.0f KB") % kib
        self.assertIn(" listed, %s read) in " % shown, err + out)

    def test_a_lock_link_left_naming_a_live_process_refuses_and_says_which_link(self):
        # A Firefox that ended without closing leaves its lock link; the
        # process it names is one that runs now (this test's own).
        stores = self.plant()
        code, rows, errors, objects, err = self.scan()
        self.assertEqual(code, 1, err)
        row = self.row_detection(objects, stores["a"], "." + TRACKER + ".example", "uid")
        lock = os.path.join(os.path.dirname(stores["a"]), "lock")
        os.symlink("127.0.1.1:+%d" % os.getpid(), lock)
        before = snapshot(stores.values())
        code, out, err = self.vellum("remove", str(row["id"]))
        self.assertEqual((code, out), (2, ""), err)
        self.assertEqual(err.splitlines(), [
            "vellum: close Firefox first: profile a.default (if Firefox is not running, %s was "
            "left by one that ended without closing and names a process that runs now: delete "
            "that link)" % lock], err)
        self.assertEqual(snapshot(stores.values()), before)
        # A link naming a process that has ended is no mark.
        os.unlink(lock)
        ended = subprocess.Popen([sys.executable, "-c", "pass"])
        ended.wait(30)
        os.symlink("127.0.1.1:+%d" % ended.pid, lock)
        code, out, err = self.vellum("remove", str(row["id"]))
        self.assertEqual(code, 0, err)

    def test_a_home_without_browsers_or_cookie_folders_says_so(self):
        code, rows, errors, _, err = self.scan()
        self.assertEqual((code, rows), (2, []), err)
        self.assertIn("no cookie folder", err)
        # A browser's profile list is enough for a cookie scan to read.
        write(os.path.join(self.firefox, "profiles.ini"), b"[Profile0]\nPath=none\n")
        code, rows, errors, _, err = self.scan()
        self.assertEqual((code, rows, errors), (0, [], []), err)


if __name__ == "__main__":
    unittest.main()
