"""A file rewritten through a shared memory mapping keeps its size and times
(tmpfs for good; ext4 while the written page is dirty): the digest cache
must not judge it by the digest of its old content. A real writer process
holds the file mapped on a tmpfs and on an ext4 image mounted for the test,
and every rescan with the cache finds what a scan without it finds."""
import os
import shutil
import subprocess
import sys
import time

import vellum_e2e
from test_digest_cache import findings

# A writer through a shared mapping: maps the file, writes its first byte
# again (the page is then dirty and writable), says "mapped", and then for
# each line of its input writes that many bytes of the threat at the start
# of the mapping (the whole of it for "threat") and says "written".
WRITER = r"""
import mmap, sys
path, content = sys.argv[1], bytes.fromhex(sys.argv[2])
with open(path, "r+b") as f:
    view = mmap.mmap(f.fileno(), 0, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
view[0:1] = view[0:1]
print("mapped", flush=True)
for line in sys.stdin:
    view[0:len(content)] = content
    print("written", flush=True)
"""


def mount_or_skip(test, arguments, point):
    if os.geteuid() != 0 or shutil.which("mount") is None:
        test.skipTest("mounting a file system for the test needs root")
    os.makedirs(point)
    result = subprocess.run(["mount", *arguments, point], capture_output=True)
    if result.returncode != 0:
        test.skipTest("cannot mount %s: %s" % (arguments, vellum_e2e.text(result.stderr)))
    test.addCleanup(subprocess.run, ["umount", "-l", point], capture_output=True)


class MappedWriteTest(vellum_e2e.SandboxTest):
    def tmpfs(self):
        point = os.path.join(self.box.root, "tmpfs")
        mount_or_skip(self, ["-t", "tmpfs", "-o", "size=4m", "tmpfs"], point)
        return point

    def ext4(self):
        if shutil.which("mkfs.ext4") is None:
            self.skipTest("no mkfs.ext4 to make an ext4 image")
        image = os.path.join(self.box.root, "ext4.img")
        with open(image, "wb") as out:
            out.truncate(16 << 20)
        made = subprocess.run(["mkfs.ext4", "-q", "-F", image], capture_output=True)
        self.assertEqual(made.returncode, 0, vellum_e2e.text(made.stderr))
        point = os.path.join(self.box.root, "ext4")
        mount_or_skip(self, ["-o", "loop", image], point)
        return point

    def start_writer(self, path, content):
        writer = subprocess.Popen([sys.executable, "-c", WRITER, path, content.hex()],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.stdin.close)
        self.assertEqual(writer.stdout.readline(), "mapped\n")
        return writer

    def scan(self, folder, *options):
        code, out, err = self.vellum("--json", "scan", *options, folder)
        self.assertIn(code, (0, 1), err)
        return findings(out)

    def check(self, folder):
        threat = vellum_e2e.DIGEST_THREAT_CONTENT
        path = os.path.join(folder, "Downloads", "setup-helper.exe")
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as out:
            out.write(b"h" * len(threat))
        writer = self.start_writer(path, threat)
        # The cache keeps only files that last changed a while before the scan.
        time.sleep(3.1)
        before = os.stat(path)
        self.assertEqual(self.scan(folder)[0], [], "the harmless content")

        writer.stdin.write("threat\n")
        writer.stdin.flush()
        self.assertEqual(writer.stdout.readline(), "written\n")
        with open(path, "rb") as written:
            self.assertEqual(written.read(), threat)
        after = os.stat(path)
        stamp = lambda s: (s.st_ino, s.st_size, s.st_mtime_ns, s.st_ctime_ns)
        unmoved = stamp(before) == stamp(after)
        expected = self.scan(folder, "--no-cache")
        self.assertEqual([p for p, _, _ in expected[0]], [path])
        for round in range(3):
            self.assertEqual(self.scan(folder), expected,
                             "rescan %d with the cache (stamp unmoved: %s)" % (round, unmoved))
        # The writer gone, the file still holds the threat with its old stamp.
        writer.stdin.close()
        self.assertEqual(writer.wait(timeout=60), 0)
        for round in range(2):
            self.assertEqual(self.scan(folder), expected, "rescan %d, the writer gone" % round)

    def test_a_file_written_through_a_mapping_on_tmpfs_is_judged_by_its_content(self):
        self.check(self.tmpfs())

    def test_a_file_written_through_a_mapping_on_ext4_is_judged_by_its_content(self):
        self.check(self.ext4())


if __name__ == "__main__":
    import unittest
    unittest.main()
