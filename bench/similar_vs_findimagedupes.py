#!/usr/bin/env python3
"""The similar-picture search against findimagedupes on one folder of pictures, run by hand.

    bench/similar_vs_findimagedupes.py [--pictures N] [--seed S] [--level L] [--no-rotations] [--fast]
                                       [--threads T] [--keep] [--folder DIR] [--install-peer]
                                       [--build build]

It makes a seeded folder of N originals drawn in code (bench_picture_set), each with a
half-size PNG, a JPEG of quality 40 and a quarter-turned PNG: 4 N pictures. Then, in one run:
findimagedupes -R over the folder (its fingerprints in a new file), the first search (a new
data folder) and the second search (the same data folder, signatures from its table store).
It prints the images per second and peak memory per image of each, and the pairs each tool
found against the pairs the folder was made with (the turned copies count only with
rotations), and the pairs the two tools share.

findimagedupes is needed by this benchmark only, never by the program:
    apt-get install -y --no-install-recommends findimagedupes
(--install-peer runs that command when it is missing.)
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from search_vs_jdupes import groups_of  # the search's groups on standard output


def run(command, env=None):
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, env=env)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s" % (command[0], done.returncode, done.stderr.decode(errors="replace")[-2000:]))
    return elapsed, done


def pairs_of(groups):
    pairs = set()
    for group in groups:
        files = sorted(set(os.path.realpath(p) for p in group))
        for i, a in enumerate(files):
            for b in files[i + 1:]:
                pairs.add((a, b))
    return pairs


def search_figures(stderr):
    text = stderr.decode(errors="replace")
    found = re.search(r"images (\d+), ([\d.]+) a second, peak memory ([\d.]+) kB each", text)
    total = re.search(r"total (\d+) ms", text)
    if not found or not total:
        sys.exit("no figures from the search: " + "\n".join(l for l in text.split("\n") if not l.startswith("["))[-2000:])
    return int(found.group(1)), int(total.group(1)) / 1000, float(found.group(3))


def report(name, found, truth):
    right = found & truth
    print("%-16s %6d pairs, %6d of the %d made (%.1f %%), %d not made" %
          (name, len(found), len(right), len(truth), 100.0 * len(right) / max(len(truth), 1), len(found - truth)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pictures", type=int, default=1000, help="originals; four pictures each")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--level", type=int, default=3)
    parser.add_argument("--no-rotations", action="store_true")
    parser.add_argument("--fast", action="store_true", help="the search's speed-over-accuracy switch")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--folder", help="where to make the pictures (default: a new temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the pictures")
    parser.add_argument("--install-peer", action="store_true", help="apt-get install findimagedupes when missing")
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = parser.parse_args()

    bench = os.path.join(args.build, "bench", "bench_search")
    maker = os.path.join(args.build, "bench", "bench_picture_set")
    for program in (bench, maker):
        if not os.access(program, os.X_OK):
            sys.exit("%s not found: ninja -C build bench_search bench_picture_set" % program)
    peer = shutil.which("findimagedupes")
    if not peer and args.install_peer:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "findimagedupes"], check=True)
        peer = shutil.which("findimagedupes")
    if not peer:
        sys.exit("findimagedupes is not installed: apt-get install -y --no-install-recommends findimagedupes "
                 "(needed by this benchmark only), or pass --install-peer")

    rotations = not args.no_rotations
    folder = args.folder or tempfile.mkdtemp(prefix="similar-bench-")
    data = tempfile.mkdtemp(prefix="similar-bench-data-")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    try:
        os.makedirs(folder, exist_ok=True)
        print("drawing %d pictures below %s (seed %d)..." % (4 * args.pictures, folder, args.seed), flush=True)
        _, made = run([maker, folder, str(args.pictures), str(args.seed)], env=env)
        sets = [line.split() for line in made.stdout.decode().split("\n") if line]
        truth = pairs_of([s if rotations else s[:3] for s in sets])
        count = 4 * len(sets)

        print("findimagedupes...", flush=True)
        fingerprints = os.path.join(data, "findimagedupes.db")
        peer_time, done = run([peer, "-R", "-q", "-f", fingerprints, folder])
        # The largest child so far: the peer is the first one of any size.
        peer_peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        peer_pairs = pairs_of([line.split() for line in done.stdout.decode(errors="replace").split("\n") if line])

        options = ["--mode", "images", "--level", str(args.level), "--data", os.path.join(data, "search")]
        options += ["--rotations"] if rotations else []
        options += ["--fast"] if args.fast else []
        options += ["--threads", str(args.threads)] if args.threads else []
        runs = []
        for which in ("first search", "second search"):
            print(which + "...", flush=True)
            _, done = run([bench] + options + [folder], env=env)
            images, seconds, peak_kb = search_figures(done.stderr)
            runs.append((which, images, seconds, peak_kb, pairs_of(groups_of(done.stdout))))
    finally:
        shutil.rmtree(data, ignore_errors=True)
        if not args.folder and not args.keep:
            shutil.rmtree(folder, ignore_errors=True)

    print()
    print("%d pictures, level %d, rotations %s, fast %s" % (count, args.level, "on" if rotations else "off",
                                                           "on" if args.fast else "off"))
    peer_rate = count / peer_time
    print("%-16s %8.1f images/s  %7.2f s  peak %8.1f kB an image (whole process)" %
          ("findimagedupes", peer_rate, peer_time, peer_peak_kb / count))
    for which, images, seconds, peak_kb, _ in runs:
        print("%-16s %8.1f images/s  %7.2f s  peak %8.1f kB an image (start and store views aside; %d images)" %
              (which, images / max(seconds, 1e-3), seconds, peak_kb, images))
    print()
    report("findimagedupes", peer_pairs, truth)
    for which, _, _, _, pairs in runs:
        report(which, pairs, truth)
    first_pairs = runs[0][4]
    print("pairs both tools found: %d; only the search: %d; only findimagedupes: %d" %
          (len(first_pairs & peer_pairs), len(first_pairs - peer_pairs), len(peer_pairs - first_pairs)))
    for a, b in sorted(peer_pairs - first_pairs)[:5]:
        print("  findimagedupes only:", a, b)
    for a, b in sorted(first_pairs - peer_pairs - truth)[:5]:
        print("  search only, not made:", a, b)
    same = runs[0][4] == runs[1][4]
    print("second search's pairs: %s" % ("the same as the first's" if same else "DIFFER from the first's"))
    first_rate = runs[0][1] / max(runs[0][2], 1e-3)
    print()
    print("first search / findimagedupes images per second: %.1f (goal 2.0 at least)" % (first_rate / peer_rate))
    print("second search / first search time: %.3f (goal 0.1 at most)" % (runs[1][2] / max(runs[0][2], 1e-3)))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
