"""vellum restore never destroys what it restores from nor what the command
keeps: no target in the data folder or on a quarantine file; the file is
placed through folders held open, so links planted or folders swapped while
it runs receive nothing; the owner comes back too."""
import os
import signal
import subprocess
import time
import unittest

import vellum_e2e
from fault_e2e import STRACE
from remedy_e2e import RemedyTest, read, leftovers

MODIFIED_NS = 1_580_702_706_123_456_789
ACCESSED_NS = 1_600_000_000_987_654_321


class RestoreTargetTest(RemedyTest):
    def test_targets_in_the_data_folder_or_on_quarantine_files_are_refused(self):
        rule, digest = self.box.plant()
        entry = self.quarantine(rule)
        other = self.box.write("elsewhere/other.q", b"")
        os.remove(other)
        code, _, err = self.vellum("quarantine", str(self.detection_id(digest)), "--to", other)
        self.assertEqual(code, 0, err)
        data = self.box.data
        quarantine_file = entry["quarantine_file"]
        os.symlink(data, os.path.join(self.box.tree, "data-link"))
        cases = [
            # (name, target)
            ("the quarantine file itself", quarantine_file),
            ("its sealing companion", quarantine_file + ".ase"),
            ("the catalogue", os.path.join(data, "quarantine", "catalogue")),
            ("the definitions", os.path.join(data, "Vod.DAT")),
            ("a new file in the data folder", os.path.join(data, "new.exe")),
            ("the data folder reached through ..",
             os.path.join(self.box.tree, "..", "home", ".local", "share", "vellum",
                          "detections.dat")),
            ("the data folder reached through a link",
             os.path.join(self.box.tree, "data-link", "Vod.DAT")),
            ("another entry's quarantine file", other),
        ]
        kept = {path: read(path) for path in (quarantine_file, other, os.path.join(data, "Vod.DAT"),
                                               os.path.join(data, "quarantine", "catalogue"),
                                               os.path.join(data, "detections.dat"))}
        for name, target in cases:
            with self.subTest(name):
                code, out, err = self.vellum("restore", quarantine_file, target, "--force")
                self.assertEqual(code, 2, out + err)
                self.assert_one_error_line(err, "nothing restored")
                for path, content in kept.items():
                    self.assertEqual(read(path), content, path)
                self.assertFalse(os.path.exists(os.path.join(data, "new.exe")))
        # The entry still brings the file back.
        code, _, err = self.vellum("restore", str(entry["id"]))
        self.assertEqual(code, 1, err)
        self.assertEqual(read(rule), vellum_e2e.RULE_THREAT_CONTENT)

    @unittest.skipIf(os.geteuid() != 0, "only root can give a file another owner")
    def test_the_owner_and_group_come_back(self):
        rule, _ = self.box.plant()
        os.chown(rule, 1234, 5678)
        entry = self.quarantine(rule)
        code, _, err = self.vellum("restore", str(entry["id"]))
        self.assertEqual(code, 1, err)
        facts = os.stat(rule)
        self.assertEqual((facts.st_uid, facts.st_gid), (1234, 5678))

    def test_an_entry_without_owner_fields_still_restores(self):
        rule, _ = self.box.plant()
        os.chmod(rule, 0o640)
        entry = self.quarantine(rule)
        path = os.path.join(self.box.data, "quarantine", "catalogue")
        with open(path) as catalogue:
            lines = catalogue.read().splitlines(keepends=True)
        # An older command wrote 14 fields.
        lines = ["\t".join(line.rstrip("\n").split("\t")[:14]) + "\n"
                 if line.startswith("entry\t") else line for line in lines]
        with open(path, "w") as catalogue:
            catalogue.writelines(lines)
        code, _, err = self.vellum("restore", str(entry["id"]))
        self.assertEqual(code, 1, err)
        self.assertEqual(read(rule), vellum_e2e.RULE_THREAT_CONTENT)
        self.assertEqual(os.stat(rule).st_mode & 0o777, 0o640)


