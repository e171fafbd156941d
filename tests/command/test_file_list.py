"""vellum scan --file-list as a stream: each path is judged once however
often the list names it, a list fed through a FIFO is read in bounded
memory whatever its length, and an entry too long for a path is reported
and skipped while the others are scanned."""
import os
import subprocess
import tempfile
import threading

import vellum_e2e
from test_scan import detections_of, json_lines
from vellum_e2e import DIGEST_THREAT_CONTENT

LONGEST = 65536


class FileListTest(vellum_e2e.SandboxTest):
    def scan_list(self, listing, *options):
        """(exit code, JSON objects, stderr, peak resident kilobytes) of a
        scan whose file list comes through a FIFO written as it is read."""
        fifo = os.path.join(self.box.root, "list.fifo")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as out:
                for chunk in listing:
                    out.write(chunk)

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        # A sanitizer build keeps freed memory aside for a while: none here,
        # so that the peak is what the command holds.
        env = dict(self.box.env)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
        # The output goes to files: the command never waits for a reader.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen([vellum_e2e.COMMAND, "--json", "scan", "--file-list",
                                        fifo, *options], env=env, stdout=out, stderr=err)
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            output, errors = out.read(), err.read()
        os.unlink(fifo)
        feeder.join(timeout=60)
        self.assertFalse(feeder.is_alive(), "the whole list was read")
        return process.returncode, json_lines(vellum_e2e.text(output)), vellum_e2e.text(errors), \
            usage.ru_maxrss

    def test_a_path_named_many_times_is_judged_once_in_bounded_memory(self):
        threat = self.box.write("dup/threat.exe", DIGEST_THREAT_CONTENT)
        clean = self.box.write("dup/clean.exe", b"c" * 100)
        relative = os.path.relpath(threat, self.box.root)
        # About 128 MB of lines naming two files: each is judged once.
        block = ((threat + "\n" + clean + "\n") * 4096).encode()
        copies = (128 << 20) // len(block)
        code, objects, err, peak_kb = self.scan_list([block] * copies)
        self.assertEqual(code, 1, err)
        self.assertEqual([d["path"] for d in detections_of(objects)], [threat])
        summary = objects[-1]
        self.assertEqual((summary["files"], summary["detections"]), (2, 1), summary)
        # Against the same scan of a list of two lines, in the same build (a
        # sanitizer's own memory and the threads' stacks count in both):
        # 128 MB of lines add far less than the list.
        code, _, err, baseline_kb = self.scan_list([(threat + "\n" + clean + "\n").encode()])
        self.assertEqual(code, 1, err)
        self.assertLess(peak_kb - baseline_kb, 32 << 10, "the list is not held")

        # The same path as given on the command line, or spelt otherwise.
        spelt = os.path.join(os.path.dirname(threat), ".", "threat.exe")
        listing = "\n".join([threat, spelt, threat, clean]).encode() + b"\n"
        code, out, err = self.vellum("--json", "scan", threat, "--file-list", "-",
                                     input_bytes=listing)
        self.assertEqual(code, 1, err)
        objects = json_lines(out)
        self.assertEqual([d["path"] for d in detections_of(objects)], [threat])
        self.assertEqual(objects[-1]["files"], 2)
        code, out, err = self.vellum("--json", "scan", "--file-list", "-",
                                     input_bytes=(relative + "\n" + threat + "\n").encode(),
                                     cwd=self.box.root)
        self.assertEqual(code, 1, err)
        self.assertEqual(len(detections_of(json_lines(out))), 1)

    def test_an_entry_too_long_for_a_path_is_reported_and_skipped(self):
        first = self.box.write("long/first.exe", DIGEST_THREAT_CONTENT)
        last = self.box.write("long/last.exe", DIGEST_THREAT_CONTENT)
        cases = [
            ("one past the limit", b"x" * (LONGEST + 1), [], 1),
            ("far past it", b"y" * (8 << 20), [], 1),
            ("at the limit", b"z" * LONGEST, [], 0),
            ("at the limit, CRLF", b"z" * LONGEST + b"\r", [], 0),
            ("NUL-separated, past it", b"w" * (LONGEST + 1), ["-0"], 1),
        ]
        for label, entry, options, too_long in cases:
            with self.subTest(label):
                end = b"\0" if options else b"\n"
                listing = [first.encode() + end, entry + end, last.encode() + end]
                code, objects, err, _ = self.scan_list(listing, *options)
                self.assertEqual(code, 1, err)
                self.assertEqual(sorted(d["path"] for d in detections_of(objects)),
                                 sorted([first, last]))
                errors = [o for o in objects if o["type"] == "error"]
                if too_long:
                    self.assertEqual(len(errors), 1, errors)
                    self.assertTrue(errors[0]["path"].endswith(", entry 2"), errors)
                    self.assertIn("longer than 65536 bytes", errors[0]["reason"])
                else:
                    # A path of that length is a path: it is not there.
                    self.assertEqual([e["reason"] for e in errors],
                                     ["no such file or folder (from the file list)"])
                self.assertEqual(objects[-1]["unread"], 1)


if __name__ == "__main__":
    import unittest
    unittest.main()
