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
"""
import argparse
import collections
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from search_vs_jdupes import groups_of  # the search's groups on standard output
from similar_vs_findimagedupes import pairs_of, report, run

PEER_PACKAGES = ["beets", "python3-acoustid", "libchromaprint-tools"]


def search_figures(stderr):
    text = stderr.decode(errors="replace")
    found = re.search(r"audio (\d+), ([\d.]+) a second, peak memory ([\d.]+) kB each", text)
    total = re.search(r"total (\d+) ms", text)
    if not found or not total:
        sys.exit("no figures from the search: " + "\n".join(l for l in text.split("\n") if not l.startswith("["))[-2000:])
    return int(found.group(1)), int(total.group(1)) / 1000, float(found.group(3))


def beets_pairs(beet, folder, data):
    """Imports the folder into a new library, fingerprints it and returns the seconds and the pairs."""
    config = os.path.join(data, "beets.yaml")
    with open(config, "w") as f:
        f.write("directory: %s\nlibrary: %s\nplugins: chroma duplicates\n"
                "import:\n  copy: no\n  move: no\n  write: no\n  autotag: no\n  quiet: yes\n  log:\n"
                "chroma:\n  auto: no\n" % (os.path.join(data, "music"), os.path.join(data, "beets.db")))
    env = dict(os.environ, BEETSDIR=os.path.join(data, "beetsdir"))
    seconds = 0.0
    for command in (["import", "-A", "-q", folder],
                    ["fingerprint"]):
        elapsed, _ = run([beet, "-c", config] + command, env=env)
        seconds += elapsed
    elapsed, done = run([beet, "-c", config, "duplicates", "-F", "-s", "-k", "acoustid_fingerprint",
                         "-f", "$acoustid_fingerprint\t$path"], env=env)
    seconds += elapsed
    groups = collections.defaultdict(list)
    for line in done.stdout.decode(errors="replace").split("\n"):
        key, _, path = line.rpartition("\t")
        if key and path:
            groups[key].append(path)
    return seconds, pairs_of(groups.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sets", type=int, default=167, help="pieces; three files each")
    parser.add_argument("--seconds", type=float, default=180.0, help="the length of each piece")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--level", type=int, default=3)
    parser.add_argument("--fast", action="store_true", help="the search's speed-over-accuracy switch")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--folder", help="where to make the sound (default: a new temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the sound")
    parser.add_argument("--install-peer", action="store_true", help="apt-get install beets when missing")
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = parser.parse_args()

    bench = os.path.join(args.build, "bench", "bench_search")
    maker = os.path.join(args.build, "bench", "bench_audio_set")
    for program in (bench, maker):
        if not os.access(program, os.X_OK):
            sys.exit("%s not found: ninja -C build bench_search bench_audio_set" % program)
    peer = shutil.which("beet")
    if not peer and args.install_peer:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + PEER_PACKAGES, check=True)
        peer = shutil.which("beet")
    if not peer:
        sys.exit("beets is not installed: apt-get install -y --no-install-recommends %s "
                 "(needed by this benchmark only), or pass --install-peer" % " ".join(PEER_PACKAGES))

    folder = args.folder or tempfile.mkdtemp(prefix="audio-bench-")
    data = tempfile.mkdtemp(prefix="audio-bench-data-")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    try:
        os.makedirs(folder, exist_ok=True)
        print("making %d files of %g s below %s (seed %d)..." % (3 * args.sets, args.seconds, folder, args.seed),
              flush=True)
        _, made = run([maker, folder, str(args.sets), str(args.seed), str(args.seconds), str(max(args.threads, 2))],
                      env=env)
        sets = [line.split() for line in made.stdout.decode().split("\n") if line]
        truth = pairs_of(sets)
        count = 3 * len(sets)

        print("beets...", flush=True)
        peer_time, peer_pairs = beets_pairs(peer, folder, data)
        # The largest child so far: the maker's or the peer's, whichever was larger.
        peer_peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss

        options = ["--mode", "audio", "--level", str(args.level), "--data", os.path.join(data, "search")]
        options += ["--fast"] if args.fast else []
        options += ["--threads", str(args.threads)] if args.threads else []
        runs = []
        for which in ("first search", "second search"):
            print(which + "...", flush=True)
            _, done = run([bench] + options + [folder], env=env)
            files, seconds, peak_kb = search_figures(done.stderr)
            runs.append((which, files, seconds, peak_kb, pairs_of(groups_of(done.stdout))))
    finally:
        shutil.rmtree(data, ignore_errors=True)
        if not args.folder and not args.keep:
            shutil.rmtree(folder, ignore_errors=True)

    print()
    print("%d files of %g s, level %d, fast %s, threads %s" % (count, args.seconds, args.level,
                                                             "on" if args.fast else "off", args.threads or "auto"))
    peer_rate = count / peer_time
    print("%-16s %8.2f files/s  %7.2f s  peak %8.1f kB a file (whole process, at most)" %
          ("beets", peer_rate, peer_time, peer_peak_kb / count))
    for which, files, seconds, peak_kb, _ in runs:
        print("%-16s %8.2f files/s  %7.2f s  peak %8.1f kB a file (start and store views aside; %d files)" %
              (which, files / max(seconds, 1e-3), seconds, peak_kb, files))
    print()
    report("beets", peer_pairs, truth)
    for which, _, _, _, pairs in runs:
        report(which, pairs, truth)
    first_pairs = runs[0][4]
    print("pairs both tools found: %d; only the search: %d; only beets: %d" %
          (len(first_pairs & peer_pairs), len(first_pairs - peer_pairs), len(peer_pairs - first_pairs)))
    for a, b in sorted(first_pairs - truth)[:5]:
        print("  search, not made:", a, b)
    for a, b in sorted(truth - first_pairs)[:5]:
        print("  made, search missed:", a, b)
    same = runs[0][4] == runs[1][4]
    print("second search's pairs: %s" % ("the same as the first's" if same else "DIFFER from the first's"))
    first_rate = runs[0][1] / max(runs[0][2], 1e-3)
    print()
    print("first search / beets files per second: %.1f (goal above 1.0)" % (first_rate / peer_rate))
    print("second search / first search time: %.3f (goal 0.1 at most)" % (runs[1][2] / max(runs[0][2], 1e-3)))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
