"""vellum quarantine and restore of rows of the browsers' cookie stores, as a
user sees them, over stores written here with SQLite in Firefox's and the
Chromium family's layouts: quarantine takes the tracking rows alone out of
their store and restore puts them back with every column as it was; no
other row changes and every store passes SQLite's integrity check after
each action; a restore over a row with the same key is refused unless
--force; nothing is done while the browser runs, nor into a store that is
no longer a cookie store; a quarantined file whose content looks like rows
comes back as a file; a trusted threat's rows are not acted on."""
import json
import os
import sqlite3
import unittest

import test_cookie_stores as stores
import vellum_e2e

TRACKER = stores.TRACKER
DOMAIN = "." + TRACKER + ".example"


def tables(paths):
    """Every row of every store, every column, by store, in one order (a
    row put back into a table without a key column of its own has a new
    rowid)."""
    return {path: sorted(stores.table_rows(path, "moz_cookies" if path.endswith(".sqlite")
                                           else "cookies"), key=repr)
            for path in paths}


class CookieQuarantineTest(vellum_e2e.SandboxTest):
    setUp = stores.CookieStoreScanTest.setUp
    plant = stores.CookieStoreScanTest.plant
    scan = stores.CookieStoreScanTest.scan
    row_detection = stores.CookieStoreScanTest.row_detection

    def planted(self):
        """The planted stores, with a second tracking row of the same host
        and name in store a (another path, a value of every byte) and the
        store in write-ahead-log mode; the scan's detections."""
        paths = self.plant()
        db = sqlite3.connect(paths["a"])
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, "
                   "isSecure) VALUES ('uid', ?, ?, '/x', 5, 1.5, NULL)",
                   (bytes(range(256)).decode("latin-1"), DOMAIN))
        db.commit()
        db.close()
        code, rows, errors, objects, err = self.scan()
        self.assertEqual((code, errors), (1, []), err)
        return paths, objects

    def catalogue(self):
        code, out, err = self.vellum("--json", "quarantined")
        self.assertEqual(code, 0, err)
        return [json.loads(line) for line in out.splitlines()]

    def test_quarantine_then_restore_gives_every_column_back_and_changes_no_other_row(self):
        paths, objects = self.planted()
        before = tables(paths.values())
        for key, host, name, table_host in (("a", DOMAIN, "uid", 4), ("default", DOMAIN, "id", 1)):
            path = paths[key]
            row = self.row_detection(objects, path, host, name)
            code, out, err = self.vellum("quarantine", str(row["id"]))
            self.assertEqual(code, 0, err)
            self.assertRegex(out, r"^quarantined the cookie %s of %s from %s into .+ \(catalogue "
                             r"entry \d+\)\n$" % (name, host, path))
            after = tables(paths.values())
            self.assertEqual(after[path], [r for r in before[path]
                                           if not (r[table_host] == host and r[2 if key == "a" else 3] == name)])
            self.assertLess(len(after[path]), len(before[path]))
            self.assertEqual({p: t for p, t in after.items() if p != path},
                             {p: t for p, t in before.items() if p != path})
            self.assertEqual(stores.integrity(path), "ok")
            if os.path.exists(path + "-wal"):
                self.assertEqual(os.path.getsize(path + "-wal"), 0)  # checkpointed
            entry = next(e for e in self.catalogue() if e["original_path"] == path)
            self.assertEqual(entry["cookie"], row["cookie"])
            self.assertTrue(entry["present"])
            with open(entry["quarantine_file"], "rb") as sealed:
                content = sealed.read()
            self.assertEqual(content[:8], b"\0\0\0\0ROWS")
            self.assertNotIn(TRACKER.encode(), content)

            code, out, err = self.vellum("restore", str(entry["id"]))
            self.assertEqual(code, 1, err)  # the rows are a threat again
            self.assertEqual(out, "restored the cookie %s of %s into %s (catalogue entry %d)\n"
                             "the cookie %s of %s is still a threat by the current definitions: "
                             "Vellum.Sample.Tracker\n" % (name, host, path, entry["id"], name, host))
            self.assertEqual(tables(paths.values()), before)
            self.assertEqual(stores.integrity(path), "ok")
            self.assertFalse(os.path.exists(entry["quarantine_file"]))
        self.assertEqual(self.catalogue(), [])

    def test_a_column_whose_name_holds_quotes_comes_back_too(self):
        paths, _ = self.planted()
        path = paths["a"]
        db = sqlite3.connect(path)
        db.execute('ALTER TABLE moz_cookies ADD COLUMN "odd"" name" TEXT')
        db.execute('UPDATE moz_cookies SET "odd"" name" = \'q"\' WHERE host = ?', (DOMAIN,))
        db.commit()
        db.close()
        code, rows, errors, objects, err = self.scan()
        row = self.row_detection(objects, path, DOMAIN, "uid")
        before = tables(paths.values())
        code, out, err = self.vellum("--json", "quarantine", str(row["id"]))
        self.assertEqual(code, 0, err)
        entry_id = json.loads(out)["catalogue_entry"]
        code, out, err = self.vellum("restore", str(entry_id))
        self.assertEqual(code, 1, err)
        self.assertEqual(tables(paths.values()), before)
        self.assertEqual(stores.integrity(path), "ok")

    def test_a_row_quarantined_with_another_detection_names_that_ones_catalogue_entry(self):
        paths, objects = self.planted()
        path = paths["a"]
        rows = [o for o in objects if o["type"] == "detection" and "cookie" in o
                and (o["cookie"]["store"], o["cookie"]["host"], o["cookie"]["name"]) ==
                (path, DOMAIN, "uid")]
        self.assertEqual(len(rows), 2, objects)
        code, out, err = self.vellum("--json", "quarantine", str(rows[0]["id"]))
        self.assertEqual(code, 0, err)
        first = json.loads(out)
        code, out, err = self.vellum("--json", "quarantine", str(rows[1]["id"]))
        self.assertEqual(code, 0, err)
        second = json.loads(out)
        self.assertTrue(second["outcome"]["done"], second)
        self.assertIn("with detection %d" % rows[0]["id"], second["outcome"]["message"])
        self.assertEqual(second["quarantine_file"], first["quarantine_file"])
        self.assertEqual(second["catalogue_entry"], first["catalogue_entry"])
        self.assertEqual([e["id"] for e in self.catalogue()], [first["catalogue_entry"]])

    def test_scan_action_quarantine_takes_every_tracking_row_and_restore_all_puts_them_back(self):
        paths, _ = self.planted()
        before = tables(paths.values())
        code, out, err = self.vellum("--json", "scan", "--cookies", "--action", "quarantine")
        done = [o for o in map(json.loads, out.splitlines())
                if o["type"] == "detection" and "cookie" in o]
        # Store a's two rows of one host and name are two detections, and
        # one quarantine file.
        self.assertEqual(len(done), 5, out)
        for detection in done:
            self.assertEqual(detection["action"], "quarantined", detection)
        self.assertEqual(len({d["quarantine_file"] for d in done}), 4)
        after = tables(paths.values())
        for path in paths.values():
            self.assertEqual(stores.integrity(path), "ok")
            self.assertFalse(any(TRACKER in repr(r) and "my" + TRACKER not in repr(r)
                                 for r in after[path]), path)
        self.assertEqual(len(self.catalogue()), 4)
        code, out, err = self.vellum("restore", "all")
        self.assertEqual(code, 1, err)
        self.assertIn("4 of 4 catalogue entries restored, 4 still a threat", out)
        self.assertEqual(tables(paths.values()), before)
        self.assertEqual(self.catalogue(), [])

    def test_a_restore_over_a_row_with_the_same_key_is_refused_unless_forced(self):
        paths, objects = self.planted()
        path = paths["a"]
        before = tables(paths.values())
        row = self.row_detection(objects, path, DOMAIN, "uid")
        code, out, err = self.vellum("--json", "quarantine", str(row["id"]))
        self.assertEqual(code, 0, err)
        entry_id = json.loads(out)["catalogue_entry"]
        # The site sets the cookie again.
        db = sqlite3.connect(path)
        db.execute("INSERT INTO moz_cookies (name, value, host, path, expiry) "
                   "VALUES ('uid', 'new', ?, '/', 7)", (DOMAIN,))
        db.commit()
        db.close()
        again = stores.snapshot(paths.values())
        code, out, err = self.vellum("restore", str(entry_id))
        self.assertEqual((code, out), (2, ""), err)
        self.assertIn("with the same path", err)
        self.assertIn("--force", err)
        self.assertEqual(stores.snapshot(paths.values()), again)
        self.assertEqual([e["id"] for e in self.catalogue()], [entry_id])

        code, out, err = self.vellum("restore", "--force", str(entry_id))
        self.assertEqual(code, 1, err)
        self.assertIn("restored the cookie uid of %s into %s" % (DOMAIN, path), out)
        self.assertEqual(tables(paths.values()), before)
        self.assertEqual(stores.integrity(path), "ok")
        self.assertEqual(self.catalogue(), [])

    def test_nothing_is_done_while_the_browser_runs(self):
        paths, objects = self.planted()
        firefox = self.row_detection(objects, paths["a"], DOMAIN, "uid")
        chromium = self.row_detection(objects, paths["default"], DOMAIN, "id")
        singleton = os.path.join(self.config, "chromium", "SingletonLock")
        holder = vellum_e2e.holding_parentlock(self, os.path.dirname(paths["a"]))
        os.symlink("%s-%d" % (os.uname().nodename, os.getpid()), singleton)
        before = stores.snapshot(paths.values())
        for row, line in ((firefox, "close Firefox first: profile a.default"),
                          (chromium, "close Chromium first: profile Default")):
            code, out, err = self.vellum("quarantine", str(row["id"]))
            self.assertEqual((code, out), (2, ""), err)
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertIn(line, err)
        self.assertEqual(stores.snapshot(paths.values()), before)
        self.assertEqual(self.catalogue(), [])

        # Quarantined while closed, restored while running again: refused.
        holder.stdin.close()
        holder.wait(30)
        os.unlink(singleton)
        ids = []
        for row in (firefox, chromium):
            code, out, err = self.vellum("--json", "quarantine", str(row["id"]))
            self.assertEqual(code, 0, err)
            ids.append(json.loads(out)["catalogue_entry"])
        vellum_e2e.holding_parentlock(self, os.path.dirname(paths["a"]))
        os.symlink("%s-%d" % (os.uname().nodename, os.getpid()), singleton)
        quarantined = stores.snapshot(paths.values())
        for entry_id, line in zip(ids, ("close Firefox first: profile a.default",
                                        "close Chromium first: profile Default")):
            for force in ((), ("--force",)):
                code, out, err = self.vellum("restore", *force, str(entry_id))
                self.assertEqual((code, out), (2, ""), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(line, err)
        self.assertEqual(stores.snapshot(paths.values()), quarantined)
        self.assertEqual(sorted(e["id"] for e in self.catalogue()), sorted(ids))

    def test_a_restore_into_a_store_that_is_no_cookie_store_now_changes_nothing(self):
        paths, objects = self.planted()
        path = paths["b"]
        row = self.row_detection(objects, path, "ads." + TRACKER + ".example", "seen")
        code, out, err = self.vellum("--json", "quarantine", str(row["id"]))
        self.assertEqual(code, 0, err)
        entry_id = json.loads(out)["catalogue_entry"]
        # Its quarantine file goes back into its store alone, never to a path.
        target = os.path.join(self.box.root, "rows-as-a-file")
        code, out, err = self.vellum("restore", json.loads(out)["quarantine_file"], target)
        self.assertEqual((code, out), (2, ""), err)
        self.assertIn("holds rows of the cookie store %s, not a file" % path, err)
        self.assertFalse(os.path.exists(target))
        with open(path, "rb") as good:
            store = good.read()
        damaged = bytearray(store)
        for i in range(100, len(damaged)):
            damaged[i] = (i * 7) % 256
        newer = os.path.join(self.box.root, "newer.sqlite")
        stores.firefox_store(newer, 99, [("example.org", "x")])
        with open(newer, "rb") as file:
            unknown_schema = file.read()
        elsewhere = os.path.join(self.box.root, "elsewhere.sqlite")
        stores.write(elsewhere, store)

        def link():
            os.symlink(elsewhere, path)

        def fifo():
            os.mkfifo(path)

        cases = [
            ("not SQLite", lambda: stores.write(path, b"# Netscape HTTP Cookie File\n"),
             "not a cookie store this version knows"),
            ("damaged", lambda: stores.write(path, bytes(damaged)),
             "not a cookie store this version knows"),
            ("an unknown schema", lambda: stores.write(path, unknown_schema),
             "not a cookie store this version knows"),
            ("a link", link, "is a symbolic link; the command does not act through links"),
            ("a FIFO", fifo, "not a regular file"),
            ("gone", lambda: None, "is not there any more"),
        ]
        for what, plant, words in cases:
            if os.path.lexists(path):
                os.unlink(path)
            plant()
            before = stores.snapshot([path, elsewhere])
            code, out, err = self.vellum("restore", str(entry_id))
            self.assertEqual((code, out), (2, ""), what + ": " + err)
            self.assertIn(words, err, what)
            self.assertIn("nothing restored", err, what)
            self.assertEqual(stores.snapshot([path, elsewhere]), before, what)
            self.assertEqual([e["id"] for e in self.catalogue()], [entry_id], what)
        stores.write(path, store)
        code, out, err = self.vellum("restore", str(entry_id))
        self.assertEqual(code, 1, err)
        self.assertEqual([r[2] for r in stores.table_rows(path, "moz_cookies")], ["seen"])

    def test_a_quarantined_file_whose_content_looks_like_rows_comes_back_as_a_file(self):
        paths, _ = self.planted()
        path = paths["c"]
        before = tables(paths.values())
        # The unsealed text of a quarantine of rows, naming a real store.
        content = ("VELLUM COOKIE ROWS 1\nstore\tfirefox\tfirefox\tc.new\t%s\n"
                   "row\tid\tinteger\t99\thost\ttext\tevil.example\tname\ttext\tplanted\t"
                   "path\ttext\t/\toriginAttributes\ttext\t\n" % path).encode()
        data = os.path.join(self.box.root, "defs")
        vellum_e2e.compile_digest_definitions(data, "Rows.Lookalike", "a file that looks like rows",
                                              content)
        planted = self.box.write("rows.exe", content)
        code, out, err = self.vellum("--defs", data, "--json", "scan", self.box.tree)
        self.assertEqual(code, 1, err)
        found = [json.loads(line) for line in out.splitlines()]
        detection = next(o for o in found if o["type"] == "detection")
        code, out, err = self.vellum("--defs", data, "--json", "quarantine", str(detection["id"]))
        self.assertEqual(code, 0, err)
        entry_id = json.loads(out)["catalogue_entry"]
        self.assertFalse(os.path.exists(planted))
        # Restored to its place, or as a file to the store's own path: a
        # file each time, and the store's rows unchanged.
        code, out, err = self.vellum("--defs", data, "restore", str(entry_id))
        self.assertEqual(code, 1, err)
        with open(planted, "rb") as restored:
            self.assertEqual(restored.read(), content)
        self.assertEqual(tables(paths.values()), before)
        code, out, err = self.vellum("--defs", data, "--json", "scan", self.box.tree)
        self.assertEqual(code, 1, err)
        detection = next(o for o in map(json.loads, out.splitlines()) if o["type"] == "detection")
        code, out, err = self.vellum("--defs", data, "--json", "quarantine", str(detection["id"]))
        self.assertEqual(code, 0, err)
        quarantine_file = json.loads(out)["quarantine_file"]
        target = os.path.join(self.box.root, "restored.exe")
        code, out, err = self.vellum("--defs", data, "restore", quarantine_file, target)
        self.assertEqual(code, 1, err)
        with open(target, "rb") as restored:
            self.assertEqual(restored.read(), content)
        self.assertEqual(tables(paths.values()), before)
        self.assertNotIn("evil.example", str(tables(paths.values())))

    def test_a_trusted_threat_s_rows_are_neither_found_nor_acted_on(self):
        paths, objects = self.planted()
        row = self.row_detection(objects, paths["a"], DOMAIN, "uid")
        before = stores.snapshot(paths.values())
        code, _, err = self.vellum("trust", "Vellum.Sample.Tracker")
        self.assertEqual(code, 0, err)
        for action in ("quarantine", "remove"):
            code, out, err = self.vellum(action, str(row["id"]))
            self.assertEqual((code, out), (2, ""), err)
            self.assertIn("its threat is trusted now", err)
        self.assertEqual(stores.snapshot(paths.values()), before)
        self.assertEqual(self.catalogue(), [])
        code, rows, errors, _, err = self.scan()
        self.assertEqual((code, rows), (0, []), err)
        code, _, err = self.vellum("untrust", "Vellum.Sample.Tracker")
        self.assertEqual(code, 0, err)
        code, rows, errors, objects, err = self.scan()
        self.assertEqual(code, 1, err)
        self.assertIn((paths["a"], DOMAIN, "uid", "firefox", "a.default"), rows)
        row = self.row_detection(objects, paths["a"], DOMAIN, "uid")
        code, out, err = self.vellum("quarantine", str(row["id"]))
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
