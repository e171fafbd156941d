"""vellum scan --cookies over the cookie stores that the real browsers
write, as a user sees it: Debian's Firefox ESR and Chromium, headless, each
with its own home and profile in the sandbox, visit the pages of a web server
that the test starts on the loopback address. The server sets cookies for a
tracking site (a host of the sample definitions' cookie entry and, as a
domain cookie, the site itself) and for two sites that are not tracking (one
whose name only ends like the tracker's); the browsers reach every name at
the loopback address through their own host-mapping settings. The browser
exits, its store written; the scan finds the tracking rows and none of the
others, in the store and profile that the browser's own profile list names;
an action while the browser runs is refused and leaves the store byte for
byte as it was; the rows removed or quarantined, the browser visits again
and the server sees no tracking cookie, and every other cookie still;
restored, the rows are back whole and the server sees them again (over rows
that the site set anew, only with --force). A running Firefox's new rows,
still in the store's write-ahead log, are found too."""
import glob
import http.server
import itertools
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

import vellum_e2e

TRACKER_SITE = "vellum-sample-tracker.example"  # the sample definitions' cookie entry
TRACKER = "ads." + TRACKER_SITE
LOOKALIKE = "my" + TRACKER_SITE
NEWS = "news.example"
# The hosts one visit passes through, in order, and the cookies each sets
# when the visit starts (each lasts a day: session cookies are not stored).
CHAIN = [NEWS, LOOKALIKE, TRACKER]
SETS = {
    NEWS: ["pref=1"],
    LOOKALIKE: ["look=1"],
    TRACKER: ["uid=1", "id=2; Domain=" + TRACKER_SITE],
}
EVERY_COOKIE = {NEWS: {"pref"}, LOOKALIKE: {"look"}, TRACKER: {"uid", "id"}}
TRACKING_ROWS = {(TRACKER, "uid"), ("." + TRACKER_SITE, "id")}
# The bound of every wait on a browser: generous, it is met in a second or two.
BOUND = 90


class CookieServer:
    """A web server on 127.0.0.1 (a port of its own) for the visits: a
    visit /KIND/N starts at NEWS and is sent on along CHAIN; a visit of kind
    "start" sets each host's cookies. Every request is recorded with the
    names of the cookies it carried; "idle" pages set nothing."""

    def __init__(self):
        self.requests = []  # (path, host, cookie names)
        self.changed = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                host = self.headers.get("Host", "").rsplit(":", 1)[0]
                names = {part.split("=", 1)[0].strip()
                         for part in self.headers.get("Cookie", "").split(";") if "=" in part}
                kind = self.path.strip("/").split("/")[0]
                if kind not in ("start", "check", "idle"):
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                with server.changed:
                    server.requests.append((self.path, host, names))
                    server.changed.notify_all()
                following = CHAIN.index(host) + 1 if host in CHAIN and kind != "idle" else 0
                self.send_response(302 if 0 < following < len(CHAIN) else 200)
                if kind == "start":
                    for cookie in SETS.get(host, []):
                        self.send_header("Set-Cookie", cookie + "; Max-Age=86400; Path=/")
                if 0 < following < len(CHAIN):
                    self.send_header("Location", server.url(self.path, CHAIN[following]))
                body = b"<!DOCTYPE html><html><body>page</body></html>"
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.http.daemon_threads = True
        self.port = self.http.server_address[1]
        self.thread = threading.Thread(target=self.http.serve_forever, daemon=True)
        self.thread.start()
        self.visits = 0

    def close(self):
        self.http.shutdown()
        self.http.server_close()
        self.thread.join(BOUND)

    def url(self, path, host=NEWS):
        return "http://%s:%d%s" % (host, self.port, path)

    def new_visit(self, kind):
        """The path of a visit of this kind that no other visit has."""
        self.visits += 1
        return "/%s/%d" % (kind, self.visits)

    def seen(self, path):
        """The cookie names each host of CHAIN received on the visit `path`."""
        with self.changed:
            return {host: names for (at, host, names) in self.requests if at == path}

    def wait_for(self, path, host, test):
        with self.changed:
            if not self.changed.wait_for(
                    lambda: any(at == path and h == host for (at, h, _) in self.requests),
                    BOUND):
                test.fail("the browser did not ask for %s of %s within %d s" % (path, host, BOUND))


