"""vellum scan reports the parts of a tree it could not read: a line each on
standard error (an "error" object each with --json), a count in the
summary, and exit status 2 when nothing was found (1 still wins when
something was).

The tests run as root, whom permissions do not stop: the command runs as
the unprivileged user nobody, on a sandbox handed to that user."""
import json
import os
import shutil
import subprocess
import time
import unittest

import jsonschema

import vellum_e2e
from test_json_schema import SCHEMA_PATH
from test_scan import json_lines

NOBODY = 65534


def unprivileged_prefix():
    """The command line that runs a program as nobody (setpriv, else
    runuser), or None with the reason it cannot be had."""
    if os.geteuid() != 0:
        return None, "not run as root: cannot hand the sandbox to another user"
    candidates = []
    if shutil.which("setpriv"):
        candidates.append([shutil.which("setpriv"), f"--reuid={NOBODY}", f"--regid={NOBODY}",
                           "--clear-groups"])
    if shutil.which("runuser"):
        candidates.append([shutil.which("runuser"), "-u", "nobody", "--"])
    reasons = []
    for prefix in candidates:
        probe = subprocess.run([*prefix, "id", "-u"], capture_output=True)
        if probe.returncode == 0 and vellum_e2e.text(probe.stdout).strip() == str(NOBODY):
            return prefix, ""
        reasons.append(f"{prefix[0]}: " + vellum_e2e.text(probe.stderr).strip())
    return None, "cannot run a program as nobody: " + ("; ".join(reasons) or
                                                       "neither setpriv nor runuser is installed")


PREFIX, SKIP_REASON = unprivileged_prefix()


class SchemaCheckedTest(vellum_e2e.SandboxTest):
    """A sandbox test with the output schema's validator at hand."""

    @classmethod
    def setUpClass(cls):
        with open(SCHEMA_PATH, encoding="utf-8") as source:
            cls.validator = jsonschema.Draft202012Validator(json.load(source))


