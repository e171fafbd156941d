"""Shared pieces of the vellum command's end-to-end tests.

The environment names the binaries under test (set by CTest, see
CMakeLists.txt): VELLUM_COMMAND (vellum), VELLUM_DEFS_TOOL (vellum-defs),
VELLUM_SAMPLE_DEFINITIONS (the bundled Vod.DAT), VELLUM_SOURCE_DIR.

Every test runs vellum in a Sandbox: a fresh temporary home with its own
XDG_DATA_HOME (the default data folder), XDG_STATE_HOME (the engine's
emulated registry) and a tree to scan.
"""
import hashlib
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

COMMAND = os.environ.get("VELLUM_COMMAND", "vellum")
DEFS_TOOL = os.environ.get("VELLUM_DEFS_TOOL", "vellum-defs")
SAMPLE_DEFINITIONS = os.environ.get("VELLUM_SAMPLE_DEFINITIONS", "")
SOURCE_DIR = os.environ.get("VELLUM_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# The sample definitions' test threats (data/sample.defs).
RULE_THREAT_NAME = "VELLUM-TEST-THREAT.EXE"       # 23 bytes, in a folder named SAMPLES
RULE_THREAT_CONTENT = b"vellum sample threat 1\n"
DIGEST_THREAT_CONTENT = (b"vellum sample threat 3: a harmless test file. Its MD5 digest is "
                         b"listed in the sample definitions, so a scan finds it.\n")
THREAT_NAME = "Vellum.Sample.Adware"


class Sandbox:
    """A temporary home for one test; remove() deletes it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vellum-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.home, ".local", "share", "vellum")
        self.tree = os.path.join(self.root, "tree")
        os.makedirs(self.home)
        os.makedirs(self.tree)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "LC_ALL": "C.UTF-8",
        })
        self.env.pop("VELLUM_REGISTRY", None)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, relative, content, mode=None):
        """Writes a file of the tree; returns its path."""
        path = os.path.join(self.tree, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def plant(self):
        """Plants one threat by rule and one by digest, and two harmless
        files; returns (rule path, digest path)."""
        rule = self.write(os.path.join("SAMPLES", RULE_THREAT_NAME), RULE_THREAT_CONTENT)
        digest = self.write(os.path.join("Downloads", "setup-helper.exe"), DIGEST_THREAT_CONTENT)
        self.write(os.path.join("Documents", RULE_THREAT_NAME), RULE_THREAT_CONTENT)
        self.write(os.path.join("Documents", "notes.txt"), b"shopping list\n" * 20)
        return rule, digest

    def run(self, *arguments, input_bytes=None, timeout=120, command=None, cwd=None):
        """Runs vellum with `arguments` (in the folder `cwd`, when given);
        returns the CompletedProcess (stdout and stderr as text)."""
        return subprocess.run([command or COMMAND, *arguments], env=self.env, input=input_bytes,
                              capture_output=True, timeout=timeout, cwd=cwd)


_own_programs = itertools.count()


def own_program_bytes():
    """The bytes of /bin/sleep with a tail of this test's own: a program of
    these bytes runs as sleep does, and its digest is known to this test's
    definitions alone, never to those of tests that run beside it."""
    with open("/bin/sleep", "rb") as sleep:
        program = sleep.read()
    return program + b"\0vellum test program %d.%d" % (os.getpid(), next(_own_programs))


def compile_sleeper_definitions(folder, program_bytes, version="2026.01.0001"):
    """Makes `folder` (a data folder) with definitions (of `version`) that
    know a program of `program_bytes` by its digest, as the threat Sleeper."""
    compile_digest_definitions(folder, "Sleeper", "a sleeper", program_bytes, version)


def compile_digest_definitions(folder, threat, description, content, version="2026.01.0001"):
    """Makes `folder` (a data folder) with definitions (of `version`) that
    know a file of `content` (with the extension exe) by its digest, as the
    threat `threat`."""
    os.makedirs(folder)
    source = os.path.join(folder, "running.defs")
    with open(source, "w") as out:
        out.write(f"version = {version}\ndate = 21 Jan 26\nkind = full\n"
                  f"[SpywareInfo]\n1|{threat}|1|x|{description}\n[End]\n"
                  "[Threats]\n1|Kind\n[End]\n[Extensions]\nexe\n[End]\n[MD5]\n"
                  f"1|{hashlib.md5(content).hexdigest().upper()}\n[End]\n")
    subprocess.run([DEFS_TOOL, "compile", source, "-o", os.path.join(folder, "Vod.DAT")],
                   check=True, capture_output=True)


def holding_parentlock(test, profile):
    """Holds Firefox's fcntl lock on the .parentlock of the Firefox profile
    folder `profile`, as a running Firefox does, until the test's cleanup or
    until the returned process's stdin is closed."""
    parentlock = os.path.join(profile, ".parentlock")
    os.makedirs(profile, exist_ok=True)
    with open(parentlock, "wb"):
        pass
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import fcntl, sys\n"
         "f = open(sys.argv[1], 'a')\n"
         "fcntl.lockf(f, fcntl.LOCK_EX)\n"
         "print('locked', flush=True)\n"
         "sys.stdin.read()\n", parentlock],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    test.addCleanup(holder.wait, 30)
    test.addCleanup(holder.stdin.close)
    test.addCleanup(holder.stdout.close)
    test.assertEqual(holder.stdout.readline().strip(), "locked")
    return holder


def text(output):
    return output.decode("utf-8", errors="replace")


class SandboxTest(unittest.TestCase):
    """A test case with a fresh Sandbox in self.box."""

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.remove)

    def vellum(self, *arguments, **options):
        result = self.box.run(*arguments, **options)
        err = text(result.stderr)
        # In a sanitizer build a report can end the run with a code the test
        # takes for an answer: a report fails the test whatever the code.
        for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            if mark in err:
                self.fail("the sanitizer reported a fault:\n" + err)
        return result.returncode, text(result.stdout), err
