#!/usr/bin/env python3
"""The similar-picture search against findimagedupes on one folder of pictures, run by hand.

    bench/similar_vs_findimagedupes.py [--pictures N] [--seed S] [--level L] [--no-rotations] [--fast]
                                       [--copies] [--threads T] [--keep] [--folder DIR] [--install-peer]
                                       [--build build]

It makes a seeded folder of N originals drawn in code (bench_picture_set), each with a
half-size PNG, a JPEG of quality 40 and a quarter-turned PNG: 4 N pictures; with --copies also
a PNG and a lossless WebP of the pixels each original JPEG decodes to (6 N pictures), whose
pairs with the original are reported apart: each search should find every one of them. Then, in one run:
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
import sys

import peerbench
from peerbench import pairs_of, report

PEER_PACKAGES = ["findimagedupes"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pictures", type=int, default=1000, help="originals; four pictures each")
    parser.add_argument("--no-rotations", action="store_true")
    parser.add_argument("--copies", action="store_true", help="pixel-identical PNG and WebP copies too")
    peerbench.add_arguments(parser, "pictures", PEER_PACKAGES)
    args = parser.parse_args()

    bench, maker = peerbench.programs(args.build, "bench_search", "bench_picture_set")
    peer = peerbench.peer_program("findimagedupes", "findimagedupes", PEER_PACKAGES, args.install_peer)

    rotations = not args.no_rotations
    env = peerbench.search_env()
    with peerbench.folders(args, "similar-bench") as (folder, data):
        per_set = 6 if args.copies else 4
        print("drawing %d pictures below %s (seed %d)..." % (per_set * args.pictures, folder, args.seed), flush=True)
        sets = peerbench.make_sets([maker, folder, str(args.pictures), str(args.seed)] +
                                   (["copies"] if args.copies else []), env)
        # The turned copy is the fourth of a set.
        truth = pairs_of([s if rotations else s[:3] + s[4:] for s in sets])
        same = pairs_of([s[:1] + s[4:] for s in sets]) if args.copies else set()
        count = per_set * len(sets)

        print("findimagedupes...", flush=True)
        fingerprints = os.path.join(data, "findimagedupes.db")
        peer_time, done = peerbench.run([peer, "-R", "-q", "-f", fingerprints, folder])
        peer_peak_kb = done.peak_kb
        peer_pairs = pairs_of([line.split() for line in done.stdout.decode(errors="replace").split("\n") if line])

        options = peerbench.search_options("images", args, os.path.join(data, "search"))
        options += ["--rotations"] if rotations else []
        runs = peerbench.two_searches(bench, options, folder, env, "images")

    print()
    print("%d pictures, level %d, rotations %s, fast %s" % (count, args.level, "on" if rotations else "off",
                                                           "on" if args.fast else "off"))
    peer_rate = count / peer_time
    print("%-16s %8.1f images/s  %7.2f s  peak %8.1f kB an image (whole process)" %
          ("findimagedupes", peer_rate, peer_time, peer_peak_kb / count))
    for which, images, seconds, peak_kb, _, _ in runs:
        print("%-16s %8.1f images/s  %7.2f s  peak %8.1f kB an image (start and store views aside; %d images)" %
              (which, images / max(seconds, 1e-3), seconds, peak_kb, images))
    print()
    report("findimagedupes", peer_pairs, truth)
    for which, _, _, _, _, pairs in runs:
        report(which, pairs, truth)
    if same:
        print("pixel-identical copies in another format:")
        report("findimagedupes", peer_pairs & same, same)
        for which, _, _, _, _, pairs in runs:
            report(which, pairs & same, same)
    first_pairs = runs[0].pairs
    print("pairs both tools found: %d; only the search: %d; only findimagedupes: %d" %
          (len(first_pairs & peer_pairs), len(first_pairs - peer_pairs), len(peer_pairs - first_pairs)))
    for a, b in sorted(peer_pairs - first_pairs)[:5]:
        print("  findimagedupes only:", a, b)
    for a, b in sorted(first_pairs - peer_pairs - truth)[:5]:
        print("  search only, not made:", a, b)
    same = runs[0].pairs == runs[1].pairs
    print("second search's pairs: %s" % ("the same as the first's" if same else "DIFFER from the first's"))
    first_rate = runs[0].items / max(runs[0].seconds, 1e-3)
    print()
    print("first search / findimagedupes images per second: %.1f (goal 2.0 at least)" % (first_rate / peer_rate))
    print("second search / first search time: %.3f (goal 0.1 at most)" % (runs[1].seconds / max(runs[0].seconds, 1e-3)))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
