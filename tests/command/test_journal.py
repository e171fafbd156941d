"""The scan's journal entries (read back from the recording sink, and from
the system's journal where journald runs) and the log's "found" form."""
import hashlib
import json
import os
import shutil
import socket
import subprocess
import time
import unittest
import urllib.parse

import vellum_e2e
from test_scan import human
from vellum_e2e import DIGEST_THREAT_CONTENT, RULE_THREAT_CONTENT, RULE_THREAT_NAME, THREAT_NAME

DETECTION_ID = "f33d6502efa64599bef97c7f2755f825"
SUMMARY_ID = "b0b8ca336022428da538229927fa21b2"
SAMPLE_VERSION = "2026.01.0001"
JOURNAL_SOCKET = "/run/systemd/journal/socket"


def journald_runs():
    """True when journald listens (a socket left by one that stopped refuses
    the connection) and journalctl reads its files."""
    if shutil.which("journalctl") is None:
        return False
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as listener:
            listener.connect(JOURNAL_SOCKET)
    except OSError:
        return False
    return subprocess.run(["journalctl", "--header", "-q"], capture_output=True).returncode == 0


class JournalTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        # The rule of when to write looks at what systemd sets: a test run
        # inside a unit must not carry it into these scans.
        for name in ("JOURNAL_STREAM", "INVOCATION_ID", "VELLUM_JOURNAL_RECORD"):
            self.box.env.pop(name, None)
        self.record = os.path.join(self.box.root, "journal.jsonl")

    def scan(self, *arguments, env=None, input_bytes=None, record=True):
        """Runs vellum --quiet scan; returns (code, out, err, entries
        recorded, None when nothing was)."""
        saved = dict(self.box.env)
        if record:
            self.box.env["VELLUM_JOURNAL_RECORD"] = self.record
        self.box.env.update(env or {})
        try:
            result = self.box.run("--quiet", "scan", *arguments, input_bytes=input_bytes)
        finally:
            self.box.env = saved
        entries = None
        if os.path.exists(self.record):
            with open(self.record, encoding="utf-8") as source:
                entries = [json.loads(line) for line in source]
            os.remove(self.record)
        return (result.returncode, vellum_e2e.text(result.stdout), vellum_e2e.text(result.stderr),
                entries)

    def test_each_detection_and_the_summary_carry_their_fields(self):
        odd = os.path.join("odd: folder\nwith a newline", "SAMPLES")
        rule = self.box.write(os.path.join(odd, RULE_THREAT_NAME), RULE_THREAT_CONTENT)
        digest_tree = os.path.join(self.box.root, "digest")
        os.makedirs(digest_tree)
        digest = os.path.join(digest_tree, "setup.exe")
        with open(digest, "wb") as out:
            out.write(DIGEST_THREAT_CONTENT)
        clean = os.path.join(self.box.root, "clean")
        os.makedirs(clean)
        missing = os.path.join(self.box.root, "missing")

        def found(path, kind, line, threats=THREAT_NAME, number="1", digest=None):
            fields = {"MESSAGE": line, "MESSAGE_ID": DETECTION_ID, "PRIORITY": "4",
                      "SYSLOG_IDENTIFIER": "vellum", "VELLUM_PATH": path, "VELLUM_KIND": kind}
            if threats:
                fields["VELLUM_THREATS"] = threats
            if number:
                fields["VELLUM_DETECTION_ID"] = number
            if digest:
                fields["VELLUM_DIGEST"] = digest
            fields["VELLUM_DEFINITIONS_VERSION"] = SAMPLE_VERSION
            return fields

        def summary(priority, files, detections, errors, code):
            return {"MESSAGE_ID": SUMMARY_ID, "PRIORITY": priority, "SYSLOG_IDENTIFIER": "vellum",
                    "VELLUM_FILES": files, "VELLUM_DETECTIONS": detections, "VELLUM_UNREAD": "0",
                    "VELLUM_ERRORS": errors, "VELLUM_INTERRUPTED": "0", "VELLUM_ACTION": "report",
                    "VELLUM_EXIT_CODE": code, "VELLUM_DEFINITIONS_VERSION": SAMPLE_VERSION}

        shown_rule = rule.replace("\n", "?")
        cases = (
            ("a rule detection under a path with ': ' and a newline", [self.box.tree], None, 1,
             [found(rule, "file-rule", f"#1 file-rule {shown_rule} [{THREAT_NAME}]")],
             summary("4", "1", "1", "0", "1")),
            ("a digest detection", [digest_tree], None, 1,
             [found(digest, "file-digest", f"#1 file-digest {digest} [{THREAT_NAME}]")],
             summary("4", "1", "1", "0", "1")),
            ("standard input's data: no threat names, no id", ["-"], DIGEST_THREAT_CONTENT, 1,
             [found("-", "file-digest", "#- file-digest (standard input) [listed digest]",
                    threats=None, number=None,
                    digest=hashlib.md5(DIGEST_THREAT_CONTENT).hexdigest().upper())],
             summary("4", "1", "1", "0", "1")),
            ("a clean scan", [clean], None, 0, [], summary("6", "0", "0", "0", "0")),
            ("an error", [clean, missing], None, 2, [], summary("3", "0", "0", "1", "2")),
        )
        for label, paths, data, code, detections, expected_summary in cases:
            with self.subTest(label):
                got_code, out, err, entries = self.scan(*paths, "--journal", input_bytes=data)
                self.assertEqual(got_code, code, err)
                self.assertIsNotNone(entries, "nothing was sent to the journal")
                self.assertEqual(entries[:-1], detections)
                last = dict(entries[-1])
                # The summary's MESSAGE is the summary line the scan printed.
                message = last.pop("MESSAGE")
                self.assertEqual(message, out.splitlines()[-1])
                bytes_listed = last.pop("VELLUM_BYTES")
                self.assertIn(f"({human(int(bytes_listed))} listed", message)
                self.assertEqual(last, expected_summary)

    def test_the_journal_is_written_under_systemd_or_when_asked(self):
        self.box.write(os.path.join("SAMPLES", RULE_THREAT_NAME), RULE_THREAT_CONTENT)
        cases = (
            ("neither asked nor under systemd", [], {}, False),
            ("--journal", ["--journal"], {}, True),
            ("the output goes to the journal", [], {"JOURNAL_STREAM": "8:12345"}, True),
            ("in a systemd unit", [], {"INVOCATION_ID": "0123456789abcdef0123456789abcdef"}, True),
            ("set but empty", [], {"JOURNAL_STREAM": "", "INVOCATION_ID": ""}, False),
            ("--no-journal under systemd", ["--no-journal"],
             {"JOURNAL_STREAM": "8:12345", "INVOCATION_ID": "0123"}, False),
        )
        for label, options, env, written in cases:
            with self.subTest(label):
                code, out, err, entries = self.scan(self.box.tree, *options, env=env)
                self.assertEqual(code, 1, err)
                self.assertEqual(err, "")
                if written:
                    self.assertEqual([e["MESSAGE_ID"] for e in entries], [DETECTION_ID, SUMMARY_ID])
                else:
                    self.assertIsNone(entries)
        code, out, err, entries = self.scan(self.box.tree, "--journal", "--no-journal")
        self.assertEqual(code, 2)
        self.assertIn("--journal and --no-journal do not go together", err)

    def test_a_journal_that_cannot_be_reached_leaves_the_scan_as_it_is(self):
        self.box.write(os.path.join("SAMPLES", RULE_THREAT_NAME), RULE_THREAT_CONTENT)
        code, plain_out, err, entries = self.scan(self.box.tree, record=False)
        self.assertEqual((code, err, entries), (1, "", None))
        unreachable = [("a journal that refuses the entries",
                        {"VELLUM_JOURNAL_RECORD": os.path.join(self.box.root, "no", "such")},
                        "cannot be opened")]
        if not os.path.exists(JOURNAL_SOCKET):
            unreachable.append(("no journald on this machine", {}, "no journal listens at"))
        for label, env, reason in unreachable:
            with self.subTest(label):
                code, out, err, entries = self.scan(self.box.tree, "--journal", env=env,
                                                    record=False)
                self.assertEqual(code, 1)
                self.assertEqual(out.splitlines()[:-1], plain_out.splitlines()[:-1])
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("the journal cannot be reached", err)
                self.assertIn(reason, err)

    def test_the_system_journal_holds_the_entries(self):
        if not journald_runs():
            self.skipTest(f"journald does not run here (nothing listens at {JOURNAL_SOCKET} "
                          "or journalctl --header fails): the entries were checked with the recording sink only")
        path = self.box.write(os.path.join("a: folder", "SAMPLES", RULE_THREAT_NAME),
                              RULE_THREAT_CONTENT)
        # The entries are told from every other program's by the scan's
        # process id, which journald records with each (_PID).
        scan = subprocess.Popen([vellum_e2e.COMMAND, "--quiet", "scan", self.box.tree,
                                 "--journal"], env=self.box.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        out, err = scan.communicate(timeout=120)
        self.assertEqual(scan.returncode, 1, err)
        self.assertEqual(err, "")
        read = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and len(read) < 2:
            shown = subprocess.run(["journalctl", "-o", "json", "--no-pager", f"_PID={scan.pid}",
                                    "SYSLOG_IDENTIFIER=vellum"], capture_output=True, text=True)
            read = [json.loads(line) for line in shown.stdout.splitlines() if line.strip()]
            if len(read) < 2:
                time.sleep(0.2)
        self.assertEqual(len(read), 2, "the scan's two entries are not in the journal")
        detection, summary = read
        names = ("MESSAGE_ID", "PRIORITY", "MESSAGE", "VELLUM_PATH", "VELLUM_KIND",
                 "VELLUM_THREATS", "VELLUM_DEFINITIONS_VERSION", "VELLUM_DETECTIONS",
                 "VELLUM_EXIT_CODE", "CODE_FILE")
        self.assertEqual({name: detection[name] for name in names if name in detection},
                         {"MESSAGE_ID": DETECTION_ID, "PRIORITY": "4",
                          "MESSAGE": f"#1 file-rule {path} [{THREAT_NAME}]",
                          "VELLUM_PATH": path, "VELLUM_KIND": "file-rule",
                          "VELLUM_THREATS": THREAT_NAME,
                          "VELLUM_DEFINITIONS_VERSION": SAMPLE_VERSION})
        self.assertEqual({name: summary[name] for name in names if name in summary},
                         {"MESSAGE_ID": SUMMARY_ID, "PRIORITY": "4",
                          "MESSAGE": out.splitlines()[-1], "VELLUM_DETECTIONS": "1",
                          "VELLUM_EXIT_CODE": "1",
                          "VELLUM_DEFINITIONS_VERSION": SAMPLE_VERSION})


class FoundLogTest(vellum_e2e.SandboxTest):
    def test_each_detection_is_one_found_line_with_its_path_made_safe(self):
        names = {
            "plain.exe": "plain.exe",
            "setup: helper.exe": "setup%3A helper.exe",
            "new\nline.exe": "new%0Aline.exe",
            "tab\there.exe": "tab%09here.exe",
            "100%.exe": "100%25.exe",
            "a:b.exe": "a:b.exe",
        }
        for name in names:
            self.box.write(name, DIGEST_THREAT_CONTENT)
        log = os.path.join(self.box.root, "found.log")
        for run in range(2):
            result = self.box.run("--quiet", "scan", self.box.tree, "--log", log,
                                  "--log-format", "found")
            self.assertEqual(result.returncode, 1, result.stderr)
        with open(log, encoding="utf-8") as source:
            lines = source.read().splitlines()
        expected = sorted(f"{self.box.tree}/{safe}: {THREAT_NAME} FOUND" for safe in names.values())
        runs = [lines[:len(names)], lines[len(names) + 1:2 * len(names) + 1]]
        for found_lines in runs:
            self.assertEqual(sorted(found_lines), expected)
            # One ": " per line, and percent-decoding gives the path back.
            for line in found_lines:
                self.assertEqual(line.count(": "), 1, line)
                path = urllib.parse.unquote(line.rsplit(": ", 1)[0])
                self.assertIn(os.path.basename(path), names)
        # The summary line is as in the text form, with its time.
        for summary in (lines[len(names)], lines[-1]):
            self.assertRegex(summary, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ scanned 6 files .*: "
                                      r"6 detections$")
        self.assertEqual(len(lines), 2 * (len(names) + 1))

    def test_the_log_goes_to_standard_output_with_a_dash(self):
        for form, expected in (("found", f"-: listed-digest FOUND"),
                               ("text", "#- file-digest (standard input) [listed digest]")):
            with self.subTest(form):
                result = self.box.run("--quiet", "--json", "scan", "-", "--log", "-",
                                      "--log-format", form, input_bytes=DIGEST_THREAT_CONTENT)
                self.assertEqual(result.returncode, 1, result.stderr)
                out = vellum_e2e.text(result.stdout).splitlines()
                self.assertFalse(os.path.exists(os.path.join(self.box.home, "-")))
                # After the JSON Lines: the log's record.
                self.assertEqual(json.loads(out[0])["type"], "detection")
                self.assertEqual(json.loads(out[1])["type"], "summary")
                logged = out[2:]
                self.assertEqual(len(logged), 2, out)
                if form == "found":
                    self.assertEqual(logged[0], expected)
                else:
                    self.assertRegex(logged[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ")
                    self.assertEqual(logged[0].split(" ", 1)[1], expected)
                self.assertRegex(logged[1], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ scanned 1 file ")

    def test_help_names_the_options(self):
        result = self.box.run("--help")
        shown = vellum_e2e.text(result.stdout + result.stderr)
        for option in ("--log-format FORM", "PATH: THREAT FOUND", "--journal", "--no-journal",
                       "$JOURNAL_STREAM", "$INVOCATION_ID"):
            self.assertIn(option, shown)

    def test_log_format_errors(self):
        for arguments, message in (
                (["--log-format", "found"], "--log-format goes with --log"),
                (["--log", "x.log", "--log-format", "syslog"],
                 "--log-format takes text or found, not \"syslog\"")):
            with self.subTest(message):
                result = self.box.run("scan", self.box.tree, *arguments)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, vellum_e2e.text(result.stderr))


if __name__ == "__main__":
    unittest.main()
