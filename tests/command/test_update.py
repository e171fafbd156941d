"""vellum update and vellum keys: releases published with vellum-defs publish,
served by a web server of the test's own on 127.0.0.1, applied in turn (the
full file, then a delta), an unchanged mirror asked once, and each way a
download is refused keeping the installed definitions as they were."""
import functools
import hashlib
import http.server
import os
import re
import shutil
import subprocess
import threading
import unittest

import vellum_e2e

SAMPLE_VERSION = "2026.01.0001"


class RepositoryHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the repository folder; counts the requests, and answers the
    paths of `overrides` its own way: (status, headers, body) or "endless"."""

    def __init__(self, *args, server_state=None, **kwargs):
        self.state = server_state
        super().__init__(*args, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.state["lock"]:
            self.state["requests"].append((self.path, self.headers.get("If-None-Match")))
        override = self.state["overrides"].get(self.path)
        if override is None and self.path.endswith("/index.txt"):
            return self.send_index()
        if override is None:
            return super().do_GET()
        if override == "silent":
            # Says nothing until the test ends (the server shuts down).
            self.state["stop"].wait(120)
            return
        if isinstance(override, tuple) and override[0] == "trickle":
            # A 200 and then a few bytes each second until the test ends:
            # never silent, and in a test's time far less than the length.
            self.send_response(200)
            self.end_headers()
            try:
                while not self.state["stop"].wait(1 / override[1]):
                    self.wfile.write(b"\0")
                    self.wfile.flush()
            except OSError:
                pass
            return
        if override == "endless":
            self.send_response(200)
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"\0" * 65536)
            except OSError:
                return
        self.send_answer(*override)

    def send_index(self):
        """The index with an ETag of its digest, and a 304 when it matches."""
        try:
            with open(os.path.join(self.directory, self.path.lstrip("/")), "rb") as index:
                body = index.read()
        except OSError:
            return self.send_answer(404, {}, b"no index")
        etag = '"%s"' % hashlib.sha256(body).hexdigest()
        if self.headers.get("If-None-Match") == etag:
            return self.send_answer(304, {"ETag": etag}, b"")
        self.send_answer(200, {"ETag": etag, "Content-Length": str(len(body))}, body)

    def send_answer(self, status, headers, body):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)


class Repository:
    """A release repository in `root`/repo, its publisher's key, and a
    server for it."""

    def __init__(self, test, root):
        self.test = test
        self.folder = os.path.join(root, "repo")
        self.work = root
        self.public_key = os.path.join(root, "publisher.pub")
        self.secret_key = os.path.join(root, "publisher.key")
        subprocess.run(["minisign", "-G", "-W", "-p", self.public_key, "-s", self.secret_key],
                       check=True, capture_output=True, timeout=60)
        self.state = {"lock": threading.Lock(), "requests": [], "overrides": {},
                      "stop": threading.Event()}
        os.makedirs(self.folder)
        handler = functools.partial(RepositoryHandler, directory=self.folder,
                                    server_state=self.state)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        thread.start()
        test.addCleanup(thread.join, 30)
        test.addCleanup(self.server.server_close)
        test.addCleanup(self.server.shutdown)
        test.addCleanup(self.state["stop"].set)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def publish(self, version, *options, extension="upd", folder=None, more=""):
        """Publishes the sample definitions as release `version`, with an
        extension of its own and the source text `more` added."""
        source = os.path.join(self.work, "r%s.defs" % version)
        with open(os.path.join(vellum_e2e.SOURCE_DIR, "data", "sample.defs")) as sample:
            text = re.sub(r"(?m)^version = .*$", "version = " + version, sample.read())
        with open(source, "w") as out:
            out.write(text + "[Extensions]\n%s%s\n[End]\n" % (extension, version[-1]) + more)
        compiled = source[:-5] + ".dat"
        subprocess.run([vellum_e2e.DEFS_TOOL, "compile", source, "-o", compiled],
                       check=True, capture_output=True, timeout=60)
        result = subprocess.run([vellum_e2e.DEFS_TOOL, "publish", folder or self.folder, compiled,
                                 "--key", self.secret_key, *options],
                                capture_output=True, timeout=60)
        self.test.assertIn(result.returncode, (0, 1), result.stderr)

    def sign_again(self, change):
        """Rewrites the index with `change` (text to text) and signs it with
        minisign itself."""
        with open(self.path("index.txt")) as index:
            text = change(index.read())
        with open(self.path("index.txt"), "w") as index:
            index.write(text)
        subprocess.run(["minisign", "-S", "-s", self.secret_key, "-m", self.path("index.txt"),
                        "-x", self.path("index.txt.minisig")],
                       check=True, capture_output=True, timeout=60)

    def path(self, name):
        return os.path.join(self.folder, name)

    def copy_as_mirror(self, name):
        """Copies the repository's files into the folder `name` of it: a
        second mirror at self.url + name + "/"."""
        os.makedirs(self.path(name))
        for entry in os.listdir(self.folder):
            if os.path.isfile(self.path(entry)):
                shutil.copy(self.path(entry), self.path(os.path.join(name, entry)))
        return self.url + name + "/"

    def requests(self):
        with self.state["lock"]:
            return list(self.state["requests"])


def change_byte(path, offset=100):
    with open(path, "r+b") as changed:
        changed.seek(offset)
        byte = changed.read(1)
        changed.seek(offset)
        changed.write(bytes([byte[0] ^ 1]))


class UpdateTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        self.repo = Repository(self, self.box.root)

    def installed(self):
        """The loaded definitions version and the bytes of Vod.DAT."""
        code, out, err = self.vellum("defs")
        self.assertEqual(code, 0, err)
        version = re.search(r"(?m)^definitions version:\s+(\S+)$", out).group(1)
        with open(os.path.join(self.box.data, "Vod.DAT"), "rb") as definitions:
            return version, definitions.read()

    def trust_publisher(self):
        self.installed()  # the data folder, with the sample definitions
        code, out, err = self.vellum("keys", "add", self.repo.public_key)
        self.assertEqual(code, 0, err)

    def test_releases_apply_in_turn_and_an_unchanged_mirror_costs_one_request(self):
        self.trust_publisher()
        self.repo.publish("2026.01.0002")
        code, out, err = self.vellum("update", "--from", self.repo.url)
        self.assertEqual(code, 0, err)
        self.assertIn("from %s to 2026.01.0002: Vod-2026.01.0002.DAT" % SAMPLE_VERSION, out)
        self.assertEqual(self.installed()[0], "2026.01.0002")

        self.repo.publish("2026.01.0003")
        code, out, err = self.vellum("update")  # the mirror is remembered
        self.assertEqual(code, 0, err)
        self.assertIn("from 2026.01.0002 to 2026.01.0003: "
                      "Vod-2026.01.0002-to-2026.01.0003.delta", out)
        self.assertEqual(self.installed()[0], "2026.01.0003")
        # The applied delta is gone from the data folder.
        self.assertNotIn("2026.01.0003", os.listdir(self.box.data))

        before = len(self.repo.requests())
        code, out, err = self.vellum("update")
        self.assertEqual(code, 0, err)
        self.assertIn("the definitions are current: 2026.01.0003", out)
        asked = self.repo.requests()[before:]
        self.assertEqual(len(asked), 1, asked)
        self.assertEqual(asked[0][0], "/index.txt")
        self.assertIsNotNone(asked[0][1], "the request was not conditional")

    def test_check_says_what_would_be_fetched_and_changes_nothing(self):
        self.trust_publisher()
        self.repo.publish("2026.01.0002")
        files_before = sorted(os.listdir(self.box.data))
        before = self.installed()
        code, out, err = self.vellum("update", "--check", "--from", self.repo.url)
        self.assertEqual(code, 0, err)
        self.assertIn("would fetch Vod-2026.01.0002.DAT", out)
        self.assertEqual(self.installed(), before)
        self.assertEqual(sorted(os.listdir(self.box.data)), files_before)
        self.assertNotIn("/Vod-2026.01.0002.DAT", [path for path, _ in self.repo.requests()])

    def test_a_missing_mirror_is_passed_over_for_the_next(self):
        self.trust_publisher()
        self.repo.publish("2026.01.0002")
        before = self.installed()
        code, out, err = self.vellum("update", "--from", self.repo.url + "missing/")
        self.assertEqual(code, 2)
        self.assertIn("HTTP status 404", err)
        self.assertEqual(len(err.strip().splitlines()), 1, err)
        self.assertEqual(self.installed(), before)
        code, out, err = self.vellum("update", "--from", self.repo.url)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.installed()[0], "2026.01.0002")
        paths = [path for path, _ in self.repo.requests()]
        self.assertIn("/missing/index.txt", paths[paths.index("/missing/index.txt"):])

    def test_refusals_keep_the_installed_definitions(self):
        def changed_file(repo):
            change_byte(repo.path("Vod-2026.01.0002.DAT"))

        def changed_index(repo):
            with open(repo.path("index.txt"), "r+b") as index:
                text = index.read().replace(b"version 2026.01.0002", b"version 2026.01.0009")
                index.seek(0)
                index.write(text)

        def expired(repo):
            # An index that expired in 2020, signed again by the publisher.
            repo.sign_again(lambda text: re.sub(
                r"(?m)^expires .*$", "expires 2020-01-31T00:00:00Z",
                re.sub(r"(?m)^published .*$", "published 2020-01-01T00:00:00Z", text)))

        def another_release(repo):
            # The full file of release 0003 under release 0002's name, its
            # length and digest in an index the publisher signed.
            repo.publish("2026.01.0003", folder=os.path.join(repo.work, "other"))
            with open(os.path.join(repo.work, "other", "Vod-2026.01.0003.DAT"), "rb") as other:
                body = other.read()
            with open(repo.path("Vod-2026.01.0002.DAT"), "wb") as full:
                full.write(body)
            repo.sign_again(lambda text: re.sub(
                r"(?m)^(full \S+ \S+) \d+ [0-9a-f]+$",
                lambda line: "%s %d %s" % (line.group(1), len(body),
                                           hashlib.sha256(body).hexdigest()), text))

        def too_long(repo):
            with open(repo.path("Vod-2026.01.0002.DAT"), "rb") as full:
                body = full.read() + b"more"
            repo.state["overrides"]["/Vod-2026.01.0002.DAT"] = (200, {}, body)

        def endless(repo):
            repo.state["overrides"]["/Vod-2026.01.0002.DAT"] = "endless"

        def forbidden(repo):
            repo.state["overrides"]["/index.txt"] = (403, {}, b"no")

        def busy(repo):
            repo.state["overrides"]["/index.txt"] = (429, {"Retry-After": "120"}, b"later")

        # (what, publish options, version, trust the key, the change, the reason)
        cases = [
            ("a changed byte in the file", [], "2026.01.0002", True, changed_file, "SHA-256"),
            ("a changed byte in the index", [], "2026.01.0002", True, changed_index, "signature"),
            ("an unknown key", [], "2026.01.0002", False, None, "does not trust"),
            ("an older release", [], "2026.01.0000", True, None, "older than the installed"),
            ("an expired index", [], "2026.01.0002", True, expired, "expired at 2020-01-31"),
            ("the full file of another release", [], "2026.01.0002", True, another_release,
             "load as version 2026.01.0003 (files of another release)"),
            ("more than the index's length", [], "2026.01.0002", True, too_long,
             "more than"),
            ("a server that never stops", [], "2026.01.0002", True, endless, "more than"),
            ("a 403", [], "2026.01.0002", True, forbidden, "HTTP status 403"),
            ("a 429", [], "2026.01.0002", True, busy, "asked again after 120 seconds"),
        ]
        for what, options, version, trusted, change, reason in cases:
            with self.subTest(what):
                box = vellum_e2e.Sandbox()
                self.addCleanup(box.remove)
                self.box = box
                repo = Repository(self, box.root)
                self.repo = repo
                if trusted:
                    self.trust_publisher()
                else:
                    self.installed()
                repo.publish(version, *options)
                if change is not None:
                    change(repo)
                before = self.installed()
                files_before = sorted(os.listdir(box.data))
                code, out, err = self.vellum("update", "--from", repo.url)
                self.assertEqual(code, 2, out + err)
                self.assertIn(reason, err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertIn("the definitions stay at " + SAMPLE_VERSION, err)
                self.assertEqual(self.installed(), before)
                self.assertEqual([name for name in sorted(os.listdir(box.data))
                                  if name not in ("mirrors", "update.state")],
                                 files_before)

    def test_a_silent_mirror_times_out_and_the_next_is_asked(self):
        self.trust_publisher()
        self.repo.publish("2026.01.0002")
        self.repo.state["overrides"]["/silent/index.txt"] = "silent"
        code, out, err = self.vellum("update", "--timeout", "1", "--from", self.repo.url + "silent/")
        self.assertEqual(code, 2)
        self.assertIn("silent/index.txt", err)
        self.assertEqual(self.installed()[0], SAMPLE_VERSION)
        code, out, err = self.vellum("update", "--timeout", "1", "--from", self.repo.url)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.installed()[0], "2026.01.0002")

    def test_a_failing_server_is_passed_over_for_the_next_mirror(self):
        # (what, the failing mirror's folder, its answer to one path, the reason)
        cases = [
            ("a 500", "broken", "index.txt", (500, {}, b"internal error"), "HTTP status 500"),
            ("a 503 with Retry-After", "busy", "index.txt",
             (503, {"Retry-After": "120"}, b"later"),
             "HTTP status 503 (asked again after 120 seconds)"),
            ("a server that sends a byte a second", "trickle", "Vod-2026.01.0002.DAT",
             ("trickle", 1), "Operation too slow"),
            ("a server that sends 20 bytes a second", "trickle", "Vod-2026.01.0002.DAT",
             ("trickle", 20), "Operation too slow"),
        ]
        for what, folder, name, answer, reason in cases:
            with self.subTest(what):
                box = vellum_e2e.Sandbox()
                self.addCleanup(box.remove)
                self.box = box
                repo = Repository(self, box.root)
                self.repo = repo
                self.trust_publisher()
                repo.publish("2026.01.0002")
                failing = repo.copy_as_mirror(folder)
                repo.state["overrides"]["/%s/%s" % (folder, name)] = answer
                before = self.installed()
                code, out, err = self.vellum("update", "--timeout", "2", "--from", failing,
                                             timeout=100)
                self.assertEqual(code, 2, out + err)
                self.assertIn(failing + name + ": " + reason, err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertEqual(self.installed(), before)
                # With the good mirror after it, the update comes from that one
                # (the failing one, known already, is not added twice).
                code, out, err = self.vellum("update", "--timeout", "2", "--from", failing,
                                             "--from", repo.url, timeout=100)
                self.assertEqual(code, 0, err)
                self.assertIn("to 2026.01.0002: Vod-2026.01.0002.DAT", out)
                self.assertIn("from " + repo.url + "\n", out)
                self.assertEqual(self.installed()[0], "2026.01.0002")
                with open(os.path.join(box.data, "mirrors")) as mirrors:
                    self.assertEqual(mirrors.read(), failing + "\n" + repo.url + "\n")

    def test_a_delta_of_another_chain_is_refused_and_taken_away(self):
        self.trust_publisher()
        self.repo.publish("2026.01.0002")
        code, out, err = self.vellum("update", "--from", self.repo.url)
        self.assertEqual(code, 0, err)
        self.repo.publish("2026.01.0003")
        # Another chain's delta (0001 to 0002) in the place of 0002 to 0003,
        # its length and digest in an index the publisher signed.
        other = os.path.join(self.box.root, "other")
        self.repo.publish("2026.01.0001", folder=other, extension="other")
        self.repo.publish("2026.01.0002", folder=other, extension="other")
        with open(os.path.join(other, "Vod-2026.01.0001-to-2026.01.0002.delta"), "rb") as delta:
            body = delta.read()
        name = "Vod-2026.01.0002-to-2026.01.0003.delta"
        with open(self.repo.path(name), "wb") as delta:
            delta.write(body)
        self.repo.sign_again(lambda text: re.sub(
            r"(?m)^(delta \S+ \S+ %s) \d+ [0-9a-f]+$" % re.escape(name),
            lambda line: "%s %d %s" % (line.group(1), len(body), hashlib.sha256(body).hexdigest()),
            text))
        before = self.installed()
        code, out, err = self.vellum("update")
        self.assertEqual(code, 2, out)
        self.assertIn("load as version 2026.01.0002 (files of another release)", err)
        self.assertEqual(self.installed(), before)
        self.assertNotIn("2026.01.0003", os.listdir(self.box.data))

    def test_an_update_killed_while_it_downloads_leaves_the_old_definitions(self):
        self.trust_publisher()
        self.repo.publish("2026.01.0002")
        code, out, err = self.vellum("update", "--from", self.repo.url)
        self.assertEqual(code, 0, err)
        self.repo.publish("2026.01.0003")
        delta = "/Vod-2026.01.0002-to-2026.01.0003.delta"
        self.repo.state["overrides"][delta] = "silent"
        before = self.installed()
        update = subprocess.Popen([vellum_e2e.COMMAND, "update"], env=self.box.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(update.wait, 60)
        self.addCleanup(update.kill)
        for _ in range(6000):  # the download has started: up to a minute
            if delta in [path for path, _ in self.repo.requests()] or update.poll() is not None:
                break
            threading.Event().wait(0.01)
        self.assertIsNone(update.poll(), "the update ended before its download")
        update.kill()
        update.wait(60)
        self.assertEqual(self.installed(), before)
        del self.repo.state["overrides"][delta]
        code, out, err = self.vellum("update")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.installed()[0], "2026.01.0003")

    def test_a_429_is_honoured_before_that_mirror_is_asked_again(self):
        self.trust_publisher()
        self.repo.publish("2026.01.0002")
        self.repo.state["overrides"]["/index.txt"] = (429, {"Retry-After": "3600"}, b"later")
        code, out, err = self.vellum("update", "--from", self.repo.url)
        self.assertEqual(code, 2)
        before = len(self.repo.requests())
        code, out, err = self.vellum("update")
        self.assertEqual(code, 2)
        self.assertIn("asked to wait until", err)
        self.assertEqual(len(self.repo.requests()), before)

    def test_a_missed_key_change_is_followed_and_the_revoked_key_refused(self):
        self.trust_publisher()
        self.repo.publish("2026.01.0002")
        code, out, err = self.vellum("update", "--from", self.repo.url)
        self.assertEqual(code, 0, err)
        old_key, old_secret = self.repo.public_key, self.repo.secret_key
        new_key = os.path.join(self.box.root, "new.pub")
        new_secret = os.path.join(self.box.root, "new.key")
        subprocess.run(["minisign", "-G", "-W", "-p", new_key, "-s", new_secret],
                       check=True, capture_output=True, timeout=60)
        with open(old_key) as key:
            old_id = key.readline().split()[-1]
        with open(new_key) as key:
            new_id = key.readline().split()[-1]
        # 0003 announces the new key and revokes the old; 0004 is signed by
        # the new key. The machine saw neither.
        self.repo.publish("2026.01.0003", "--new-key", new_key, "--revoke", old_id)
        self.repo.secret_key = new_secret
        self.repo.publish("2026.01.0004")
        code, out, err = self.vellum("update")
        self.assertEqual(code, 0, err)
        self.assertIn("from 2026.01.0002 to 2026.01.0004", out)
        self.assertEqual(self.installed()[0], "2026.01.0004")
        code, out, err = self.vellum("keys")
        self.assertIn(new_id.lstrip("0"), [line.split()[0].lstrip("0") for line in out.splitlines()])

        # The old key is revoked: an index it signs is refused from now on.
        self.repo.publish("2026.01.0005")
        self.repo.secret_key = old_secret
        self.repo.sign_again(lambda text: text)
        before = self.installed()
        code, out, err = self.vellum("update")
        self.assertEqual(code, 2, out)
        self.assertIn("revoked", err)
        self.assertEqual(self.installed(), before)
        code, out, err = self.vellum("keys")
        listed = {line.split()[0].lstrip("0"): line for line in out.splitlines()}
        self.assertTrue(listed[old_id.lstrip("0")].endswith("  revoked"), out)
        self.assertFalse(listed[new_id.lstrip("0")].endswith("  revoked"), out)

    def test_keys_lists_the_added_key_and_refuses_a_file_that_is_no_key(self):
        self.installed()
        code, out, err = self.vellum("keys")
        self.assertEqual((code, out.strip()), (0, "no trusted keys (vellum keys add FILE adds one)"))
        code, out, err = self.vellum("keys", "add", self.repo.secret_key)
        self.assertEqual(code, 2)
        self.assertIn("is not a minisign public key file", err)
        code, out, err = self.vellum("keys", "add", self.repo.public_key)
        self.assertEqual(code, 0, err)
        with open(self.repo.public_key) as key:
            comment_id = key.readline().split()[-1]
        code, out, err = self.vellum("keys")
        self.assertEqual(code, 0, err)
        [line] = out.splitlines()
        self.assertEqual(line.split()[0].lstrip("0"), comment_id.lstrip("0"))
        self.assertIn("minisign public key", line)

    def test_keys_names_a_packaged_key_by_its_plain_path(self):
        # An install tree of its own: the command in bin/, the sample
        # definitions and a packaged key in share/vellum/.
        prefix = os.path.realpath(os.path.join(self.box.root, "prefix"))
        installed = os.path.dirname(os.path.dirname(os.path.realpath(vellum_e2e.COMMAND)))
        shutil.copytree(os.path.join(installed, "lib"), os.path.join(prefix, "lib"), symlinks=True)
        os.makedirs(os.path.join(prefix, "bin"))
        command = shutil.copy2(vellum_e2e.COMMAND, os.path.join(prefix, "bin"))
        packaged = os.path.join(prefix, "share", "vellum")
        os.makedirs(os.path.join(packaged, "keys"))
        shutil.copy2(vellum_e2e.SAMPLE_DEFINITIONS, packaged)
        shutil.copy2(self.repo.public_key, os.path.join(packaged, "keys", "publisher.pub"))
        result = self.box.run("keys", command=command)
        self.assertEqual(result.returncode, 0, vellum_e2e.text(result.stderr))
        [line] = vellum_e2e.text(result.stdout).splitlines()
        self.assertTrue(line.endswith("(%s/keys/publisher.pub)" % packaged), line)

if __name__ == "__main__":
    unittest.main()
