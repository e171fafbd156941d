"""vellum scan --memory and --modules, on programs the test starts and owns:
a copy of /bin/sleep known by its digest, and a harmless copy that loads a
known library (LD_PRELOAD), with definitions compiled for them."""
import hashlib
import json
import os
import shutil
import subprocess
import time
import unittest

import vellum_e2e

LIBRARY = "/usr/lib/x86_64-linux-gnu/libdl.so.2"


def md5_of(path):
    with open(path, "rb") as content:
        return hashlib.md5(content.read()).hexdigest().upper()


@unittest.skipUnless(os.path.exists(LIBRARY), "no " + LIBRARY)
class MemoryScanTest(vellum_e2e.SandboxTest):
    def start(self, program, preload=None):
        """Starts `program` (sleeping); returns once `preload`, when given,
        is mapped. The test ends it."""
        env = dict(os.environ)
        if preload:
            env["LD_PRELOAD"] = preload
        child = subprocess.Popen([program, "600"], env=env)
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        wanted = preload or program
        for _ in range(2000):
            try:
                with open(f"/proc/{child.pid}/maps") as maps:
                    if wanted in maps.read():
                        return child
            except OSError:
                pass
            time.sleep(0.005)
        self.fail(f"{program} did not start")

    def compile_definitions(self, program, library):
        """A data folder whose definitions know `program` and `library` by
        their digests."""
        folder = os.path.join(self.box.root, "defs")
        os.makedirs(folder)
        source = os.path.join(folder, "running.defs")
        with open(source, "w") as out:
            out.write("version = 2026.01.0001\ndate = 21 Jan 26\nkind = full\n"
                      "[SpywareInfo]\n1|Sleeper|1|x|a sleeper\n2|Preload|1|x|a library\n[End]\n"
                      "[Threats]\n1|Kind\n[End]\n[Extensions]\nexe\ndll\n[End]\n[MD5]\n"
                      f"1|{md5_of(program)}\n2|{md5_of(library)}\n[End]\n")
        subprocess.run([vellum_e2e.DEFS_TOOL, "compile", source, "-o",
                        os.path.join(folder, "Vod.DAT")], check=True, capture_output=True)
        return folder

    def scan(self, *options):
        code, out, err = self.vellum("--defs", self.defs, "--json", "scan", "--memory", *options)
        detections = [json.loads(line) for line in out.splitlines()]
        detections = [d for d in detections if d.get("type") == "detection"]
        return code, [d for d in detections if d["path"].startswith(self.box.tree)], err

    def test_each_choice_of_modules_finds_its_files(self):
        bin_folder = os.path.join(self.box.tree, "bin")
        os.makedirs(bin_folder)
        program = os.path.join(bin_folder, "planted.exe")
        planted = vellum_e2e.own_program_bytes()
        with open(program, "wb") as out:
            out.write(planted)
        os.chmod(program, 0o755)
        harmless = os.path.join(bin_folder, "sleeper.exe")
        with open(harmless, "wb") as out:
            out.write(planted + b"another program")
        os.chmod(harmless, 0o755)
        library = os.path.join(self.box.tree, "lib", "tracker.dll")
        os.makedirs(os.path.dirname(library))
        shutil.copy(LIBRARY, library)
        self.defs = self.compile_definitions(program, library)
        self.start(program)
        self.start(harmless, preload=library)

        for choice, expected in ((("--modules", "main"), [program]),
                                 ((), [program]),  # hosts, the default
                                 (("--modules", "all"), [program, library])):
            code, found, err = self.scan(*choice)
            self.assertEqual(code, 1, f"{choice}: {err}")
            self.assertEqual(sorted(d["path"] for d in found), sorted(expected), choice)
            for detection in found:
                self.assertEqual(detection["kind"], "process", choice)

    def test_modules_takes_three_words_and_goes_with_memory(self):
        for arguments, message in ((("scan", "--memory", "--modules", "some"),
                                    '--modules takes main, hosts or all, not "some"'),
                                   (("scan", "--modules", "all", self.box.tree),
                                    "--modules goes with --memory")):
            code, _, err = self.vellum(*arguments)
            self.assertEqual(code, 2, arguments)
            self.assertIn(message, err, arguments)


if __name__ == "__main__":
    unittest.main()
