#!/usr/bin/env python3
"""Generates the tree shapes of bench/tree_bench.sh, the same bytes every
time for a shape (a fixed seed), and prints "files N bytes B" on success.

  tree_shapes.py SHAPE DIR

  home   many folders of a few files, a few large folders, deep chains
         (about 30,000 files of 200 B to 64 KB)
  wide   one folder of 60,000 files of 200 B to 4 KB
  deep   40 chains 150 folders deep, 4 files in each folder (24,000 files)
  small  1,200 folders of 100 files of 1 to 8 KB (120,000 files)

Every shape holds two files of the digests that tree_bench.sh lists in its
hash definitions (planted-1.bin and planted-2.bin, in different folders).
"""
import os
import random
import sys

PLANTED = [b"vellum bench planted file one\n" * 8, b"vellum bench planted file two\n" * 8]
EXTENSIONS = [".txt", ".json", ".so", ".py", ".png", ".conf", ".exe", ".dll", ".html", ""]


def write(path, size, rng, block):
    # Contents differ per file (a counter up front) over a shared random block.
    head = f"{path}\n".encode()
    data = (head + block)[:size] if size <= len(block) else head + block * (size // len(block) + 1)
    with open(path, "wb") as out:
        out.write(data[:size])


def main():
    shape, root = sys.argv[1], sys.argv[2]
    rng = random.Random(31 + sum(map(ord, shape)))
    block = bytes(rng.getrandbits(8) for _ in range(65536))
    files = 0
    total = 0
    made = []  # folders, for planting

    def folder(path):
        os.makedirs(path, exist_ok=True)
        made.append(path)
        return path

    def add(dirpath, index, low, high):
        nonlocal files, total
        size = rng.randint(low, high)
        name = f"f{index:05d}{rng.choice(EXTENSIONS)}"
        write(os.path.join(dirpath, name), size, rng, block)
        files += 1
        total += size

    if shape == "home":
        # 4,000 folders of 1 to 8 files in projects two to four levels deep.
        for p in range(200):
            for q in range(20):
                depth = rng.randint(0, 2)
                d = os.path.join(root, "projects", f"p{p:03d}", *[f"sub{q:02d}"] + [f"l{k}" for k in range(depth)])
                folder(d)
                for i in range(rng.randint(1, 8)):
                    add(d, i, 200, 16384)
        # A few large folders.
        for big in range(3):
            d = folder(os.path.join(root, "media", f"big{big}"))
            for i in range(3000):
                add(d, i, 200, 65536)
        # Deep chains of 2 files a level.
        for c in range(10):
            d = os.path.join(root, "chains", f"c{c}")
            for level in range(60):
                d = folder(os.path.join(d, f"d{level}"))
                for i in range(2):
                    add(d, i, 200, 8192)
    elif shape == "wide":
        d = folder(os.path.join(root, "wide"))
        for i in range(60000):
            add(d, i, 200, 4096)
    elif shape == "deep":
        for c in range(40):
            d = os.path.join(root, f"c{c:02d}")
            for level in range(150):
                d = folder(os.path.join(d, f"d{level}"))
                for i in range(4):
                    add(d, i, 200, 8192)
    elif shape == "small":
        for f in range(1200):
            d = folder(os.path.join(root, f"s{f // 40:02d}", f"f{f:04d}"))
            for i in range(100):
                add(d, i, 1024, 8192)
    else:
        sys.exit(f"unknown shape {shape}")
    for n, content in enumerate(PLANTED):
        d = made[(n + 1) * len(made) // 3]
        with open(os.path.join(d, f"planted-{n + 1}.bin"), "wb") as out:
            out.write(content)
        files += 1
        total += len(content)
    print(f"files {files} bytes {total}")


if __name__ == "__main__":
    main()
