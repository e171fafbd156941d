"""vellum scan with definitions that list files of any name by SHA-256 and
SHA-1 (sections compiled by vellum-defs): a folder's file and standard
input's data, as a user sees them."""
import hashlib
import os
import subprocess
import unittest

import vellum_e2e


SHA256_CONTENT = b"listed by its SHA-256 digest\n" * 10
SHA1_CONTENT = b"listed by its SHA-1 digest at its size\n" * 5


class FileDigestsTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        self.defs = os.path.join(self.box.root, "defs")
        os.makedirs(self.defs)
        source = os.path.join(self.defs, "digests.defs")
        with open(source, "w") as out:
            out.write("version = 2026.01.0001\ndate = 21 Jan 26\nkind = full\n"
                      "[SpywareInfo]\n1|Hashed|1|x|by SHA-256\n2|Sha1ed|1|x|by SHA-1\n[End]\n"
                      "[Threats]\n1|Kind\n[End]\n[Extensions]\nexe\n[End]\n"
                      f"[FileSHA256]\n1|{hashlib.sha256(SHA256_CONTENT).hexdigest()}|*\n[End]\n"
                      f"[FileSHA1]\n2|{hashlib.sha1(SHA1_CONTENT).hexdigest()}|"
                      f"{len(SHA1_CONTENT)}\n[End]\n")
        subprocess.run([vellum_e2e.DEFS_TOOL, "compile", source, "-o",
                        os.path.join(self.defs, "Vod.DAT")], check=True, capture_output=True)

    def scan(self, *arguments, **options):
        return self.vellum("--defs", self.defs, "scan", *arguments, **options)

    def test_a_folder_scan_finds_files_of_any_name_by_their_digests(self):
        by_sha256 = self.box.write(os.path.join("deep", "no-extension"), SHA256_CONTENT)
        by_sha1 = self.box.write("notes.txt", SHA1_CONTENT)
        self.box.write("other.txt", SHA1_CONTENT + b"!")
        code, out, err = self.scan(self.box.tree)
        self.assertEqual(code, 1, err)
        found = sorted(line for line in out.splitlines() if "file-digest" in line)
        self.assertEqual(len(found), 2, out)
        for path, threat in ((by_sha256, "Hashed"), (by_sha1, "Sha1ed")):
            matching = [line for line in found if path in line]
            self.assertEqual(len(matching), 1, out)
            self.assertIn(threat, matching[0])

    def test_standard_input_is_judged_by_each_digest(self):
        cases = [
            ("SHA-256, any size", SHA256_CONTENT, 1, "#- file-digest (standard input)"),
            ("SHA-1 at its size", SHA1_CONTENT, 1, "#- file-digest (standard input)"),
            ("SHA-1 cut by a byte", SHA1_CONTENT[:-1], 0, "no detections"),
            ("other data", SHA256_CONTENT + b"!", 0, "no detections"),
        ]
        for label, data, expected_code, shown in cases:
            with self.subTest(label):
                code, out, err = self.scan("-", input_bytes=data)
                self.assertEqual(code, expected_code, err)
                self.assertIn(shown, out)


if __name__ == "__main__":
    unittest.main()
