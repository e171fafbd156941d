"""A scan learns that the definitions load and the scan ended from the
engine's status events: no process or thread of it sleeps 20 ms or more
(strace shows every sleep it asks for), and it still finds what it finds."""
import os
import re
import shutil
import subprocess
import unittest

import vellum_e2e

# A sleep request as strace prints it: nanosleep({tv_sec=S, tv_nsec=N}, ...)
# or clock_nanosleep(CLOCK, FLAGS, {tv_sec=S, tv_nsec=N}, ...), after the
# thread number that -f adds.
SLEEP = re.compile(r"\b(clock_nanosleep|nanosleep)\((?:(CLOCK_\w+), ([\w|]+), )?"
                   r"\{tv_sec=(\d+), tv_nsec=(\d+)\}")

LONGEST_ALLOWED_SECONDS = 0.020


def requested_sleeps(trace):
    """(call, seconds, absolute) of every sleep request in an strace log."""
    sleeps = []
    for line in trace.splitlines():
        match = SLEEP.search(line)
        if match:
            call, _clock, flags, seconds, nanoseconds = match.groups()
            sleeps.append((call, int(seconds) + int(nanoseconds) / 1e9,
                           "TIMER_ABSTIME" in (flags or "")))
    return sleeps


@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class WaitingTest(vellum_e2e.SandboxTest):
    def traced_scan(self, *arguments):
        """Runs vellum under strace; returns (code, out, err, sleeps)."""
        log = os.path.join(self.box.root, "strace.log")
        command = ["strace", "-f", "-q", "-o", log, "-e", "trace=clock_nanosleep,nanosleep",
                   vellum_e2e.COMMAND, *arguments]
        # LeakSanitizer cannot run under ptrace: in a sanitizer build the
        # traced run leaves the leak check to the other tests.
        env = dict(self.box.env)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        result = subprocess.run(command, env=env, capture_output=True, timeout=120)
        with open(log, encoding="utf-8", errors="replace") as trace:
            text = trace.read()
        # The trace saw the program: its own exit is in it.
        self.assertIn("+++ exited with", text)
        return (result.returncode, vellum_e2e.text(result.stdout),
                vellum_e2e.text(result.stderr), requested_sleeps(text))

    def assert_no_long_sleep(self, sleeps):
        absolute = [sleep for sleep in sleeps if sleep[2]]
        self.assertEqual(absolute, [], "a sleep until a time of day cannot be measured")
        long = [sleep for sleep in sleeps if sleep[1] >= LONGEST_ALLOWED_SECONDS]
        self.assertEqual(long, [], "sleeps of 20 ms or more")

    def test_a_load_and_a_scan_of_a_small_tree_sleep_less_than_20_ms(self):
        rule, digest = self.box.plant()
        for subfolder in range(5):
            self.box.write(os.path.join("more", str(subfolder), "readme.txt"), b"nothing\n" * 30)
        # The first command of the sandbox puts the sample definitions in
        # place and loads them; the second finds them there.
        for attempt in range(2):
            code, out, err, sleeps = self.traced_scan("scan", self.box.tree)
            self.assertEqual(code, 1, err)
            for path in (rule, digest):
                self.assertEqual(len([line for line in out.splitlines() if path in line]), 1, out)
            self.assertIn("2 detections", out.splitlines()[-1])
            self.assertIn("9 files", out.splitlines()[-1])
            self.assert_no_long_sleep(sleeps)

    def test_the_parser_reads_the_sleeps_strace_prints(self):
        # The test above is only as good as its reading of strace's lines.
        trace = ("4711  clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=0, tv_nsec=55000000}, "
                 "0x7ffd3d6bbcb0) = 0\n"
                 "4712  nanosleep({tv_sec=1, tv_nsec=5000000}, NULL) = 0\n"
                 "4713  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, {tv_sec=9, tv_nsec=0}, "
                 "NULL <unfinished ...>\n"
                 "4711  <... clock_nanosleep resumed>0x7ffd3d6bbce0) = 0\n")
        self.assertEqual(requested_sleeps(trace), [("clock_nanosleep", 0.055, False),
                                                   ("nanosleep", 1.005, False),
                                                   ("clock_nanosleep", 9.0, True)])


if __name__ == "__main__":
    unittest.main()
