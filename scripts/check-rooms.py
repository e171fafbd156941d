#!/usr/bin/env python3
"""Checks that the engine core's includes point down the order of its rooms.

The rooms, lowest first, are the levels of rooms.txt at the top of the tree
(docs/conventions.md says what each holds). A file may include the files of
its own room and of the rooms below it; two rooms on one level stand side by
side and include neither each other nor anything above. The public header
(vellum/vellum.h) is for the top level, the export shims, alone; the
generated build settings (vellum/build_keys.h) are for any room.

Prints each include that points up (or sideways) as FILE:LINE and exits 1;
exits 0 when there is none.
"""
import pathlib
import re
import sys

ANYWHERE = {"vellum/build_keys.h"}
EXPORTS_ONLY = {"vellum/vellum.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_levels(root):
    """The levels of rooms.txt in `root`, lowest first, each a list of rooms."""
    levels = []
    for line in (root / "rooms.txt").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            levels.append(line.split())
    return levels


def room_of(levels, path):
    """The room a path inside the repository belongs to, with its level, or None."""
    text = path.as_posix()
    best = None
    for level, rooms in enumerate(levels):
        for room in rooms:
            if text == room or text.startswith(room + "/"):
                if best is None or len(room) > len(best[0]):
                    best = (room, level)
    return best


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    levels = read_levels(root)
    top = levels[-1]
    problems = []
    for rooms in levels:
        for room in rooms:
            for path in sorted((root / room).rglob("*")):
                if path.suffix not in (".h", ".cc") or not path.is_file():
                    continue
                relative = path.relative_to(root)
                own = room_of(levels, relative)
                if own is None or own[0] != room:
                    continue  # a room nested in this one checks it
                for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    if target in ANYWHERE:
                        continue
                    if target in EXPORTS_ONLY:
                        if room not in top:
                            problems.append(f"{relative}:{number}: {target} is for the export shims alone")
                        continue
                    other = room_of(levels, pathlib.PurePosixPath(target))
                    if other is None:
                        problems.append(f"{relative}:{number}: {target} is in no room of the core")
                        continue
                    if other[0] == room:
                        continue
                    if other[1] >= own[1]:
                        where = "beside" if other[1] == own[1] else "above"
                        problems.append(
                            f"{relative}:{number}: {room}/ includes {target}, "
                            f"which is {where} it in the order of the rooms")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) point up the order of the rooms "
              "(see docs/conventions.md)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
