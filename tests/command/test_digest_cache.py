"""The digest cache as a user sees it: vellum scan keeps the digests of the
files it read in the data folder, a rescan gives the same output, a file
changed in place with its times put back is judged anew, vellum cache clear
drops the cache and scan --no-cache neither reads nor writes it."""
import json
import os
import time

import vellum_e2e

CACHE = "digests.cache"


def findings(out):
    """(path, kind, threats) of each detection of --json output, and the
    summary's counts."""
    objects = [json.loads(line) for line in out.splitlines()]
    found = sorted((o["path"], o["kind"], tuple(o["threats"]))
                   for o in objects if o["type"] == "detection")
    summary = objects[-1]
    return found, (summary["files"], summary["bytes"], summary["detections"], summary["unread"])


class DigestCacheTest(vellum_e2e.SandboxTest):
    def cache_file(self):
        return os.path.join(self.box.data, CACHE)

    def scan(self, *options, expected_code=1):
        code, out, err = self.vellum("--json", "scan", *options, self.box.tree)
        self.assertEqual(code, expected_code, err)
        return findings(out)

    def test_rescans_give_the_same_output_and_a_change_is_seen(self):
        _, digest = self.box.plant()
        harmless = self.box.write(os.path.join("Downloads", "other.exe"), b"h" * 118)
        # The cache keeps only files that last changed a while before the scan.
        time.sleep(3.1)
        first = self.scan()
        size = os.path.getsize(self.cache_file())
        self.assertGreater(size, 40)
        self.assertEqual((size - 40) % 64, 0, "whole entries of 64 bytes")
        self.assertEqual(self.scan(), first)
        self.assertEqual(os.path.getsize(self.cache_file()), size, "nothing new to keep")

        # The digest threat rewritten in place with a harmless content of its
        # size, its times put back: the cache must not hide the change.
        kept = os.stat(digest)
        with open(harmless, "rb") as source:
            content = source.read()
        with open(digest, "r+b") as target:
            target.write(content)
        os.utime(digest, ns=(kept.st_atime_ns, kept.st_mtime_ns))
        self.assertEqual(os.path.getsize(digest), kept.st_size)
        cached = self.scan()
        self.assertEqual(cached, self.scan("--no-cache"))
        self.assertNotIn(digest, [path for path, _, _ in cached[0]])
        self.assertEqual(len(cached[0]), len(first[0]) - 1)

    def test_cache_clear_removes_the_file_and_no_cache_writes_none(self):
        self.box.plant()
        time.sleep(3.1)
        self.scan()
        self.assertTrue(os.path.exists(self.cache_file()))
        code, out, err = self.vellum("cache", "clear")
        self.assertEqual(code, 0, err)
        self.assertIn("removed the digest cache " + self.cache_file(), out)
        self.assertFalse(os.path.exists(self.cache_file()))
        code, out, err = self.vellum("cache", "clear")
        self.assertEqual(code, 0, err)
        self.assertIn("no digest cache in " + self.box.data, out)

        self.scan("--no-cache")
        self.assertFalse(os.path.exists(self.cache_file()), "--no-cache writes no cache")
        self.assertEqual([name for name in os.listdir(self.box.data) if name.startswith(CACHE)], [])

    def test_cache_takes_one_action(self):
        for arguments in (["cache"], ["cache", "drop"], ["cache", "clear", "more"]):
            with self.subTest(arguments):
                code, _, err = self.vellum(*arguments)
                self.assertEqual(code, 2)
                self.assertIn("cache takes one action: clear", err)