@unittest.skipIf(PREFIX is None, SKIP_REASON)
class UnreadTest(SchemaCheckedTest):

    def setUp(self):
        super().setUp()
        # A folder nobody cannot list and a file that nobody cannot open,
        # of the size of a listed digest (so that the digest test must read
        # it), beside readable files.
        self.box.write(os.path.join("Documents", "notes.txt"), b"shopping list\n")
        self.sealed = os.path.join(self.box.tree, "sealed")
        self.box.write(os.path.join("sealed", "inside.exe"), vellum_e2e.DIGEST_THREAT_CONTENT)
        self.locked = self.box.write(os.path.join("Documents", "locked.exe"),
                                     vellum_e2e.DIGEST_THREAT_CONTENT)

    def hand_over(self):
        """Gives the sandbox to nobody, then closes the two unreadable parts."""
        for folder, names, files in os.walk(self.box.root):
            for name in [folder] + [os.path.join(folder, n) for n in names + files]:
                os.lchown(name, NOBODY, NOBODY)
        os.chmod(self.box.root, 0o755)
        os.chmod(self.sealed, 0)
        os.chmod(self.locked, 0)
        self.addCleanup(os.chmod, self.sealed, 0o755)

    def scan(self, *arguments):
        self.hand_over()
        result = subprocess.run([*PREFIX, vellum_e2e.COMMAND, *arguments], env=self.box.env,
                                capture_output=True, timeout=120)
        err = vellum_e2e.text(result.stderr)
        for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            self.assertNotIn(mark, err)
        return result.returncode, vellum_e2e.text(result.stdout), err

    def unread_lines(self, err):
        return sorted(line for line in err.splitlines() if "cannot be read" in line)

    def expected_lines(self):
        return sorted(f"vellum: {path}: cannot be read (check its permissions)"
                      for path in (self.sealed, self.locked))

    def test_nothing_found_but_unread_parts_exits_2(self):
        code, out, err = self.scan("scan", self.box.tree)
        self.assertEqual(code, 2, err)
        self.assertEqual(self.unread_lines(err), self.expected_lines())
        self.assertEqual(len(err.splitlines()), 3, err)  # and the first run's notice
        summary = out.splitlines()[-1]
        self.assertIn("no detections, 2 entries could not be read", summary)
        self.assertIn("scanned 2 files", summary)

    def test_json_gives_an_error_object_per_entry_and_counts_them(self):
        code, out, err = self.scan("--json", "--quiet", "scan", self.box.tree)
        self.assertEqual((code, err), (2, ""))
        objects = json_lines(out)
        for value in objects:
            self.assertEqual([e.message for e in self.validator.iter_errors(value)], [], value)
        self.assertEqual([o["type"] for o in objects], ["error", "error", "summary"])
        self.assertEqual(sorted(o["path"] for o in objects[:2]), sorted([self.sealed, self.locked]))
        self.assertTrue(all("cannot be read" in o["reason"] for o in objects[:2]), objects)
        summary = objects[-1]
        self.assertEqual((summary["unread"], summary["errors"], summary["detections"],
                          summary["exit_code"]), (2, 0, 0, 2))

    def test_a_detection_beside_unread_parts_exits_1(self):
        digest = self.box.write(os.path.join("Downloads", "setup-helper.exe"),
                                vellum_e2e.DIGEST_THREAT_CONTENT)
        code, out, err = self.scan("--json", "--quiet", "scan", self.box.tree)
        self.assertEqual(code, 1, err)
        objects = json_lines(out)
        self.assertEqual([o["type"] for o in objects], ["error", "error", "detection", "summary"])
        self.assertEqual(objects[2]["path"], digest)
        self.assertEqual((objects[-1]["unread"], objects[-1]["exit_code"]), (2, 1))

        code, out, err = self.scan("scan", self.box.tree)
        self.assertEqual(code, 1, err)
        self.assertEqual(self.unread_lines(err), self.expected_lines())
        self.assertIn("1 detection, 2 entries could not be read", out.splitlines()[-1])

    def test_entries_beyond_the_paths_kept_are_counted(self):
        # 1,003 more folders nobody cannot list: 1,005 unread entries, of
        # which the engine keeps 1,000 paths.
        sealed = [os.path.join(self.box.tree, "many", f"sealed-{n:04}") for n in range(1003)]
        for folder in sealed:
            os.makedirs(folder)
        self.hand_over()
        for folder in sealed:
            os.chmod(folder, 0)
        code, out, err = self.scan("--json", "--quiet", "scan", self.box.tree)
        self.assertEqual((code, err), (2, ""))
        objects = json_lines(out)
        self.assertEqual([o["type"] for o in objects], ["error"] * 1001 + ["summary"])
        last = objects[-2]
        self.assertEqual((last["path"], last["unlisted"]), (self.box.tree, 5))
        self.assertEqual([e.message for e in self.validator.iter_errors(last)], [])
        self.assertEqual(objects[-1]["unread"], 1005)

        code, out, err = self.scan("scan", self.box.tree)
        self.assertEqual(code, 2)
        self.assertEqual(len(self.unread_lines(err)), 1000)
        self.assertIn(f"vellum: {self.box.tree}: 5 more entries under it could not be read "
                      "(not listed)", err)
        self.assertIn("1005 entries could not be read", out)

    def test_a_registry_file_that_cannot_be_read_is_an_unread_entry(self):
        prefix = os.path.join(self.box.root, "prefix")
        os.makedirs(os.path.join(prefix, "drive_c"))
        head = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n"
        for name in ("system.reg", "user.reg"):
            with open(os.path.join(prefix, name), "w", encoding="ascii") as file:
                file.write(head)
        user = os.path.join(prefix, "user.reg")
        self.hand_over()
        os.chmod(user, 0)
        code, out, err = self.scan("--json", "--quiet", "--wine-prefix", prefix, "scan",
                                   "--registry")
        self.assertEqual(code, 2, out + err)
        objects = json_lines(out)
        self.assertEqual([(o["type"], o.get("path")) for o in objects[:-1]], [("error", user)])
        for value in objects:
            self.assertEqual([e.message for e in self.validator.iter_errors(value)], [], value)
        self.assertEqual((objects[-1]["unread"], objects[-1]["exit_code"]), (1, 2))
        self.assertEqual(os.stat(user).st_mode & 0o777, 0, "left as it was")


