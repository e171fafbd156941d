#!/usr/bin/env python3
"""Checks that the engine core's includes point down the order of its rooms.

The rooms, lowest first (docs/conventions.md says what each holds). A file may
include the files of its own room and of the rooms below it; two rooms on one
level stand side by side and include neither each other nor anything above.
The public header (vellum/vellum.h) is for the export shims alone; the
generated build settings (vellum/build_keys.h) are for any room.

Prints each include that points up (or sideways) as FILE:LINE and exits 1;
exits 0 when there is none.
"""
import pathlib
import re
import sys

LEVELS = [
    ["platform"],
    ["text"],
    ["cipher"],
    ["records"],
    ["definitions"],
    ["detections"],
    ["trust", "autoaction"],
    ["engine"],
    ["scan", "remedy"],
    ["engine/exports"],
]
ANYWHERE = {"vellum/build_keys.h"}
EXPORTS_ONLY = {"vellum/vellum.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def room_of(path):
    """The room a path inside the repository belongs to, or None."""
    text = path.as_posix()
    best = None
    for level, rooms in enumerate(LEVELS):
        for room in rooms:
            if text == room or text.startswith(room + "/"):
                if best is None or len(room) > len(best[0]):
                    best = (room, level)
    return best


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    for rooms in LEVELS:
        for room in rooms:
            for path in sorted((root / room).rglob("*")):
                if path.suffix not in (".h", ".cc") or not path.is_file():
                    continue
                relative = path.relative_to(root)
                own = room_of(relative)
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
                        if room != "engine/exports":
                            problems.append(f"{relative}:{number}: {target} is for the export shims alone")
                        continue
                    other = room_of(pathlib.PurePosixPath(target))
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
