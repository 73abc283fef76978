#!/usr/bin/env python3
"""Copies of archive entries in an identical search, against one bare run of 7-Zip, run by hand.

    bench/archive_copies.py [--entries N] [--size B] [--pictures P] [--rounds R]
                            [--bench build/bench/bench_search]

Makes one zip of N entries (100,000 by default) of B bytes each (100), all alike, in 100
folders: one group of N in a search with --archives. Each round runs, one after the other and
the first swapped each round, the bare `7zz x` of the whole zip into a new folder and the
search `bench_search --archives` over a folder holding the zip (a new data folder, so every
copy is made). The search's comparison time (the copies made, then read for their checksums)
is held against the bare run: the goal is at most 3 times. Medians over the rounds.

With --pictures P (0: none), the same for the similar-picture search (`--mode images`) over a
zip of P small PNG pictures, each there twice: P groups of 2. Its comparison time holds the
copies and the decoding of every picture, so it is only shown beside the bare run.
"""
import argparse
import os
import random
import re
import shutil
import statistics
import struct
import sys
import tempfile
import zipfile
import zlib

from peerbench import groups_of, run as timed


def make_zip(path, entries, size):
    data = (b"the same bytes in every entry of this archive. " * (size // 48 + 1))[:size]
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as z:
        for i in range(entries):
            z.writestr("d%03d/e%07d.bin" % (i % 100, i), data)


def png(seed, width=96, height=64):
    """A picture of its own for each seed, random colours stretched smoothly, as PNG bytes."""
    rnd = random.Random(seed)
    grid = [[[rnd.randrange(256) for _ in range(3)] for _ in range(5)] for _ in range(4)]
    rows = b""
    for y in range(height):
        gy = y * 3 / (height - 1)
        y0 = min(int(gy), 2)
        fy = gy - y0
        row = bytearray([0])
        for x in range(width):
            gx = x * 4 / (width - 1)
            x0 = min(int(gx), 3)
            fx = gx - x0
            for c in range(3):
                top = grid[y0][x0][c] * (1 - fx) + grid[y0][x0 + 1][c] * fx
                bottom = grid[y0 + 1][x0][c] * (1 - fx) + grid[y0 + 1][x0 + 1][c] * fx
                row.append(int(top * (1 - fy) + bottom * fy))
        rows += bytes(row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def make_picture_zip(path, pictures):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as z:
        for i in range(pictures):
            data = png(i)
            z.writestr("a%03d/p%06d.png" % (i % 100, i), data)
            z.writestr("b%03d/p%06d.png" % (i % 100, i), data)


def compare(label, sevenzip, archive, folder, work, bench, mode, rounds, expected):
    """Medians of the bare run and the search's comparison and total times, same run; expected
    says what is wrong with the groups found, or None."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    bare, compared, total = [], [], []
    for r in range(rounds):
        def run_bare():
            out = os.path.join(work, "bare%s%d" % (label, r))
            # Run in the folder: 7-Zip's -o switch takes a '*' in a path for the archive's name.
            os.mkdir(out)
            seconds, _ = timed([sevenzip, "x", "-y", "-bd", "-o.", "-spd", "--", os.path.abspath(archive)], cwd=out)
            bare.append(seconds * 1000)
            shutil.rmtree(out)

        def run_search():
            data = os.path.join(work, "data%s%d" % (label, r))
            _, done = timed([bench, "--data", data, "--mode", mode, "--archives", folder], env=env)
            said = done.stderr.decode(errors="replace")
            found = re.search(r"comparison (\d+) ms, total (\d+) ms", said)
            if not found:
                sys.exit("no figures from the search: " + said[-2000:])
            compared.append(int(found.group(1)))
            total.append(int(found.group(2)))
            problem = expected(groups_of(done.stdout))
            if problem:
                sys.exit("%s: %s" % (label, problem))
            shutil.rmtree(data)

        for step in ([run_bare, run_search] if r % 2 == 0 else [run_search, run_bare]):
            step()
    return statistics.median(bare), statistics.median(compared), statistics.median(total)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--size", type=int, default=100)
    parser.add_argument("--pictures", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--bench", default=os.path.join(os.path.dirname(__file__), "..", "build", "bench", "bench_search"))
    args = parser.parse_args()
    sevenzip = shutil.which("7zz")
    if not sevenzip:
        sys.exit("7zz is needed: apt-get install 7zip")
    work = tempfile.mkdtemp(prefix="archive_copies.")
    try:
        folder = os.path.join(work, "tree")
        os.makedirs(folder)
        archive = os.path.join(folder, "many.zip")
        make_zip(archive, args.entries, args.size)
        print("zip of %d entries of %d bytes: %.1f MB" % (args.entries, args.size, os.path.getsize(archive) / 1e6))
        def one_group(groups):
            sizes = sorted(len(g) for g in groups)
            return None if sizes == [args.entries] else "expected one group of %d, got %s" % (args.entries, sizes[-5:])

        b, c, t = compare("files", sevenzip, archive, folder, work, args.bench, "identical", args.rounds, one_group)
        print("bare 7zz x: %.0f ms; search: comparison (copies and checksums) %.0f ms, total %.0f ms" % (b, c, t))
        print("comparison / bare 7zz x: %.2f (goal: at most 3)" % (c / b))
        if args.pictures > 0:
            pictures = os.path.join(work, "pictures")
            os.makedirs(pictures)
            archive = os.path.join(pictures, "pictures.zip")
            make_picture_zip(archive, args.pictures)
            print("zip of %d pictures, each twice: %.1f MB" % (args.pictures, os.path.getsize(archive) / 1e6))
            def pairs_together(groups):
                # Both copies of every picture in one group; pictures alike by chance may share it.
                seen = {}
                for g in groups:
                    for path in g:
                        seen.setdefault(os.path.basename(path), set()).add(id(g))
                apart = [n for n, where in seen.items() if len(where) != 1]
                if len(seen) != args.pictures or apart:
                    return "%d pictures grouped, %d apart" % (len(seen), len(apart))
                return None

            b, c, t = compare("pictures", sevenzip, archive, pictures, work, args.bench, "images", args.rounds,
                              pairs_together)
            print("bare 7zz x: %.0f ms; similar pictures: comparison (copies and decoding) %.0f ms, total %.0f ms"
                  % (b, c, t))
            print("comparison / bare 7zz x: %.2f" % (c / b))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
