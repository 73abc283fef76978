#!/usr/bin/env python3
"""The similar-video search against FFmpeg's video signature filter on one folder of videos, run by hand.

    bench/similar_video_vs_ffmpeg.py [--sets N] [--seconds S] [--seed S] [--level L] [--fast]
                                     [--threads T] [--rounds R] [--keep] [--folder DIR]
                                     [--install-peer] [--build build]

It makes a seeded folder of N videos of S seconds drawn in code (bench_video_set), each an
MPEG-4 MP4 of 320 x 180 with an MJPEG AVI copy and a half-size MP4 copy: 3 N files (30 videos
of 10 s: 90 files, by default). Then each round runs, one after the other: ffmpeg with every
file as an input of one signature filter (MPEG-7 video signatures, detectmode=full, which
matches every pair of inputs), the first search (a new data folder) and the second search
(the same data folder, frame signatures from its table store). It prints the files per second,
the real-time factor (seconds of video a second) and peak memory per file of each (the median
times of R rounds), the pairs each tool found against the pairs the folder was made with, and
the pairs the two tools share.

Debian has no dedicated similar-video finder; the signature filter is the nearest command-line
tool of that class. Its matching costs grow with the square of the inputs and of their length:
keep the sets few and short. ffmpeg gets -threads T for each input and -filter_complex_threads
T (its own choice when 0); the search uses T workers. The peer is needed by this benchmark
only, never by the program:
    apt-get install -y --no-install-recommends ffmpeg
(--install-peer runs that command when ffmpeg is missing.)
"""
import argparse
import os
import re
import statistics
import sys

import peerbench

PEER_PACKAGES = ["ffmpeg"]


def ffmpeg_pairs(ffmpeg, files, threads):
    """One ffmpeg run over every file: its seconds, peak kB and the pairs its filter matched."""
    command = [ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "info"]
    per_input = ["-threads", str(threads)] if threads else []
    for path in files:
        command += per_input + ["-i", path]
    command += ["-filter_complex",
                "".join("[%d:v]" % i for i in range(len(files))) + "signature=nb_inputs=%d:detectmode=full" % len(files)]
    command += ["-filter_complex_threads", str(threads)] if threads else []
    command += ["-f", "null", "-"]
    seconds, done = peerbench.run(command)
    pairs = set()
    # Partial matches count too: a pair the filter says shares a stretch of frames.
    for i, j in re.findall(r"(?<!no )matching of video (\d+) at [\d.]+ and (\d+) at", done.stderr.decode(errors="replace")):
        a, b = sorted((os.path.realpath(files[int(i)]), os.path.realpath(files[int(j)])))
        pairs.add((a, b))
    return seconds, done.peak_kb, pairs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sets", type=int, default=30, help="videos; three files each")
    parser.add_argument("--seconds", type=float, default=10.0, help="the length of each video")
    parser.add_argument("--rounds", type=int, default=1, help="rounds of the peer and the two searches, alternating")
    peerbench.add_arguments(parser, "videos", PEER_PACKAGES)
    args = parser.parse_args()

    bench, maker = peerbench.programs(args.build, "bench_search", "bench_video_set")
    peer = peerbench.peer_program("ffmpeg", "ffmpeg", PEER_PACKAGES, args.install_peer)
    env = peerbench.search_env()
    peer_runs, searches = [], []
    with peerbench.folders(args, "video-bench") as (folder, data):
        sets = peerbench.make_three_file_sets(maker, args, folder, env)
        truth = peerbench.pairs_of(sets)
        files = sorted(path for s in sets for path in s)
        for round_ in range(args.rounds):
            print("round %d: ffmpeg..." % (round_ + 1), flush=True)
            peer_runs.append(ffmpeg_pairs(peer, files, args.threads))
            options = peerbench.search_options("videos", args, os.path.join(data, "search%d" % round_))
            searches.append(peerbench.two_searches(bench, options, folder, env, "videos"))

    count = len(files)
    played = count * args.seconds
    print()
    print("%d files of %g s, level %d, fast %s, threads %s, %d round(s), median times" %
          (count, args.seconds, args.level, "on" if args.fast else "off", args.threads or "auto", args.rounds))
    peer_time = statistics.median(r[0] for r in peer_runs)
    peer_pairs = peer_runs[0][2]
    print("%-16s %8.2f files/s  real time x %7.1f  %8.2f s  peak %8.1f kB a file (whole process)" %
          ("ffmpeg signature", count / peer_time, played / peer_time, peer_time,
           max(r[1] for r in peer_runs) / count))
    times = []
    for k in range(2):
        runs = [s[k] for s in searches]
        seconds = statistics.median(r.seconds for r in runs)
        times.append(seconds)
        print("%-16s %8.2f files/s  real time x %7.1f  %8.2f s  peak %8.1f kB a file (start and store views aside; "
              "%d files)" % (runs[0].which, runs[0].items / max(seconds, 1e-3), runs[0].played / max(seconds, 1e-3),
                             seconds, max(r.peak_kb for r in runs), runs[0].items))
    print()
    report = peerbench.report
    report("ffmpeg signature", peer_pairs, truth)
    first, second = searches[0]
    report(first.which, first.pairs, truth)
    report(second.which, second.pairs, truth)
    print("pairs both tools found: %d; only the search: %d; only ffmpeg: %d" %
          (len(first.pairs & peer_pairs), len(first.pairs - peer_pairs), len(peer_pairs - first.pairs)))
    for a, b in sorted(first.pairs - truth)[:5]:
        print("  search, not made:", a, b)
    for a, b in sorted(truth - first.pairs)[:5]:
        print("  made, search missed:", a, b)
    same = all(s[k].pairs == first.pairs for s in searches for k in range(2))
    print("later searches' pairs: %s" % ("the same as the first's" if same else "DIFFER from the first's"))
    print()
    print("first search / ffmpeg files per second: %.1f (goal above 1.0)" %
          ((first.items / max(times[0], 1e-3)) / (count / peer_time)))
    print("second search / first search time: %.3f (goal 0.1 at most)" % (times[1] / max(times[0], 1e-3)))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
