"""Shared pieces of the vellum command's end-to-end tests.

The environment names the binaries under test (set by CTest, see
CMakeLists.txt): VELLUM_COMMAND (vellum), VELLUM_DEFS_TOOL (vellum-defs),
VELLUM_SAMPLE_DEFINITIONS (the bundled Vod.DAT), VELLUM_SOURCE_DIR.

Every test runs vellum in a Sandbox: a fresh temporary home with its own
XDG_DATA_HOME (the default data folder), XDG_STATE_HOME (the engine's
emulated registry) and a tree to scan.
"""
import os
import shutil
import subprocess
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