def snapshot(paths):
    """The bytes of each file of `paths` (None for one that is not there)."""
    found = {}
    for path in paths:
        if os.path.exists(path):
            with open(path, "rb") as file:
                found[path] = file.read()
        else:
            found[path] = None
    return found


class Browser:
    """A browser of the test's home: `prepare` makes its profile, `visit`
    runs it on a page until it exits by itself, `start` leaves it running
    (the test ends it with `stop`)."""

    def __init__(self, test, server):
        self.test = test
        self.server = server
        self.home = test.box.home
        self.env = dict(test.box.env)
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DISPLAY", "WAYLAND_DISPLAY",
                     "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.scratch = tempfile.mkdtemp(prefix="browser-", dir=test.box.root)
        # What the browser keeps in temporary files stays in the sandbox too.
        self.env["TMPDIR"] = self.scratch

    def run(self, arguments):
        try:
            result = subprocess.run(arguments, env=self.env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=BOUND, start_new_session=True)
        except subprocess.TimeoutExpired as expired:
            self.test.fail("%s did not exit within %d s:\n%s" %
                           (arguments[0], BOUND, vellum_e2e.text(expired.stderr or b"")))
        self.test.assertEqual(result.returncode, 0, vellum_e2e.text(result.stderr))

    def visit(self, kind):
        """Visits the chain of hosts with a new visit of `kind`; returns the
        cookie names each host received."""
        path = self.server.new_visit(kind)
        self.run(self.visit_command(self.server.url(path)))
        seen = self.server.seen(path)
        self.test.assertEqual(sorted(seen), sorted(CHAIN), "the visit did not reach every host")
        return seen

    def start(self, kind="idle"):
        """Starts the browser on a visit of `kind` (an idle page of the
        loopback address, which sets nothing, or the chain of hosts);
        returns once it has reached the last page. The test ends it."""
        path = self.server.new_visit(kind)
        first, last = ("127.0.0.1", "127.0.0.1") if kind == "idle" else (CHAIN[0], CHAIN[-1])
        child = subprocess.Popen(self.start_command(self.server.url(path, first)),
                                 env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        self.test.addCleanup(self.end_group, child)
        self.server.wait_for(path, last, self.test)
        return child

    def stop(self, child):
        child.terminate()
        try:
            child.wait(BOUND)
        except subprocess.TimeoutExpired:
            self.test.fail("the browser did not end within %d s of SIGTERM" % BOUND)

    def rows(self, path=None):
        """rows_of the browser's store (or of the copy at `path`)."""
        return rows_of(path or self.store, self.table, self.host_column)

    @staticmethod
    def end_group(child):
        """Ends what is left of the browser's own process group."""
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait(BOUND)


class Firefox(Browser):
    binary = shutil.which("firefox-esr") or shutil.which("firefox")
    name, title, table, host_column = "firefox", "Firefox", "moz_cookies", "host"

    def prepare(self):
        # Firefox makes the profile and writes profiles.ini where it keeps
        # them; the scan has to find it there.
        self.run([self.binary, "--headless", "-CreateProfile", "vellum"])
        found = [path for root in (os.path.join(self.home, ".config", "mozilla", "firefox"),
                                   os.path.join(self.home, ".mozilla", "firefox"))
                 for path in glob.glob(os.path.join(glob.escape(root), "*.vellum"))]
        self.test.assertEqual(len(found), 1, found)
        self.profile_folder = found[0]
        self.profile = os.path.basename(self.profile_folder)
        self.store = os.path.join(self.profile_folder, "cookies.sqlite")
        prefs = {
            "network.dns.localDomains": ",".join(CHAIN),
            "network.proxy.type": 0,
            "network.trr.mode": 5,
            "dom.security.https_first": False,
            "dom.security.https_first_schemeless": False,
            "browser.shell.checkDefaultBrowser": False,
            "browser.startup.homepage_override.mstone": "ignore",
            "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False,
            "app.update.enabled": False,
            "browser.safebrowsing.update.enabled": False,
            "extensions.update.enabled": False,
            # The test's redirects are bounces: no purge of their cookies.
            "privacy.bounceTrackingProtection.mode": 0,
        }
        with open(os.path.join(self.profile_folder, "user.js"), "w") as out:
            for key, value in prefs.items():
                out.write("user_pref(%s, %s);\n" % (json.dumps(key), json.dumps(value)))

    def visit_command(self, url):
        # A screenshot is taken once the page has loaded; then Firefox quits
        # by itself, its cookie store written and the store's log checkpointed.
        return [self.binary, "--headless", "--profile", self.profile_folder,
                "--screenshot", os.path.join(self.scratch, "page.png"), url]

    def start_command(self, url):
        return [self.binary, "--headless", "--profile", self.profile_folder, url]

    def files(self):
        return [self.store, self.store + "-wal"]


class Chromium(Browser):
    binary = shutil.which("chromium")
    name, title, table, host_column = "chromium", "Chromium", "cookies", "host_key"
    # A second profile: the scan finds it only through Local State.
    profile = "Profile 1"

    def prepare(self):
        self.user_data = os.path.join(self.home, ".config", "chromium")
        self.store = None  # Chromium says where: Network/Cookies or Cookies

    def arguments(self):
        arguments = [self.binary, "--headless=new", "--user-data-dir=" + self.user_data,
                     "--profile-directory=" + self.profile,
                     "--host-resolver-rules=MAP *.example 127.0.0.1",
                     "--password-store=basic", "--no-first-run", "--no-default-browser-check",
                     "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync"]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")
        return arguments

    def visit_command(self, url):
        # The page's text is printed once it has loaded; then Chromium quits,
        # the cookie store written.
        return self.arguments() + ["--dump-dom", url]

    def start_command(self, url):
        return self.arguments() + [url]

    def visit(self, kind):
        seen = super().visit(kind)
        if self.store is None:
            folder = os.path.join(self.user_data, self.profile)
            for path in (os.path.join(folder, "Network", "Cookies"), os.path.join(folder, "Cookies")):
                if os.path.exists(path):
                    self.store = path
                    break
            self.test.assertIsNotNone(self.store, "Chromium wrote no cookie store")
        return seen

    def files(self):
        return [self.store, self.store + "-journal", self.store + "-wal"]


def rows_of(path, table, host_column):
    """The (host, name) of each row of the store's cookie table, each row
    whole (every column), and SQLite's integrity check of the store."""
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        names = [row[1] for row in db.execute("PRAGMA table_info(%s)" % table)]
        host, name = names.index(host_column), names.index("name")
        rows = db.execute("SELECT * FROM %s ORDER BY rowid" % table).fetchall()
        integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
        return [(row[host], row[name]) for row in rows], rows, integrity
    finally:
        db.close()


class BrowserCookieTest:
    """The story of one browser's cookies (a subclass names the browser)."""
    browser_class = None

    def setUp(self):
        super().setUp()
        for name in ("VELLUM_COOKIES", "VELLUM_WINE_PREFIX", "XDG_CONFIG_HOME"):
            self.box.env.pop(name, None)
        self.server = CookieServer()
        self.addCleanup(self.server.close)
        self.browser = self.browser_class(self, self.server)
        self.browser.prepare()

    def scan(self):
        """Scans the cookies; the exit code and the row detections, by row."""
        code, out, err = self.vellum("--json", "scan", "--cookies")
        objects = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([o for o in objects if o["type"] == "error"], [], err)
        found = {}
        for o in objects:
            if o["type"] == "detection" and "cookie" in o:
                cookie = o["cookie"]
                self.assertEqual((cookie["store"], cookie["browser"], cookie["profile"]),
                                 (self.browser.store, self.browser.name, self.browser.profile), o)
                found[(cookie["host"], cookie["name"])] = o["id"]
        return code, found, err

    def test_tracking_rows_are_found_left_alone_while_it_runs_and_removed(self):
        browser = self.browser
        # The first visit: every host sets its cookies, none is sent yet.
        self.assertEqual(browser.visit("start"), {host: set() for host in CHAIN})
        rows, whole, _ = browser.rows()
        self.assertEqual(sorted(rows), sorted([(NEWS, "pref"), (LOOKALIKE, "look")] +
                                              list(TRACKING_ROWS)))
        kept = [row for row, pair in zip(whole, rows) if pair not in TRACKING_ROWS]

        code, found, err = self.scan()
        self.assertEqual((code, set(found)), (1, TRACKING_ROWS), err)

        # While the browser runs: the scan still reads the store, an action
        # is refused with one line, and the store stays as it was.
        child = browser.start()
        before = snapshot(browser.files())
        code, running, err = self.scan()
        self.assertEqual((code, set(running)), (1, TRACKING_ROWS), err)
        for (row, number), action in itertools.product(sorted(running.items()),
                                                      ("remove", "quarantine")):
            code, out, err = self.vellum(action, str(number))
            self.assertEqual((code, out), (2, ""), (action, row, err))
            self.assertEqual(err.count("\n"), 1, err)
            self.assertIn("close %s first: profile %s" % (browser.title, browser.profile), err)
        self.assertEqual(snapshot(browser.files()), before)
        self.assertEqual(self.catalogue(), [])
        browser.stop(child)

        # Closed, the tracking rows go, and no other row changes.
        for row, number in sorted(running.items()):
            code, out, err = self.vellum("remove", str(number))
            self.assertEqual(code, 0, (row, err))
            self.assertEqual(out, "removed the cookie %s of %s from %s\n" %
                             (row[1], row[0], browser.store))
        self.assertEqual(browser.rows()[1:],
                         (kept, "ok"))
        code, found, err = self.scan()
        self.assertEqual((code, found), (0, {}), err)

        # The browser visits again: no tracking cookie reaches the server,
        # every other cookie does.
        self.assertEqual(browser.visit("check"),
                         {NEWS: {"pref"}, LOOKALIKE: {"look"}, TRACKER: set()})


    def test_quarantined_rows_stay_away_from_the_server_until_restored(self):
        browser = self.browser
        browser.visit("start")
        pairs, whole, _ = browser.rows()
        tracking = sorted((row for row, pair in zip(whole, pairs) if pair in TRACKING_ROWS),
                          key=repr)
        code, found, err = self.scan()
        self.assertEqual((code, set(found)), (1, TRACKING_ROWS), err)

        entries = self.quarantine(found)
        self.assertEqual(browser.visit("check"),
                         {NEWS: {"pref"}, LOOKALIKE: {"look"}, TRACKER: set()})

        # Restored, the rows are back whole, and reach the server again.
        self.restore(entries)
        self.assertEqual(self.tracking_rows(), tracking)
        self.assertEqual(browser.visit("check"), EVERY_COOKIE)

        # Quarantined again, by the scan's own action this time, the site
        # sets the cookies anew: a restore over them is refused and changes
        # nothing; forced, the quarantined rows take their place.
        pairs, whole, _ = browser.rows()
        others = [row for row, pair in zip(whole, pairs) if pair not in TRACKING_ROWS]
        code, out, err = self.vellum("--json", "scan", "--cookies", "--action", "quarantine")
        done = {(o["cookie"]["host"], o["cookie"]["name"]): o["action"]
                for o in map(json.loads, out.splitlines()) if o["type"] == "detection"}
        self.assertEqual(done, {row: "quarantined" for row in TRACKING_ROWS}, err)
        self.assertEqual(browser.rows()[1:], (others, "ok"))
        entries = [entry["id"] for entry in self.catalogue()]
        self.assertEqual(len(entries), len(TRACKING_ROWS))
        self.assertEqual(browser.visit("start"), {NEWS: {"pref"}, LOOKALIKE: {"look"},
                                                  TRACKER: set()})
        anew = self.tracking_rows()
        self.assertEqual(len(anew), len(TRACKING_ROWS))
        for entry in entries:
            code, out, err = self.vellum("restore", str(entry))
            self.assertEqual((code, out), (2, ""), err)
            self.assertIn("--force", err)
        self.assertEqual(self.tracking_rows(), anew)
        self.assertEqual(sorted(e["id"] for e in self.catalogue()), sorted(entries))
        self.restore(entries, "--force")
        self.assertEqual(self.tracking_rows(), tracking)
        self.assertEqual(browser.visit("check"), EVERY_COOKIE)

    def catalogue(self):
        code, out, err = self.vellum("--json", "quarantined")
        self.assertEqual(code, 0, err)
        return [json.loads(line) for line in out.splitlines()]

    def tracking_rows(self):
        """The store's tracking rows whole, in one order; the store checked."""
        pairs, whole, integrity = self.browser.rows()
        self.assertEqual(integrity, "ok")
        return sorted((row for row, pair in zip(whole, pairs) if pair in TRACKING_ROWS), key=repr)

    def quarantine(self, found):
        """Quarantines the row detections `found` (by row); their catalogue
        entries. The tracking rows are gone, every other row is as it was."""
        pairs, whole, _ = self.browser.rows()
        others = [row for row, pair in zip(whole, pairs) if pair not in TRACKING_ROWS]
        entries = []
        for row, number in sorted(found.items()):
            code, out, err = self.vellum("--json", "quarantine", str(number))
            self.assertEqual(code, 0, (row, err))
            entries.append(json.loads(out)["catalogue_entry"])
        self.assertEqual(self.browser.rows()[1:], (others, "ok"))
        return entries

    def restore(self, entries, *options):
        for entry in entries:
            code, out, err = self.vellum("restore", *options, str(entry))
            self.assertEqual(code, 1, err)  # still a threat by the same definitions
            self.assertIn("restored the cookie", out)
        self.assertEqual(self.catalogue(), [])


@unittest.skipUnless(Firefox.binary, "firefox-esr is not installed")
class FirefoxCookieTest(BrowserCookieTest, vellum_e2e.SandboxTest):
    browser_class = Firefox

    def test_rows_that_the_running_browser_keeps_in_its_log_are_found(self):
        # Firefox writes a new cookie into the store's write-ahead log at
        # once and into the store's main file only when it checkpoints (at
        # the latest when it quits).
        browser = self.browser
        child = browser.start("start")
        # Firefox has written the rows once a copy of the store with its log
        # shows them.
        probe = os.path.join(browser.scratch, "probe.sqlite")
        deadline = time.monotonic() + BOUND
        while True:
            try:
                for suffix in ("", "-wal"):
                    shutil.copyfile(browser.store + suffix, probe + suffix)
                db = sqlite3.connect(probe)
                try:
                    written = TRACKING_ROWS <= set(db.execute("SELECT host, name FROM moz_cookies"))
                finally:
                    db.close()
            except (FileNotFoundError, sqlite3.DatabaseError):
                written = False  # not there yet, or copied while Firefox wrote
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(probe + suffix):
                    os.unlink(probe + suffix)
            if written:
                break
            self.assertLess(time.monotonic(), deadline, "Firefox wrote no row within the bound")
            time.sleep(0.05)
        # They are not in the main file: a reader of the main file alone
        # finds none of them. The scan finds them all.
        shutil.copyfile(browser.store, probe)
        self.assertEqual([row for row in browser.rows(probe)[0] if row in TRACKING_ROWS], [])
        code, found, err = self.scan()
        self.assertEqual((code, set(found)), (1, TRACKING_ROWS), err)
        browser.stop(child)


@unittest.skipUnless(Chromium.binary, "chromium is not installed")
class ChromiumCookieTest(BrowserCookieTest, vellum_e2e.SandboxTest):
    browser_class = Chromium


if __name__ == "__main__":
    unittest.main()
