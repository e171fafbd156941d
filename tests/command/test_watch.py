"""vellum watch as root, on filesystems the test mounts for itself (a tmpfs
and a loop-mounted ext4 image): a detected program cannot be executed and
its denial is reported, a clean one runs, a written detection is reported,
a kill -9 of the watcher leaves no process blocked, and the watcher's own
scans of 10,000 written files do not hang it. Skipped when not root."""
import errno
import hashlib
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import jsonschema

import vellum_e2e as e2e
from test_update import Repository

ROOT = os.geteuid() == 0


def _mount_tmpfs(folder):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=96m", "tmpfs", folder], check=True)


def _mount_ext4(folder):
    image = folder + ".img"
    with open(image, "wb") as out:
        out.truncate(96 << 20)
    subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True)
    subprocess.run(["mount", "-o", "loop", image, folder], check=True)


def _wait_for(condition, what, seconds=60):
    """Waits until condition() is true, at most `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class Watcher:
    """A running vellum watch; its standard output is read as it comes."""

    def __init__(self, box, data, *arguments, env=None):
        self.journal = os.path.join(box.root, "journal.jsonl")
        env = dict(box.env, VELLUM_JOURNAL_RECORD=self.journal, **(env or {}))
        self.process = subprocess.Popen(
            [e2e.COMMAND, "--defs", data, "watch", "--journal", *arguments],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        self.err = b""
        self.wait_for_err(b"watching ")

    def _read(self, seconds):
        streams = [s for s in (self.process.stdout, self.process.stderr) if not s.closed]
        ready, _, _ = select.select(streams, [], [], seconds)
        for stream in ready:
            chunk = os.read(stream.fileno(), 65536)
            if stream is self.process.stdout:
                self.out += chunk
            else:
                self.err += chunk
        return bool(ready)

    def _wait(self, attribute, needle, seconds):
        end = time.monotonic() + seconds
        while needle not in getattr(self, attribute):
            left = end - time.monotonic()
            if left <= 0 or (self.process.poll() is not None and not self._read(0)):
                raise AssertionError("no %r in the watcher's output:\n%s\n%s" % (
                    needle, e2e.text(self.out), e2e.text(self.err)))
            self._read(min(left, 0.5))

    def wait_for_out(self, needle, seconds=60):
        self._wait("out", needle, seconds)

    def wait_for_err(self, needle, seconds=60):
        self._wait("err", needle, seconds)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        out, err = self.process.communicate(timeout=60)
        self.out += out
        self.err += err
        return self.process.returncode

    def journal_entries(self):
        if not os.path.exists(self.journal):
            return []
        with open(self.journal) as entries:
            return [dict(json.loads(line)) for line in entries if line.strip()]


@unittest.skipUnless(ROOT, "vellum watch needs root (a fanotify content group)")
class WatchOnTmpfs(e2e.SandboxTest):
    mount = staticmethod(_mount_tmpfs)

    def setUp(self):
        super().setUp()
        self.watched = os.path.join(self.box.root, "watched")
        os.makedirs(self.watched)
        self.mount(self.watched)
        self.addCleanup(self._unmount)
        self.program = e2e.own_program_bytes()
        self.data = os.path.join(self.box.root, "data")
        e2e.compile_sleeper_definitions(self.data, self.program)
        self.watchers = []

    def _unmount(self):
        for watcher in self.watchers:
            if watcher.process.poll() is None:
                watcher.process.kill()
                watcher.process.wait(timeout=60)
        subprocess.run(["umount", "-l", self.watched], check=False)
        if os.path.exists(self.watched + ".img"):
            os.remove(self.watched + ".img")

    def start(self, *arguments, env=None):
        # A verdict is waited for however loaded the machine (a judgement
        # outrun by the default 200 ms would let the program run).
        if "--deadline" not in arguments:
            arguments = ("--deadline", "60000", *arguments)
        watcher = Watcher(self.box, self.data, *arguments, self.watched, env=env)
        self.watchers.append(watcher)
        return watcher

    def plant(self, name, content):
        path = os.path.join(self.watched, name)
        with open(path, "wb") as out:
            out.write(content)
        os.chmod(path, 0o755)
        return path

    def test_a_detected_program_cannot_run_and_a_clean_one_runs(self):
        detected = self.plant("helper", self.program)
        clean = self.plant("true", open("/bin/true", "rb").read())
        watcher = self.start()
        with self.assertRaises(PermissionError) as refused:
            subprocess.run([detected, "0"], timeout=60)
        self.assertEqual(refused.exception.errno, errno.EPERM)
        for attempt in range(2):  # judged, then from the ignore mark
            self.assertEqual(subprocess.run([clean], timeout=60).returncode, 0, attempt)
        watcher.wait_for_out(b"denied " + detected.encode() + b": file-digest")
        self.assertEqual(watcher.stop(), 0)
        denials = [e for e in watcher.journal_entries() if e.get("VELLUM_ACTION") == "denied"]
        self.assertEqual(len(denials), 1, watcher.journal_entries())
        self.assertEqual(denials[0]["VELLUM_PATH"], detected)
        self.assertEqual(denials[0]["VELLUM_KIND"], "file-digest")
        self.assertEqual(denials[0]["VELLUM_DEFINITIONS_VERSION"], "2026.01.0001")
        self.assertNotIn(b"true", watcher.out, "a clean program is not reported")
        self.assertIn(b"stopped: 2 exec events", watcher.err,
                      "the clean program's second run raised no event (its ignore mark)")

    def test_mount_marks_deny_as_well(self):
        detected = self.plant("helper", self.program)
        watcher = self.start("--mount")
        self.assertIn(b"watching 1 mount(s)", watcher.err)
        with self.assertRaises(PermissionError):
            subprocess.run([detected, "0"], timeout=60)
        watcher.wait_for_out(b"denied " + detected.encode())
        self.assertEqual(watcher.stop(), 0)

    def test_a_clean_program_rewritten_as_a_detected_one_is_denied(self):
        program = self.plant("tool", open("/bin/true", "rb").read())
        watcher = self.start()
        self.assertEqual(subprocess.run([program], timeout=60).returncode, 0)
        self.assertEqual(subprocess.run([program], timeout=60).returncode, 0)
        # The same file (same inode) written over: its ignore mark and its
        # cached verdict go with the change.
        with open(program, "r+b") as out:
            out.write(self.program)
        with self.assertRaises(PermissionError):
            subprocess.run([program, "0"], timeout=60)
        watcher.wait_for_out(b"denied " + program.encode())
        self.assertEqual(watcher.stop(), 0)

    def test_a_written_detection_is_reported_as_the_scan_reports_it(self):
        watcher = self.start("--json")
        path = self.plant("setup.exe", self.program)
        watcher.wait_for_out(b"\n")
        with self.assertRaises(PermissionError):
            subprocess.run([path], timeout=60)
        watcher.wait_for_out(b'"denied"')
        self.assertEqual(watcher.stop(), 0)
        records = [json.loads(line) for line in watcher.out.splitlines()]
        self.assertEqual([(r["type"], r["path"]) for r in records],
                         [("detection", path), ("denied", path)])
        self.assertEqual(records[0]["threats"], ["Sleeper"])
        self.assertEqual(records[1]["digest"], hashlib.md5(self.program).hexdigest().upper())
        with open(os.path.join(e2e.SOURCE_DIR, "docs", "vellum_output.schema.json")) as source:
            validator = jsonschema.Draft202012Validator(json.load(source))
        for record in records:
            self.assertEqual([e.message for e in validator.iter_errors(record)], [], record)
        journal = watcher.journal_entries()
        self.assertEqual([e["VELLUM_PATH"] for e in journal], [path, path])
        self.assertEqual(journal[0]["VELLUM_THREATS"], "Sleeper")
        self.assertEqual(journal[1]["VELLUM_ACTION"], "denied")

    def test_exclusions_by_folder_and_by_user_are_never_judged(self):
        os.chmod(self.box.root, 0o755)
        excluded = os.path.join(self.watched, "build", "cache")
        os.makedirs(excluded)
        in_excluded = os.path.join(excluded, "helper")
        shutil.copy(self.plant("helper", self.program), in_excluded)
        elsewhere = os.path.join(self.watched, "helper")
        self.start("--exclude-dir", "cache", "--exclude-user", "nobody")
        self.assertEqual(subprocess.run([in_excluded, "0"], timeout=60).returncode, 0)
        drop = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        self.assertEqual(subprocess.run([*drop, elsewhere, "0"], timeout=60).returncode, 0)
        with self.assertRaises(PermissionError):
            subprocess.run([elsewhere, "0"], timeout=60)

    def test_a_written_detection_is_quarantined_with_the_scans_action(self):
        watcher = self.start("--action", "quarantine")
        path = self.plant("setup.exe", self.program)
        watcher.wait_for_out(b"-> quarantined to ")
        self.assertFalse(os.path.exists(path))
        line = e2e.text(watcher.out).splitlines()[0]
        self.assertTrue(line.startswith("#1 file-digest %s [Sleeper]" % path), line)
        self.assertEqual(watcher.stop(), 0)
        code, out, err = self.vellum("--defs", self.data, "quarantined")
        self.assertEqual(code, 0, err)
        self.assertIn(path, out)

    def test_a_killed_watcher_leaves_no_process_blocked(self):
        clean = self.plant("true", open("/bin/true", "rb").read())
        watcher = self.start("--deadline", "60000")
        watcher.process.send_signal(signal.SIGSTOP)
        pid_file = os.path.join(self.box.root, "exec.pid")
        runner = subprocess.Popen(["sh", "-c", 'echo $$ > "$0"; exec "$1"', pid_file, clean])
        _wait_for(lambda: os.path.exists(pid_file) and open(pid_file).read().strip(),
                  "the exec to start")
        pid = open(pid_file).read().strip()
        # The exec waits for the stopped watcher's answer.
        _wait_for(lambda: "fanotify" in open("/proc/%s/wchan" % pid).read(),
                  "the exec to wait on the watcher")
        watcher.process.kill()
        watcher.process.wait(timeout=60)
        self.assertEqual(runner.wait(timeout=60), 0, "the exec went ahead once the group closed")

    def test_its_own_scans_of_10000_written_files_do_not_hang(self):
        watcher = self.start()
        tree = os.path.join(self.watched, "tree")
        for folder in range(100):
            os.makedirs(os.path.join(tree, str(folder)))
            for name in range(100):
                with open(os.path.join(tree, str(folder), "%d.exe" % name), "wb") as out:
                    out.write(b"file %d %d\n" % (folder, name) * 8)
        clean = self.plant("true", open("/bin/true", "rb").read())
        # Scanned in order: the last one's report comes after the others.
        last = self.plant("last.exe", self.program)
        watcher.wait_for_out(last.encode(), seconds=240)
        self.assertEqual(subprocess.run([clean], timeout=60).returncode, 0)
        self.assertEqual(watcher.stop(), 0)
        self.assertIn(b"10002 written files scanned", watcher.err)

    def test_it_tells_systemd_when_ready_and_reloads_on_sighup(self):
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(notify.close)
        address = os.path.join(self.box.root, "notify")
        notify.bind(address)
        notify.settimeout(60)
        watcher = self.start(env={"NOTIFY_SOCKET": address, "WATCHDOG_USEC": "200000"})
        messages = []

        def receive_until(needle):
            while not any(needle in m for m in messages):
                messages.append(notify.recv(4096).decode())

        receive_until("READY=1")
        self.assertIn("STATUS=watching with definitions 2026.01.0001", messages[0])
        receive_until("WATCHDOG=1")
        # New definitions that know another program, then SIGHUP.
        other = e2e.own_program_bytes()
        shutil.rmtree(self.data)
        e2e.compile_sleeper_definitions(self.data, other, version="2026.02.0001")
        second = self.plant("second", other)
        watcher.process.send_signal(signal.SIGHUP)
        receive_until("STATUS=watching with definitions 2026.02.0001")
        with self.assertRaises(PermissionError):
            subprocess.run([second], timeout=60)
        self.assertEqual(watcher.stop(), 0)
        self.assertIn(b"definitions 2026.02.0001 loaded", watcher.err)

    def test_new_definitions_from_an_update_are_loaded_without_a_restart(self):
        repo = Repository(self, self.box.root)
        code, out, err = self.vellum("--defs", self.data, "keys", "add", repo.public_key)
        self.assertEqual(code, 0, err)
        other = e2e.own_program_bytes()
        second = self.plant("second", other)
        watcher = self.start()
        # Clean by the loaded definitions: judged, cached and ignore-marked.
        self.assertEqual(subprocess.run([second, "0"], timeout=60).returncode, 0)
        # A release that knows another program, published and fetched while
        # the watcher runs.
        release = os.path.join(self.box.root, "release")
        e2e.compile_sleeper_definitions(release, other, version="2026.01.0002")
        published = subprocess.run(
            [e2e.DEFS_TOOL, "publish", repo.folder, os.path.join(release, "Vod.DAT"),
             "--key", repo.secret_key], capture_output=True, timeout=60)
        self.assertEqual(published.returncode, 0, published.stderr)
        update = subprocess.run([e2e.COMMAND, "--defs", self.data, "update", "--from", repo.url],
                                env=self.box.env, capture_output=True, timeout=120)
        self.assertEqual(update.returncode, 0, update.stderr)
        self.assertNotIn(b"waiting for another vellum command", update.stderr)
        watcher.wait_for_err(b"definitions 2026.01.0002 loaded")
        with self.assertRaises(PermissionError):
            subprocess.run([second], timeout=60)
        watcher.wait_for_out(b"denied " + second.encode())
        self.assertEqual(watcher.stop(), 0)

    def test_a_feed_added_while_it_watches_is_loaded_without_a_restart(self):
        other = e2e.own_program_bytes()
        third = self.plant("third", other)
        watcher = self.start()
        self.assertEqual(subprocess.run([third, "0"], timeout=60).returncode, 0)
        feed = os.path.join(self.box.root, "lab-sha256.txt")
        with open(feed, "w") as out:
            out.write("%s  third\n" % hashlib.sha256(other).hexdigest())
        added = subprocess.run([e2e.COMMAND, "--defs", self.data, "feeds", "add", feed,
                                "--name", "lab"],
                               env=self.box.env, capture_output=True, timeout=120)
        self.assertEqual(added.returncode, 0, added.stderr)
        self.assertNotIn(b"waiting for another vellum command", added.stderr)
        watcher.wait_for_err(b"definitions 2026.01.0001 loaded")
        with self.assertRaises(PermissionError):
            subprocess.run([third, "0"], timeout=60)
        watcher.wait_for_out(b"denied " + third.encode())
        self.assertEqual(watcher.stop(), 0)


class WatchOnExt4(WatchOnTmpfs):
    mount = staticmethod(_mount_ext4)


class WatchAsUser(e2e.SandboxTest):
    """vellum watch --user: as nobody when the test runs as root."""

    def as_user(self):
        if not ROOT:
            return []
        if not shutil.which("setpriv"):
            self.skipTest("no setpriv to drop root")
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]

    def test_the_user_watch_scans_what_is_written_and_says_it_cannot_block(self):
        prefix = self.as_user()
        home = tempfile.mkdtemp(prefix="vellum-watch-user-")
        self.addCleanup(shutil.rmtree, home, True)
        downloads = os.path.join(home, "Downloads")
        data = os.path.join(home, "data")
        program = e2e.own_program_bytes()
        e2e.compile_sleeper_definitions(data, program)
        os.makedirs(downloads)
        if ROOT:
            subprocess.run(["chown", "-R", "nobody:nogroup", home], check=True)
        os.chmod(home, 0o755)
        process = subprocess.Popen(
            [*prefix, e2e.COMMAND, "--defs", data, "watch", "--user", downloads],
            env=dict(self.box.env, HOME=home), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        watcher = Watcher.__new__(Watcher)
        watcher.process, watcher.out, watcher.err = process, b"", b""
        watcher.journal = os.path.join(home, "none")
        try:
            watcher.wait_for_err(b"cannot block")
            # A folder made after the start is watched too.
            later = os.path.join(downloads, "later")
            os.makedirs(later)
            os.chmod(later, 0o777)
            path = os.path.join(later, "setup.exe")
            for attempt in range(200):
                # The new folder's mark comes with its creation event: write
                # again until the scan reports it.
                with open(path, "wb") as out:
                    out.write(program)
                try:
                    watcher.wait_for_out(path.encode(), seconds=0.5)
                    break
                except AssertionError:
                    continue
            watcher.wait_for_out(b"[Sleeper]", seconds=5)
        finally:
            self.assertEqual(watcher.stop(), 0, e2e.text(watcher.err))

    def test_blocking_without_root_is_refused_plainly(self):
        if ROOT and not shutil.which("setpriv"):
            self.skipTest("no setpriv to drop root")
        prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if ROOT else []
        data = tempfile.mkdtemp(prefix="vellum-watch-")
        self.addCleanup(shutil.rmtree, data, True)
        os.chmod(data, 0o777)
        result = subprocess.run([*prefix, e2e.COMMAND, "--defs", data, "watch", "/"],
                                env=self.box.env, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"needs root", result.stderr)


if __name__ == "__main__":
    unittest.main()
