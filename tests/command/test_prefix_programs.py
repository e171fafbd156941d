"""vellum --wine-prefix DIR and the running programs, under real Wine: a small
Windows program built here runs in a prefix of the test's own (A) and, as a
copy with the same digest, in a second prefix (B) and at another path; the
memory scan with --wine-prefix finds only the program of that prefix, without
it both, and a whole-prefix scan checks the prefix's running programs. The
process actions see the same machine: a prefix's program is stopped through
that prefix alone. The test ends what it starts and the Wine servers of its
own prefixes. Skipped where Wine or the mingw cross compiler is missing."""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import vellum_e2e

TOOLS = ("wine", "wineserver", "i686-w64-mingw32-gcc")
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
SOURCE = ('#include <windows.h>\n'
          'static const char mark[] = "vellum: a program of one Wine prefix";\n'
          'int main(void) { Sleep(600000); return mark[0] == 0; }\n')


def wine_env(prefix):
    env = dict(os.environ, WINEPREFIX=prefix, **WINE_ENV)
    env.pop("VELLUM_WINE_PREFIX", None)
    return env


@unittest.skipUnless(all(shutil.which(tool) for tool in TOOLS), "no wine or no mingw")
class PrefixProgramsTest(vellum_e2e.SandboxTest):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vellum-prefix-programs-")
        cls.prefix_a = os.path.join(cls.work, "prefix-a")
        cls.prefix_b = os.path.join(cls.work, "prefix-b")
        cls.program = os.path.join(cls.work, "programs", "planted.exe")
        cls.copy = os.path.join(cls.work, "other", "planted.exe")
        os.makedirs(os.path.dirname(cls.program))
        os.makedirs(os.path.dirname(cls.copy))
        source = os.path.join(cls.work, "planted.c")
        with open(source, "w") as out:
            out.write(SOURCE)
        subprocess.run(["i686-w64-mingw32-gcc", "-O1", "-o", cls.program, source], check=True)
        shutil.copy(cls.program, cls.copy)
        with open(cls.program, "rb") as content:
            digest = hashlib.md5(content.read()).hexdigest().upper()
        defs = os.path.join(cls.work, "planted.defs")
        with open(defs, "w") as out:
            out.write("version = 2026.01.0001\ndate = 21 Jan 26\nkind = full\n"
                      "[SpywareInfo]\n1|WinPlanted|1|x|a Windows program\n[End]\n"
                      "[Threats]\n1|Kind\n[End]\n[Extensions]\nexe\n[End]\n[MD5]\n"
                      f"1|{digest}\n[End]\n")
        cls.definitions = os.path.join(cls.work, "Vod.DAT")
        subprocess.run([vellum_e2e.DEFS_TOOL, "compile", defs, "-o", cls.definitions],
                       check=True, capture_output=True)
        # One prefix is made (the slow part); the second is its copy, linked
        # file by file: a folder of its own, so a Wine server of its own.
        subprocess.run(["wineboot", "-i"], env=wine_env(cls.prefix_a), check=True, timeout=180,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=wine_env(cls.prefix_a), timeout=60)
        subprocess.run(["cp", "-al", cls.prefix_a, cls.prefix_b], check=True)

    @classmethod
    def tearDownClass(cls):
        for prefix in (cls.prefix_a, cls.prefix_b):
            if os.path.isdir(prefix):
                subprocess.run(["wineserver", "-k"], env=wine_env(prefix),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.box.env.pop("VELLUM_WINE_PREFIX", None)
        self.box.env.pop("VELLUM_WINE_PREFIX_SCOPE", None)
        self.defs = os.path.join(self.box.root, "defs")
        os.makedirs(self.defs)
        shutil.copy(self.definitions, os.path.join(self.defs, "Vod.DAT"))

    def start(self, prefix, program):
        """Starts `program` under Wine in `prefix`; returns once it has mapped
        the program and the shared data of its Wine server (it has started).
        The test ends it."""
        child = subprocess.Popen(["wine", program], env=wine_env(prefix),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(child.wait)
        self.addCleanup(lambda: child.poll() is None and child.kill())
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{child.pid}/maps") as maps:
                    mapped = maps.read()
                if program in mapped and "/tmpmap-" in mapped:
                    return child
            except OSError:
                pass
            time.sleep(0.05)
        self.fail(f"{program} did not start under Wine")

    def scan(self, *arguments):
        """The process detections of the test's programs: {path: process}."""
        code, out, err = self.vellum("--defs", self.defs, "--json", *arguments)
        lines = [json.loads(line) for line in out.splitlines()]
        found = [d for d in lines if d.get("type") == "detection" and d["kind"] == "process"
                 and d["path"].startswith(self.work)]
        self.assertIn(code, (0, 1), err)
        return {d["path"]: d["process"] for d in found}, lines

    def test_the_memory_scan_of_a_prefix_finds_its_programs_alone(self):
        in_a = self.start(self.prefix_a, self.program)
        in_b = self.start(self.prefix_b, self.copy)
        both = {self.program: in_a.pid, self.copy: in_b.pid}
        for arguments, expected in (
                (("scan", "--memory"), both),
                (("--wine-prefix", self.prefix_a, "scan", "--memory"), {self.program: in_a.pid}),
                (("scan", "--memory", "--wine-prefix", self.prefix_b), {self.copy: in_b.pid}),
                (("--wine-prefix", self.prefix_b, "scan", "--memory", "--modules", "all"),
                 {self.copy: in_b.pid})):
            found, _ = self.scan(*arguments)
            self.assertEqual(found, expected, arguments)
        # The prefix Wine's own rule names for --registry is the registry's
        # alone: the memory scan beside it still sees the whole machine.
        self.box.env["WINEPREFIX"] = self.prefix_a
        found, _ = self.scan("scan", "--memory", "--registry")
        self.assertEqual(found, both)
        del self.box.env["WINEPREFIX"]

        # The prefix is its folder, whatever name reaches it: a link to it,
        # or its new name once moved.
        link = os.path.join(self.work, "link-to-a")
        os.symlink(self.prefix_a, link)
        self.addCleanup(os.remove, link)
        found, _ = self.scan("--wine-prefix", link, "scan", "--memory")
        self.assertEqual(found, {self.program: in_a.pid})
        moved = self.prefix_a + "-moved"
        os.rename(self.prefix_a, moved)
        try:
            found, _ = self.scan("--wine-prefix", moved, "scan", "--memory")
            self.assertEqual(found, {self.program: in_a.pid})
        finally:
            os.rename(moved, self.prefix_a)

    def test_a_whole_prefix_scan_checks_the_programs_running_in_it(self):
        in_a = self.start(self.prefix_a, self.program)
        self.start(self.prefix_b, self.copy)
        found, lines = self.scan("--wine-prefix", self.prefix_a, "scan")
        self.assertEqual(found, {self.program: in_a.pid},
                         "the program runs from outside drive_c: only the memory scan finds it")
        summary = [line for line in lines if line.get("type") == "summary"]
        self.assertEqual(len(summary), 1, lines)
        self.assertEqual(summary[0]["detections"], 1)

    def test_a_prefixs_program_is_stopped_through_that_prefix_alone(self):
        # The program file comes back for the tests that follow, whatever
        # this one did to it.
        self.addCleanup(lambda: os.path.lexists(self.program) or
                        shutil.copy(self.copy, self.program))
        in_a = self.start(self.prefix_a, self.program)
        self.start(self.prefix_b, self.copy)
        code, out, err = self.vellum("--defs", self.defs, "--json", "scan", "--memory")
        detections = [json.loads(line) for line in out.splitlines()]
        ids = [d["id"] for d in detections
               if d.get("type") == "detection" and d["path"] == self.program]
        self.assertEqual(len(ids), 1, out + err)
        with open(self.program, "rb") as content:
            before = content.read()

        code, out, err = self.vellum("--defs", self.defs, "--wine-prefix", self.prefix_b,
                                     "remove", str(ids[0]))
        self.assertEqual(code, 2, out + err)
        self.assertIn(f"process {in_a.pid} no longer runs {self.program}: nothing stopped", err)
        self.assertIsNone(in_a.poll(), "the program of the other prefix still runs")
        with open(self.program, "rb") as content:
            self.assertEqual(content.read(), before)

        code, out, err = self.vellum("--defs", self.defs, "--wine-prefix", self.prefix_a,
                                     "remove", str(ids[0]))
        self.assertEqual(code, 0, out + err)
        self.assertIn(f"stopped process {in_a.pid} ({self.program})", out)
        self.assertIsNotNone(in_a.wait(timeout=10))
        self.assertFalse(os.path.lexists(self.program))


if __name__ == "__main__":
    unittest.main()
