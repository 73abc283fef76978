#!/usr/bin/env python3
"""Copies of archive entries in an identical search, against one bare run of 7-Zip, run by hand.

    bench/archive_copies.py [--entries N] [--size B] [--rounds R] [--bench build/bench/bench_search]

Makes one zip of N entries (100,000 by default) of B bytes each (100), all alike, in 100
folders: one group of N in a search with --archives. Each round runs, one after the other and
the first swapped each round, the bare `7zz x` of the whole zip into a new folder and the
search `bench_search --archives` over a folder holding the zip (a new data folder, so every
copy is made). The search's comparison time (the copies made, then read for their checksums)
is held against the bare run: the goal is at most 3 times. Medians over the rounds.
"""
import argparse
import os
import re
import shutil
import statistics
import sys
import tempfile
import zipfile

from peerbench import groups_of, run as timed


def make_zip(path, entries, size):
    data = (b"the same bytes in every entry of this archive. " * (size // 48 + 1))[:size]
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as z:
        for i in range(entries):
            z.writestr("d%03d/e%07d.bin" % (i % 100, i), data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--size", type=int, default=100)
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
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        bare, compared, total = [], [], []
        for r in range(args.rounds):
            def run_bare():
                out = os.path.join(work, "bare%d" % r)
                seconds, _ = timed([sevenzip, "x", "-y", "-bd", "-o" + out, "--", archive])
                bare.append(seconds * 1000)
                shutil.rmtree(out)

            def run_search():
                data = os.path.join(work, "data%d" % r)
                _, done = timed([args.bench, "--data", data, "--archives", folder], env=env)
                said = done.stderr.decode(errors="replace")
                found = re.search(r"comparison (\d+) ms, total (\d+) ms", said)
                if not found:
                    sys.exit("no figures from the search: " + said[-2000:])
                compared.append(int(found.group(1)))
                total.append(int(found.group(2)))
                groups = groups_of(done.stdout)
                sizes = sorted(len(g) for g in groups)
                if sizes != [args.entries]:
                    sys.exit("expected one group of %d entries, got groups of %s" % (args.entries, sizes[-5:]))
                shutil.rmtree(data)

            for step in ([run_bare, run_search] if r % 2 == 0 else [run_search, run_bare]):
                step()
        b, c, t = statistics.median(bare), statistics.median(compared), statistics.median(total)
        print("bare 7zz x: %.0f ms; search: comparison (copies and checksums) %.0f ms, total %.0f ms" % (b, c, t))
        print("comparison / bare 7zz x: %.2f (goal: at most 3)" % (c / b))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
