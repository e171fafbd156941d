"""Many vellum commands at once on one data folder lose nothing: afterwards
every planted file is in its place, or catalogued and restorable by id, or
was removed by a remove that said so; no catalogue entry id is given twice."""
import os
import random
import re
import subprocess
import unittest

import vellum_e2e
from remedy_e2e import RemedyTest, read

WORKERS = 6
COMMANDS_PER_WORKER = 6
THREATS = 6


class ConcurrentCommandsTest(RemedyTest):
    def plant_threats(self):
        files = {}
        for number in range(THREATS):
            content = vellum_e2e.DIGEST_THREAT_CONTENT
            path = self.box.write(os.path.join("Downloads", "helper-%d.exe" % number), content)
            files[path] = content
        return files

    def commands(self, seed):
        """A worker's commands: scans with and without quarantine, actions
        on saved ids, restores of catalogue ids, trusts."""
        chooser = random.Random(seed)
        commands = []
        for _ in range(COMMANDS_PER_WORKER):
            kind = chooser.choice(["scan", "scan-quarantine", "scan-quarantine", "quarantine",
                                   "restore", "restore", "restore", "remove", "trust"])
            if kind == "scan":
                commands.append(["scan", self.box.tree])
            elif kind == "scan-quarantine":
                commands.append(["scan", self.box.tree, "--action", "quarantine"])
            elif kind in ("quarantine", "remove"):
                commands.append([kind, str(chooser.randint(1, THREATS))])
            elif kind == "restore":
                # An entry the catalogue lists a moment before.
                commands.append(["restore", "$(%s --quiet quarantined | sed -n 's/^#\\([0-9]*\\) .*/\\1/p' | %s)"
                                 % (vellum_e2e.COMMAND, chooser.choice(["head -1", "tail -1"]))])
            else:
                commands.append([chooser.choice(["trust", "untrust"]), vellum_e2e.THREAT_NAME])
        return commands

    def test_concurrent_commands_lose_no_file_and_give_no_id_twice(self):
        files = self.plant_threats()
        self.scan()
        # Each worker is a shell running its commands one after another; the
        # workers run at the same time.
        workers = []
        for seed in range(WORKERS):
            script = "\n".join(
                " ".join(word if word.startswith("$(") else "'%s'" % word
                         for word in [vellum_e2e.COMMAND, "--quiet", *command])
                + "; echo \"=== $?\"" for command in self.commands(seed))
            workers.append(subprocess.Popen(["sh", "-c", script], env=self.box.env,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        outputs = []
        for worker in workers:
            out, err = worker.communicate(timeout=240)
            outputs.append(vellum_e2e.text(out))
            for mark in ("ERROR: AddressSanitizer", "runtime error:", "unexpected failure"):
                self.assertNotIn(mark, vellum_e2e.text(err))
        everything = "\n".join(outputs)

        # Every quarantine gave a new entry and a new quarantine file.
        quarantine_files = re.findall(r"quarantined to (\S+)", everything)
        quarantine_files += re.findall(r"into (\S+) \(catalogue entry", everything)
        entry_ids = re.findall(r"into \S+ \(catalogue entry (\d+)\)", everything)
        self.assertEqual(len(set(quarantine_files)), len(quarantine_files), everything)
        self.assertEqual(len(set(entry_ids)), len(entry_ids), everything)
        removed = set(re.findall(r"^removed (\S+)", everything, re.MULTILINE))
        removed |= {path for path in files
                    if re.search(re.escape(path) + r" .*-> removed", everything)}

        # Each planted file: in place, catalogued (and restorable), or removed.
        catalogue = {entry["original_path"]: entry for entry in self.catalogue()}
        for path, content in files.items():
            with self.subTest(path):
                if path in catalogue:
                    self.assertFalse(os.path.exists(path))
                    code, _, err = self.vellum("--quiet", "restore", str(catalogue[path]["id"]))
                    self.assertIn(code, (0, 1), err)
                    self.assertEqual(read(path), content)
                elif os.path.exists(path):
                    self.assertEqual(read(path), content)
                else:
                    self.assertIn(path, removed, everything)
        self.assertEqual(self.catalogue(), [])


if __name__ == "__main__":
    unittest.main()