@unittest.skipIf(STRACE is None, "strace is needed to stop the command at a system call")
class RestoreRaceTest(RemedyTest):
    def restore_stopped_at(self, syscall, entry_id, while_stopped):
        """Runs `vellum restore ENTRY` stopped (SIGSTOP) at its first call of
        `syscall`, calls while_stopped() and lets it go on; returns the exit
        code and standard error."""
        trace = os.path.join(self.box.root, "trace")
        process = subprocess.Popen(
            [STRACE, "-f", "-o", trace, "-e", "trace=" + syscall,
             "-e", "inject=%s:signal=STOP:when=1" % syscall,
             vellum_e2e.COMMAND, "--quiet", "restore", str(entry_id)],
            env=self.box.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            stopped = None
            # Waits for the stop (a bound only against a hang, never reached
            # by a working command).
            deadline = time.monotonic() + 120
            while stopped is None and process.poll() is None and time.monotonic() < deadline:
                # strace puts the process id before a line only while it
                # traces more than one thread: the command is strace's child.
                with open(trace) if os.path.exists(trace) else open(os.devnull) as lines:
                    if "--- stopped by SIGSTOP ---" in lines.read():
                        with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as ids:
                            stopped = int(ids.read().split()[0])
                time.sleep(0.01)
            if stopped is None:
                with open(trace) as lines:
                    self.fail("the command never stopped at %s:\n%s" % (syscall, lines.read()))
            while_stopped()
            os.kill(stopped, signal.SIGCONT)
            _, err = process.communicate(timeout=120)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return process.returncode, vellum_e2e.text(err)

    def planted_entry(self):
        rule, _ = self.box.plant()
        os.chmod(rule, 0o751)
        os.utime(rule, ns=(ACCESSED_NS, MODIFIED_NS))
        return rule, self.quarantine(rule)

    def decoy(self):
        decoy = self.box.write("decoy/precious.txt", b"the attacker's choice\n", mode=0o600)
        os.utime(decoy, ns=(1_000_000_000, 1_000_000_000))
        return decoy

    def assert_decoy_untouched(self, decoy):
        facts = os.stat(decoy)
        self.assertEqual(read(decoy), b"the attacker's choice\n")
        self.assertEqual(facts.st_mode & 0o7777, 0o600)
        self.assertEqual(facts.st_mtime_ns, 1_000_000_000)

    def test_a_link_renamed_over_the_target_gets_no_mode_or_times(self):
        rule, entry = self.planted_entry()
        decoy = self.decoy()

        def plant_link():
            link = rule + ".link"
            os.symlink(decoy, link)
            os.rename(link, rule)

        self.restore_stopped_at("renameat2", entry["id"], plant_link)
        self.assert_decoy_untouched(decoy)
        self.assertEqual(leftovers(os.path.dirname(rule)), [])

    def test_a_folder_swapped_for_a_link_receives_nothing(self):
        rule, entry = self.planted_entry()
        decoy = self.decoy()
        folder = os.path.dirname(rule)

        def swap_folder():
            os.rename(folder, folder + ".moved")
            os.symlink(os.path.dirname(decoy), folder)

        self.restore_stopped_at("fchmod", entry["id"], swap_folder)
        self.assertEqual(sorted(os.listdir(os.path.dirname(decoy))), ["precious.txt"])
        self.assert_decoy_untouched(decoy)
        # The file went to the folder the restore had opened, wherever it is now.
        moved = os.path.join(folder + ".moved", os.path.basename(rule))
        self.assertEqual(read(moved), vellum_e2e.RULE_THREAT_CONTENT)
        self.assertEqual(os.stat(moved).st_mode & 0o7777, 0o751)
        self.assertEqual(leftovers(folder + ".moved"), [])


if __name__ == "__main__":
    unittest.main()
