#!/usr/bin/env python3
"""The identical search against jdupes and a plain listing of the same tree, run by hand.

    bench/search_vs_jdupes.py [--files N] [--seed S] [--rounds R] [--keep] [--tree DIR] [--one-size | --all-same]
                              [--bench build/bench/bench_search] [FOLDER...]

Without FOLDER it makes a seeded synthetic tree (N files of 200 B to 8 KB, 15 % exact copies
of an earlier file, 5 % of an earlier file's size with one byte changed, 100 files a folder)
and removes it afterwards unless --keep; with --one-size every file has 64 bytes and no two
are alike; with --all-same every file has the same 64 bytes (one group of N). Each round runs, one after the other: jdupes -r -q -z,
the stat walk (find -printf '%s %T@'), the first search (a new data folder) and the second
search (the first's data folder again); a search's time is the one it reports, start-up of
the process aside. It checks that the search and jdupes make the same
groups (paths resolved, two paths of one file counted once) and prints the median times and ratios.

jdupes is needed for the benchmark only: apt-get install jdupes (Debian, Ubuntu).
"""
import argparse
import os
import random
import re
import shutil
import statistics
import sys
import tempfile

from peerbench import groups_of, run as timed


def make_tree(root, count, seed, one_size, all_same=False):
    rng = random.Random(seed)
    made = []  # (path, content) of originals
    for i in range(count):
        folder = os.path.join(root, "d%03d" % (i // 10000), "s%03d" % (i // 100 % 100))
        if i % 100 == 0:
            os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "f%07d.bin" % i)
        roll = rng.random()
        if all_same:
            data, roll = b"the same 64 bytes in every file of this tree, one group of all.\n", 1.0
        elif one_size:
            # All of 64 bytes, all different: one long run of one size.
            data, roll = rng.randbytes(56) + i.to_bytes(8, "little"), 1.0
        elif made and roll < 0.15:
            data = made[rng.randrange(len(made))][1]
        elif made and roll < 0.20:
            data = bytearray(made[rng.randrange(len(made))][1])
            at = rng.randrange(len(data))
            data[at] ^= 1 + rng.randrange(255)
            data = bytes(data)
        else:
            data = rng.randbytes(rng.randint(200, 8192))
        with open(path, "wb") as f:
            f.write(data)
        # Only the originals are copied: keeping every file's bytes would cost its whole size.
        if one_size or all_same:
            pass
        elif roll >= 0.20 and len(made) < 20000:
            made.append((path, data))
        elif roll >= 0.20:
            made[rng.randrange(len(made))] = (path, data)


def partition_of(groups):
    """Each group as the set of its files, a file by one resolved path; two paths of one file are
    one file. Compared as sets of groups, not of pairs: a group of 200,000 copies is 2e10 pairs."""
    partition = set()
    for group in groups:
        files = {}
        for path in group:
            try:
                st = os.stat(path)
            except OSError:
                continue
            real = os.path.realpath(path)
            key = (st.st_dev, st.st_ino)
            files[key] = min(files.get(key, real), real)
        if len(files) > 1:
            partition.add(frozenset(files.values()))
    return partition


def pair_count(partition):
    return sum(len(g) * (len(g) - 1) // 2 for g in partition)


def search_figures(stderr):
    text = stderr.decode(errors="replace")
    found = re.search(r"identification (\d+) ms, comparison (\d+) ms, total (\d+) ms", text)
    peak = re.search(r"(\d+) bytes a file", text)
    if not found:
        sys.exit("no figures from the search: " + text[-2000:])
    return (int(found.group(1)) / 1000, int(found.group(2)) / 1000, int(found.group(3)) / 1000,
            int(peak.group(1)) if peak else -1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folders", nargs="*")
    parser.add_argument("--files", type=int, default=300000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tree", help="where to make the synthetic tree (default: a new temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the synthetic tree")
    parser.add_argument("--one-size", action="store_true", help="every file of 64 bytes, all different")
    parser.add_argument("--all-same", action="store_true", help="every file of the same 64 bytes")
    parser.add_argument("--bench", default=os.path.join(os.path.dirname(__file__), "..", "build", "bench", "bench_search"))
    parser.add_argument("--threads", type=int, default=0)
    args = parser.parse_args()

    jdupes = shutil.which("jdupes")
    if not jdupes:
        sys.exit("jdupes is not installed: apt-get install jdupes (it is needed by this benchmark only)")
    if not os.access(args.bench, os.X_OK):
        sys.exit("%s not found: build it with ninja -C build bench_search" % args.bench)

    made = None
    folders = [os.path.abspath(f) for f in args.folders]
    if not folders:
        made = args.tree or tempfile.mkdtemp(prefix="search-bench-")
        os.makedirs(made, exist_ok=True)
        print("making %d files below %s (seed %d)..." % (args.files, made, args.seed), flush=True)
        make_tree(made, args.files, args.seed, args.one_size, args.all_same)
        folders = [made]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    threads = ["--threads", str(args.threads)] if args.threads else []
    times = {"jdupes": [], "stat walk": [], "first search": [], "second search": []}
    parts = {"first search": [], "second search": []}
    peaks = []
    data = tempfile.mkdtemp(prefix="search-bench-data-")
    try:
        for round_ in range(args.rounds):
            t, done = timed([jdupes, "-r", "-q", "-z"] + folders)
            times["jdupes"].append(t)
            if round_ == 0:
                jdupes_groups = partition_of(groups_of(done.stdout))
            t, _ = timed(["find"] + folders + ["-printf", "%s %T@\n"])
            times["stat walk"].append(t)
            shutil.rmtree(data, ignore_errors=True)
            os.makedirs(data)
            for which in ("first search", "second search"):
                _, done = timed([args.bench, "--data", data] + threads + folders, env=env)
                # The search's own time, from the end of start-up to its end.
                identification, comparison, total, peak = search_figures(done.stderr)
                times[which].append(total)
                parts[which].append((identification, comparison))
                if which == "first search":
                    peaks.append(peak)
                    if round_ == 0:
                        search_groups = partition_of(groups_of(done.stdout))
            print("round %d: %s" % (round_ + 1, ", ".join("%s %.2f s" % (k, v[-1]) for k, v in times.items())), flush=True)
    finally:
        shutil.rmtree(data, ignore_errors=True)
        if made and not args.keep:
            shutil.rmtree(made, ignore_errors=True)

    print()
    print("groups: search %d, jdupes %d; pairs: search %d, jdupes %d" %
          (len(search_groups), len(jdupes_groups), pair_count(search_groups), pair_count(jdupes_groups)))
    only_search, only_jdupes = search_groups - jdupes_groups, jdupes_groups - search_groups
    if only_search or only_jdupes:
        print("GROUPS DIFFER: %d only in the search, %d only in jdupes" % (len(only_search), len(only_jdupes)))
        for group in sorted(sorted(g) for g in only_search)[:5]:
            print("  search only:", " ".join(group[:4]), "..." if len(group) > 4 else "")
        for group in sorted(sorted(g) for g in only_jdupes)[:5]:
            print("  jdupes only:", " ".join(group[:4]), "..." if len(group) > 4 else "")
    else:
        print("groups: the same")
    median = {k: statistics.median(v) for k, v in times.items()}
    for which in ("first search", "second search"):
        ident = statistics.median(p[0] for p in parts[which])
        comp = statistics.median(p[1] for p in parts[which])
        print("%-14s %6.2f s (identification %.2f s, comparison %.2f s)" % (which, median[which], ident, comp))
    print("%-14s %6.2f s" % ("jdupes", median["jdupes"]))
    print("%-14s %6.2f s" % ("stat walk", median["stat walk"]))
    print("peak memory    %d B/file (first search, most of %d rounds)" % (max(peaks), len(peaks)))
    print("first search / jdupes:     %.2f (goal 0.5 at most)" % (median["first search"] / median["jdupes"]))
    print("second search / stat walk: %.2f (goal 1.0 at most)" % (median["second search"] / median["stat walk"]))
    return 1 if only_search or only_jdupes else 0


if __name__ == "__main__":
    sys.exit(main())
