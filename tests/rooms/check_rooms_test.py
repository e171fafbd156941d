#!/usr/bin/env python3
"""scripts/check-rooms.py passes on the tree as it is, names the file and line
of an include that points up the order of the rooms or beside it, in the
engine and in the vellum command, and of a call of an engine export in the
command outside its session, and takes the orders from the tree's rooms.txt
and tools/vellum/rooms.txt."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-rooms.py"
LIST = "rooms.txt"
ROOMS = [room for line in (ROOT / LIST).read_text().splitlines()
         for room in line.split("#", 1)[0].split()]
# The command, with its own list, and the public header naming the exports.
COMMAND = "tools/vellum"
PUBLIC_HEADER = "include/vellum/vellum.h"


def copy_rooms(tree):
    for room in ROOMS + [COMMAND]:
        shutil.copytree(ROOT / room, tree / room)
    shutil.copy(ROOT / LIST, tree / LIST)
    (tree / PUBLIC_HEADER).parent.mkdir(parents=True)
    shutil.copy(ROOT / PUBLIC_HEADER, tree / PUBLIC_HEADER)


def run_with_line(path, added):
    """The check's result on a copy of the tree with `added` as the last line
    of `path`, and that line's number."""
    with tempfile.TemporaryDirectory() as temporary:
        tree = pathlib.Path(temporary)
        copy_rooms(tree)
        target = tree / path
        lines = target.read_text().splitlines()
        lines.append(added)
        target.write_text("\n".join(lines) + "\n")
        return run(tree), len(lines)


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

    def test_an_include_up_or_beside_in_the_command_is_named(self):
        cases = [
            ("tools/vellum/store/feed_manifest.cc", '#include "tools/vellum/commands/usage.h"',
             "tools/vellum/store/feed_manifest.cc:{line}: tools/vellum/store/ includes "
             "tools/vellum/commands/usage.h, which is above"),
            ("tools/vellum/host/host_files.h", '#include "tools/vellum/fields/number_text.h"',
             "tools/vellum/host/host_files.h:{line}: tools/vellum/host/ includes "
             "tools/vellum/fields/number_text.h, which is beside"),
            ("tools/vellum/session/engine_session.cc",
             '#include "tools/vellum/output/json_lines.h"',
             "tools/vellum/session/engine_session.cc:{line}: tools/vellum/session/ includes "
             "tools/vellum/output/json_lines.h, which is above"),
            ("tools/vellum/output/progress.cc", '#include "tools/vellum/progress.h"',
             "tools/vellum/output/progress.cc:{line}: tools/vellum/progress.h is in no room "
             "of the command"),
        ]
        for path, include, expected in cases:
            with self.subTest(path=path, include=include):
                result, line = run_with_line(path, include)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected.format(line=line), result.stdout)
                self.assertEqual(len(result.stdout.splitlines()), 1, result.stdout)

    def test_a_command_file_in_no_room_is_named(self):
        with tempfile.TemporaryDirectory() as temporary:
            tree = pathlib.Path(temporary)
            copy_rooms(tree)
            (tree / COMMAND / "loose.cc").write_text('#include "tools/vellum/main.h"\n')
            result = run(tree)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertEqual(result.stdout.splitlines(),
                             ["tools/vellum/loose.cc: in no room of the command "
                              "(tools/vellum/rooms.txt), so neither built nor checked"])

    def test_an_export_called_outside_the_session_is_named(self):
        path = "tools/vellum/actions/remedy_actions.cc"
        calls = [
            ("int32_t Quarantine() { return QuarantineFile(\"x\"); }", "QuarantineFile"),
            ("void Remove() { ::RemoveFile(); }", "RemoveFile"),
            ("int32_t Remove() { return RemoveCookie(); }", "RemoveCookie"),
            ("long Action() { long a; GetAutoAction(nullptr, &a, 0, 0, 0, 0, 0, 0); return a; }",
             "GetAutoAction"),
            ("int32_t Code() { return static_cast<int32_t>(RestoreRegistry(\"x\")); }",
             "RestoreRegistry"),
        ]
        for added, name in calls:
            with self.subTest(added=added):
                result, line = run_with_line(path, added)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f"{path}:{line}: calls the engine export {name} outside session/",
                              result.stdout)
                self.assertEqual(len(result.stdout.splitlines()), 1, result.stdout)

    def test_what_is_no_call_of_an_export_passes(self):
        cases = [
            ("tools/vellum/actions/remedy_actions.cc", "void A() { host::RemoveFile(\"x\"); }"),
            ("tools/vellum/actions/remedy_actions.cc", "void A() { EngineSession::RemoveFile(); }"),
            ("tools/vellum/actions/remedy_actions.cc",
             "void A(EngineSession& s) { s.ScanRegistry({}, nullptr); }"),
            ("tools/vellum/actions/remedy_actions.cc",
             "void A(EngineSession* s) { s->ScanMemory(0, {}, nullptr); }"),
            ("tools/vellum/actions/remedy_actions.cc", "bool RemoveFile(const std::string& path);"),
            ("tools/vellum/actions/remedy_actions.cc", "// then RemoveFile() deletes it"),
            ("tools/vellum/actions/remedy_actions.cc", 'const char* kText = "RemoveFile()";'),
            ("tools/vellum/session/engine_session.cc",
             "int32_t Again() { return static_cast<int32_t>(::RemoveFile()); }"),
        ]
        for path, added in cases:
            with self.subTest(added=added):
                result, _ = run_with_line(path, added)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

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

    def test_the_commands_order_is_its_list(self):
        # With session/ listed above store/, the store's includes of the
        # session point up.
        with tempfile.TemporaryDirectory() as temporary:
            tree = pathlib.Path(temporary)
            copy_rooms(tree)
            listing = tree / COMMAND / LIST
            levels = listing.read_text().splitlines()
            session, store = levels.index("session"), levels.index("store")
            levels[session], levels[store] = "store", "session"
            listing.write_text("\n".join(levels) + "\n")
            result = run(tree)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertRegex(result.stdout,
                             r"(?m)^tools/vellum/store/\S+:\d+: tools/vellum/store/ includes "
                             r"tools/vellum/session/engine_session.h, which is above it")


if __name__ == "__main__":
    unittest.main()