def is_kernel_thread(pid):
    """Whether /proc/PID/stat's flags hold PF_KTHREAD (False once it ended)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return False
    return bool(int(fields[6]) & 0x00200000)


@unittest.skipIf(PREFIX is None, SKIP_REASON)
class UnreadProgramsTest(SchemaCheckedTest):
    """scan --memory run as nobody cannot read root's programs: each counts
    as an entry that could not be read, named by its number and program,
    and a scan that found nothing exits 2, not 0."""

    def setUp(self):
        super().setUp()
        # A copy of sleep known by its digest, run by root (the test's user).
        program_bytes = vellum_e2e.own_program_bytes()
        self.program = self.box.write(os.path.join("bin", "planted.exe"), program_bytes, mode=0o755)
        self.defs = os.path.join(self.box.root, "defs")
        vellum_e2e.compile_sleeper_definitions(self.defs, program_bytes)
        child = subprocess.Popen([self.program, "600"])
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        self.pid = child.pid
        for _ in range(2000):
            try:
                if os.readlink(f"/proc/{child.pid}/exe") == self.program:
                    break
            except OSError:
                pass
            time.sleep(0.005)
        else:
            self.fail("the planted program did not start")
        for folder, names, files in os.walk(self.box.root):
            for name in [folder] + [os.path.join(folder, n) for n in names + files]:
                os.lchown(name, NOBODY, NOBODY)
        os.chmod(self.box.root, 0o755)

    def scan(self, *arguments, unprivileged=True):
        command = [vellum_e2e.COMMAND, "--defs", self.defs, *arguments, "scan", "--memory",
                   "--modules", "main"]
        result = subprocess.run([*PREFIX, *command] if unprivileged else command,
                                env=self.box.env, capture_output=True, timeout=120)
        err = vellum_e2e.text(result.stderr)
        for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            self.assertNotIn(mark, err)
        return result.returncode, vellum_e2e.text(result.stdout), err

    def test_roots_program_is_found_by_root(self):
        code, out, err = self.scan("--json", "--quiet", unprivileged=False)
        self.assertEqual(code, 1, err)
        paths = [o.get("path") for o in json_lines(out) if o["type"] == "detection"]
        self.assertIn(self.program, paths)

    def test_json_names_each_unread_program_and_the_scan_exits_2(self):
        code, out, err = self.scan("--json", "--quiet")
        self.assertEqual(code, 2, err)
        objects = json_lines(out)
        for value in objects:
            self.assertEqual([e.message for e in self.validator.iter_errors(value)], [], value)
        errors = [o for o in objects if o["type"] == "error"]
        mine = [o for o in errors if o.get("process") == self.pid]
        self.assertEqual(len(mine), 1, errors)
        self.assertEqual(mine[0]["program"], "planted.exe")
        self.assertIn("cannot be read", mine[0]["reason"])
        self.assertNotIn("path", mine[0])
        kernel_threads = [pid for pid in map(int, filter(str.isdigit, os.listdir("/proc")))
                          if is_kernel_thread(pid)]
        self.assertEqual([o for o in errors if o.get("process") in kernel_threads], [],
                         "a kernel thread runs no program: nothing to read")
        summary = objects[-1]
        self.assertEqual(summary["type"], "summary")
        self.assertEqual((summary["detections"], summary["exit_code"]), (0, 2))
        self.assertEqual(summary["unread"], len(errors))
        self.assertGreaterEqual(summary["unread"], 1)

    def test_text_gives_a_line_per_unread_program_and_counts_them(self):
        code, out, err = self.scan()
        self.assertEqual(code, 2, err)
        self.assertIn(f"vellum: process {self.pid} (planted.exe): cannot be read "
                      "(run the scan as its user or as root)", err.splitlines())
        lines = [line for line in err.splitlines() if line.startswith("vellum: process ")]
        summary = out.splitlines()[-1]
        self.assertIn("no detections, ", summary)
        count = len(lines)
        self.assertIn(f"{count} entr{'y' if count == 1 else 'ies'} could not be read", summary)


if __name__ == "__main__":
    unittest.main()
