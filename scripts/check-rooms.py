#!/usr/bin/env python3
"""Checks that the includes of the engine core and of the vellum command
point down the order of their rooms, and that the command drives the engine
from one room.

The engine's rooms, lowest first, are the levels of rooms.txt at the top of
the tree; the command's those of tools/vellum/rooms.txt, inside tools/vellum/
(docs/conventions.md says what each holds). A file may include the files of
its own room and of the rooms below it; two rooms on one level stand side by
side and include neither each other nor anything above. In the engine the
public header (vellum/vellum.h) is for the top level, the export shims,
alone; the generated build settings (vellum/build_keys.h) are for any room.
The command may include any header outside its own folder, but only its
session room calls the functions vellum/vellum.h declares (the exports).

Prints each include that points up (or sideways) and each call of an export
outside the session as FILE:LINE, and each source file of the command in no
room as FILE, and exits 1; exits 0 when there is none.
"""
import pathlib
import re
import sys

ANYWHERE = {"vellum/build_keys.h"}
EXPORTS_ONLY = {"vellum/vellum.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
COMMAND = "tools/vellum"
COMMAND_DRIVER = "session"
PUBLIC_HEADER = "include/vellum/vellum.h"
EXPORT_DECLARATION = re.compile(r"VELLUM_CALL\s+(\w+)\s*\(")
STRING_OR_COMMENT = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|//.*$')


def read_levels(path, prefix=""):
    """The levels of a rooms list, lowest first, each a list of rooms (with
    `prefix` before each name)."""
    levels = []
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            levels.append([prefix + room for room in line.split()])
    return levels


def room_of(levels, path):
    """The room a path inside the repository belongs to, with its level, or None."""
    text = path.as_posix()
    for level, rooms in enumerate(levels):
        for room in rooms:
            if text == room or text.startswith(room + "/"):
                return room, level
    return None


def sources(root, levels):
    """(relative path, room, level) of each source file of the rooms."""
    for level, rooms in enumerate(levels):
        for room in rooms:
            where = root / room
            paths = [where] if where.is_file() else sorted(where.rglob("*"))
            for path in paths:
                if path.suffix in (".h", ".cc") and path.is_file():
                    yield path.relative_to(root), room, level


def relative_lines(root, relative):
    return (root / relative).read_text(errors="replace").splitlines()


def upward(levels, relative, number, room, level, target):
    """The problem of an include of `target` in a room, or None."""
    other = room_of(levels, pathlib.PurePosixPath(target))
    if other is None or other[0] == room:
        return None
    if other[1] >= level:
        where = "beside" if other[1] == level else "above"
        return (f"{relative}:{number}: {room}/ includes {target}, "
                f"which is {where} it in the order of the rooms")
    return None


def check_engine(root, problems):
    levels = read_levels(root / "rooms.txt")
    top = levels[-1]
    for relative, room, level in sources(root, levels):
        for number, line in enumerate(relative_lines(root, relative), 1):
            match = INCLUDE.match(line)
            if not match or match.group(1) in ANYWHERE:
                continue
            target = match.group(1)
            if target in EXPORTS_ONLY:
                if room not in top:
                    problems.append(f"{relative}:{number}: {target} is for the export shims alone")
                continue
            if room_of(levels, pathlib.PurePosixPath(target)) is None:
                problems.append(f"{relative}:{number}: {target} is in no room of the core")
                continue
            problem = upward(levels, relative, number, room, level, target)
            if problem:
                problems.append(problem)


def export_names(root):
    return set(EXPORT_DECLARATION.findall((root / PUBLIC_HEADER).read_text()))


def export_calls(line, names):
    """The exports `line` calls (strings and comments left out): a name with
    its argument list, not after a member access (. ->), a qualified name
    other than the global one (host::RemoveFile), or a word other than
    return (a declaration's type)."""
    code = STRING_OR_COMMENT.sub('""', line)
    for match in re.finditer(r"\b(\w+)\s*\(", code):
        if match.group(1) not in names:
            continue
        before = code[:match.start()]
        if before.endswith("::"):
            before = before[:-2]
            if re.search(r"[\w:>]$", before):
                continue
        before = before.rstrip()
        if before.endswith(".") or before.endswith("->"):
            continue
        word = re.search(r"\w+$", before)
        if word and word.group(0) != "return":
            continue
        yield match.group(1)


def check_command(root, problems):
    listing = root / COMMAND / "rooms.txt"
    if not listing.is_file():
        return
    levels = read_levels(listing, COMMAND + "/")
    driver = f"{COMMAND}/{COMMAND_DRIVER}"
    names = export_names(root)
    for path in sorted((root / COMMAND).rglob("*")):
        relative = path.relative_to(root)
        if path.suffix in (".h", ".cc") and room_of(levels, relative) is None:
            problems.append(f"{relative}: in no room of the command ({COMMAND}/rooms.txt), "
                            "so neither built nor checked")
    for relative, room, level in sources(root, levels):
        for number, line in enumerate(relative_lines(root, relative), 1):
            match = INCLUDE.match(line)
            if match:
                target = match.group(1)
                if not target.startswith(COMMAND + "/"):
                    continue
                if room_of(levels, pathlib.PurePosixPath(target)) is None:
                    problems.append(f"{relative}:{number}: {target} is in no room of the command")
                    continue
                problem = upward(levels, relative, number, room, level, target)
                if problem:
                    problems.append(problem)
                continue
            if room == driver:
                continue
            for name in export_calls(line, names):
                problems.append(f"{relative}:{number}: calls the engine export {name} "
                                f"outside {COMMAND_DRIVER}/ (the command's one driver)")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    check_engine(root, problems)
    check_command(root, problems)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) point up the order of the rooms or call(s) drive "
              "the engine outside the command's session (see docs/conventions.md)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
