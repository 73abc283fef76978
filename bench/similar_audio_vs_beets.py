#!/usr/bin/env python3
"""The similar-audio search against beets (fingerprints and duplicates) on one folder of sound, run by hand.

    bench/similar_audio_vs_beets.py [--sets N] [--seconds S] [--seed S] [--level L] [--fast]
                                    [--threads T] [--keep] [--folder DIR] [--install-peer]
                                    [--build build]

It makes a seeded folder of N pieces of S seconds drawn in code (bench_audio_set), each as a
FLAC with an MP3 copy and a quieter mono MP3 copy: 3 N files (167 pieces of 3 minutes: 501
files, by default). Then, in one run: beets over the folder (imported in place into a new
library without tagging, its chroma plugin's acoustic fingerprints computed locally, its
duplicates plugin keyed on them), the first search (a new data folder) and the second search
(the same data folder, sound signatures from its table store). It prints the files per
second and peak memory per file of each, the pairs each tool found against the pairs the
folder was made with, and the pairs the two tools share.

beets fingerprints one file at a time, whatever --threads says; the search uses T workers
(its own choice when 0). The peer is needed by this benchmark only, never by the program:
    apt-get install -y --no-install-recommends beets python3-acoustid libchromaprint-tools
(--install-peer runs that command when beet is missing.)

The memory per file at 10,000 files, without the peer (beets would take hours): 3,334 pieces
of 16 s at 22,050 Hz (3.5 GB), then the two searches over one data folder:
    build/bench/bench_audio_set DIR 3334 1 16 3 22050 > sets.txt
    build/bench/bench_search --mode audio --threads 2 --data DATA DIR > groups.txt  (twice)
"""
import argparse
import collections
import os
import sys

import peerbench
from peerbench import pairs_of, report, run

PEER_PACKAGES = ["beets", "python3-acoustid", "libchromaprint-tools"]


def beets_pairs(beet, folder, data):
    """Imports the folder into a new library, fingerprints it and returns the seconds, the peak kB
    of its largest command and the pairs."""
    config = os.path.join(data, "beets.yaml")
    with open(config, "w") as f:
        f.write("directory: %s\nlibrary: %s\nplugins: chroma duplicates\n"
                "import:\n  copy: no\n  move: no\n  write: no\n  autotag: no\n  quiet: yes\n  log:\n"
                "chroma:\n  auto: no\n" % (os.path.join(data, "music"), os.path.join(data, "beets.db")))
    env = dict(os.environ, BEETSDIR=os.path.join(data, "beetsdir"))
    seconds, peak_kb = 0.0, 0
    for command in (["import", "-A", "-q", folder],
                    ["fingerprint"],
                    ["duplicates", "-F", "-s", "-k", "acoustid_fingerprint", "-f", "$acoustid_fingerprint\t$path"]):
        elapsed, done = run([beet, "-c", config] + command, env=env)
        seconds += elapsed
        peak_kb = max(peak_kb, done.peak_kb)
    groups = collections.defaultdict(list)
    for line in done.stdout.decode(errors="replace").split("\n"):
        key, _, path = line.rpartition("\t")
        if key and path:
            groups[key].append(path)
    return seconds, peak_kb, pairs_of(groups.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sets", type=int, default=167, help="pieces; three files each")
    parser.add_argument("--seconds", type=float, default=180.0, help="the length of each piece")
    peerbench.add_arguments(parser, "sound", PEER_PACKAGES)
    args = parser.parse_args()

    bench, maker = peerbench.programs(args.build, "bench_search", "bench_audio_set")
    peer = peerbench.peer_program("beets", "beet", PEER_PACKAGES, args.install_peer)

    env = peerbench.search_env()
    with peerbench.folders(args, "audio-bench") as (folder, data):
        sets = peerbench.make_three_file_sets(maker, args, folder, env)
        truth = pairs_of(sets)
        count = 3 * len(sets)

        print("beets...", flush=True)
        peer_time, peer_peak_kb, peer_pairs = beets_pairs(peer, folder, data)

        options = peerbench.search_options("audio", args, os.path.join(data, "search"))
        runs = peerbench.two_searches(bench, options, folder, env, "audio")

    print()
    print("%d files of %g s, level %d, fast %s, threads %s" % (count, args.seconds, args.level,
                                                             "on" if args.fast else "off", args.threads or "auto"))
    peer_rate = count / peer_time
    print("%-16s %8.2f files/s  %7.2f s  peak %8.1f kB a file (whole process, at most)" %
          ("beets", peer_rate, peer_time, peer_peak_kb / count))
    for which, files, seconds, peak_kb, _, _ in runs:
        print("%-16s %8.2f files/s  %7.2f s  peak %8.1f kB a file (start and store views aside; %d files)" %
              (which, files / max(seconds, 1e-3), seconds, peak_kb, files))
    print()
    report("beets", peer_pairs, truth)
    for which, _, _, _, _, pairs in runs:
        report(which, pairs, truth)
    first_pairs = runs[0].pairs
    print("pairs both tools found: %d; only the search: %d; only beets: %d" %
          (len(first_pairs & peer_pairs), len(first_pairs - peer_pairs), len(peer_pairs - first_pairs)))
    for a, b in sorted(first_pairs - truth)[:5]:
        print("  search, not made:", a, b)
    for a, b in sorted(truth - first_pairs)[:5]:
        print("  made, search missed:", a, b)
    same = runs[0].pairs == runs[1].pairs
    print("second search's pairs: %s" % ("the same as the first's" if same else "DIFFER from the first's"))
    first_rate = runs[0].items / max(runs[0].seconds, 1e-3)
    print()
    print("first search / beets files per second: %.1f (goal above 1.0)" % (first_rate / peer_rate))
    print("second search / first search time: %.3f (goal 0.1 at most)" % (runs[1].seconds / max(runs[0].seconds, 1e-3)))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
