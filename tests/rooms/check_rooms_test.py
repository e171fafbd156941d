#!/usr/bin/env python3
"""scripts/check-rooms.py passes on the tree as it is, names the file and line
of an include that points up the order of the rooms or beside it, and takes
the order from the tree's rooms.txt."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-rooms.py"
LIST = "rooms.txt"
# The rooms of the list but those nested in another (copied with it).
ROOMS = [room for line in (ROOT / LIST).read_text().splitlines()
         for room in line.split("#", 1)[0].split() if "/" not in room]


def copy_rooms(tree):
    for room in ROOMS:
        shutil.copytree(ROOT / room, tree / room)
    shutil.copy(ROOT / LIST, tree / LIST)


def run(tree):
    return subprocess.run([sys.executable, str(SCRIPT), str(tree)], capture_output=True,
                          text=True)


class CheckRooms(unittest.TestCase):
    def test_the_tree_keeps_the_order(self):
        result = run(ROOT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_an_include_up_or_beside_is_named(self):
        cases = [
            ("records/item_list.h", '#include "engine/scan_engine.h"',
             "records/item_list.h:{line}: records/ includes engine/scan_engine.h, which is above"),
            ("trust/trust_list.cc", '#include "autoaction/settings_file.h"',
             "trust/trust_list.cc:{line}: trust/ includes autoaction/settings_file.h, which is beside"),
            ("scan/file_check.cc", '#include "remedy/file_actions.h"',
             "scan/file_check.cc:{line}: scan/ includes remedy/file_actions.h, which is beside"),
            ("cipher/md5.cc", '#include "vellum/vellum.h"',
             "cipher/md5.cc:{line}: vellum/vellum.h is for the export shims alone"),
        ]
        for path, include, expected in cases:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as temporary:
                tree = pathlib.Path(temporary)
                copy_rooms(tree)
                target = tree / path
                lines = target.read_text().splitlines()
                lines.append(include)
                target.write_text("\n".join(lines) + "\n")
                result = run(tree)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected.format(line=len(lines)), result.stdout)
                self.assertEqual(len(result.stdout.splitlines()), 1, result.stdout)

    def test_the_order_is_the_lists(self):
        # With records/ listed above definitions/, the definitions' includes of
        # records/ point up, and the check names them.
        with tempfile.TemporaryDirectory() as temporary:
            tree = pathlib.Path(temporary)
            copy_rooms(tree)
            levels = (ROOT / LIST).read_text().splitlines()
            records, definitions = levels.index("records"), levels.index("definitions")
            levels[records], levels[definitions] = "definitions", "records"
            (tree / LIST).write_text("\n".join(levels) + "\n")
            result = run(tree)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertRegex(result.stdout,
                             r"(?m)^definitions/\S+:\d+: definitions/ includes records/\S+, "
                             r"which is above it", result.stdout)


if __name__ == "__main__":
    unittest.main()
