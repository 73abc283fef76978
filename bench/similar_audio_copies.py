#!/usr/bin/env python3
"""Real music and its plain copies through the similar-audio search, per level, run by hand.

    bench/similar_audio_copies.py [--tracks N] [--music DIR]... [--levels 0,1,2,3,4,5]
                                  [--every-pair] [--threads T] [--folder DIR] [--keep]
                                  [--build build]

It takes the first N tracks of 30 s or more (40 by default) from the music folders (Debian's
game-music packages by default: singularity-music, asc-music, hyperrogue-music,
drascula-music), copies each into a folder of its own as the original and makes, with the
ffmpeg program, its copies of each kind:

    mp3-128      MP3 at 128 kbps
    mp3-64-mono  MP3 at 64 kbps, mono
    wav-22050    16-bit WAV at 22,050 Hz
    flac-quiet   FLAC 6 dB quieter
    noise        FLAC with white noise at -40 dBFS added

Then one search a level over the whole folder (one data folder for every level: the signatures
are the first search's) and, per level and per kind of copy, the share of copies grouped with
their original, and the false pairs: pairs of one group made from different tracks. The search
runs as the window's defaults have it (the speed switch on) unless --every-pair.

The music and ffmpeg are needed by this benchmark only, never by the program:
    apt-get install -y --no-install-recommends ffmpeg singularity-music asc-music hyperrogue-music drascula-music
bench_audio_words ORIGINAL COPY... tells, for one track, why a copy missed.
"""
import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile

import peerbench
from peerbench import groups_of, run

MUSIC = ["/usr/share/games/singularity/music", "/usr/share/games/asc/music", "/usr/share/hyperrogue/music",
         "/usr/share/games/drascula"]
EXTENSIONS = (".ogg", ".mp3", ".flac", ".wav")
KINDS = collections.OrderedDict([
    ("mp3-128", ("mp3", ["-c:a", "libmp3lame", "-b:a", "128k"])),
    ("mp3-64-mono", ("mp3", ["-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k"])),
    ("wav-22050", ("wav", ["-ar", "22050", "-c:a", "pcm_s16le"])),
    ("flac-quiet", ("flac", ["-af", "volume=-6dB", "-c:a", "flac"])),
    ("noise", ("flac", ["-filter_complex",
                        "anoisesrc=a=0.01:c=white:seed=7[n];[0:a][n]amix=inputs=2:duration=first:normalize=0",
                        "-c:a", "flac"])),
])


def seconds_of(path):
    done = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                          capture_output=True, text=True)
    try:
        return float(done.stdout.strip())
    except ValueError:
        return 0.0


def tracks(folders, count):
    found = []
    for folder in folders:
        for base, _, names in os.walk(folder):
            found += [os.path.join(base, n) for n in sorted(names) if n.lower().endswith(EXTENSIONS)]
    chosen = [path for path in sorted(found) if seconds_of(path) >= 30.0]
    return chosen[:count]


def make_set(folder, sources):
    """The originals and their copies, for each track in a folder of its own; the files of a kept
    folder are made once."""
    sets = []
    for i, source in enumerate(sources):
        where = os.path.join(folder, "t%03d" % i)
        os.makedirs(where, exist_ok=True)
        original = os.path.join(where, "original" + os.path.splitext(source)[1].lower())
        if not os.path.exists(original):
            shutil.copyfile(source, original)
        files = {"original": original}
        for kind, (extension, options) in KINDS.items():
            files[kind] = os.path.join(where, "%s.%s" % (kind, extension))
            if not os.path.exists(files[kind]):  # a kept folder is made once
                run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", original, "-map", "0:a:0"] + options + [files[kind]])
        sets.append(files)
    return sets


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tracks", type=int, default=40)
    parser.add_argument("--music", action="append")
    parser.add_argument("--levels", default="0,1,2,3,4,5")
    parser.add_argument("--every-pair", action="store_true")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--folder")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    if not shutil.which("ffmpeg"):
        sys.exit("ffmpeg is missing (see the note at the top)")
    bench, = peerbench.programs(args.build, "bench_search")
    sources = tracks(args.music or MUSIC, args.tracks)
    if not sources:
        sys.exit("no track of 30 s or more in " + ", ".join(args.music or MUSIC))
    folder = args.folder or tempfile.mkdtemp(prefix="sorvane-audio-copies-")
    data = tempfile.mkdtemp(prefix="sorvane-audio-copies-data-")
    try:
        sets = make_set(folder, sources)
        track_of = {os.path.realpath(path): i for i, files in enumerate(sets) for path in files.values()}
        print("%d tracks, %d files; speed switch %s" % (len(sets), len(track_of), "off" if args.every_pair else "on"))
        print("%-6s %s %s" % ("level", " ".join("%12s" % k for k in KINDS), "false pairs"))
        for level in [int(l) for l in args.levels.split(",")]:
            options = ["--mode", "audio", "--level", str(level), "--data", data]
            options += ["--every-pair"] if args.every_pair else []
            options += ["--threads", str(args.threads)] if args.threads else []
            _, done = run([bench] + options + [folder], env=peerbench.search_env())
            group_of = {}
            false_pairs = 0
            for n, group in enumerate(groups_of(done.stdout)):
                members = [os.path.realpath(p) for p in group]
                for path in members:
                    group_of[path] = n
                owners = [track_of.get(p, -1) for p in members]
                false_pairs += sum(1 for i in range(len(owners)) for j in range(i + 1, len(owners))
                                   if owners[i] != owners[j])
            shares = []
            for kind in KINDS:
                grouped = sum(1 for files in sets
                              if group_of.get(os.path.realpath(files["original"])) is not None and
                              group_of.get(os.path.realpath(files["original"])) ==
                              group_of.get(os.path.realpath(files[kind])))
                shares.append("%5.1f %% %2d/%d" % (100.0 * grouped / len(sets), grouped, len(sets)))
            print("%-6d %s %d" % (level, " ".join("%12s" % s for s in shares), false_pairs), flush=True)
            for files in sets:
                at = group_of.get(os.path.realpath(files["original"]))
                missed = [k for k in KINDS if at is None or group_of.get(os.path.realpath(files[k])) != at]
                if missed:
                    print("       missed %s: %s" % (os.path.dirname(files["original"]), " ".join(missed)))
    finally:
        shutil.rmtree(data, ignore_errors=True)
        if not args.keep and not args.folder:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
