#!/usr/bin/env python3
"""The JPEG route of the picture search against libjpeg-turbo's own full decode, run by hand.

    bench/jpeg_vs_djpeg.py [--photos N] [--width W --height H] [--rounds R] [--keep] [--folder DIR]
                           [--install-peer] [--build build]

It writes N camera-like JPEG photos without EXIF (bench_photo_set; 24 of 4032 x 3024 by
default), so that each is decoded in full, never hashed from a preview. Then, in one run and R
rounds each (the page cache warm after the photos are written): djpeg -dct int over every photo
(to /dev/null, one process a photo), the similar-picture search with one worker
(bench_search --threads 1 --mode images) and with the default workers, and the one worker
again over the same photos each given a small EXIF preview whose frame header declares
7000 x 7000 (refused unread: the photo is decoded, never the preview). It prints the CPU seconds
(user + system) of each, their ratios against the goals (one worker within 1.5 times djpeg's,
the default workers within 1.2 times one worker's, the photos with that preview at no more than
those without it, plus a little) and /proc/loadavg before and after. Each search's data folder
is new: every photo is decoded.

djpeg is needed by this benchmark only, never by the program:
    apt-get install -y --no-install-recommends libjpeg-turbo-progs
(--install-peer runs that command when it is missing.)
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import peerbench

PEER_PACKAGES = ["libjpeg-turbo-progs"]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def declaring_preview(cjpeg, side):
    """A small JPEG whose frame header declares side x side pixels."""
    width, height = 160, 120
    pixels = bytes((x * 3 + y) & 255 for y in range(height) for x in range(width * 3))
    ppm = b"P6 %d %d 255\n" % (width, height) + pixels
    jpeg = bytearray(subprocess.run([cjpeg, "-quality", "85"], input=ppm, capture_output=True, check=True).stdout)
    at = jpeg.index(b"\xff\xc0")
    jpeg[at + 5:at + 9] = struct.pack(">HH", side, side)
    return bytes(jpeg)


def with_exif_preview(photo, preview, width, height):
    """The photo with an EXIF block after its SOI: its size in IFD0, the preview in IFD1."""
    entry = lambda tag, kind, value: struct.pack("<HHII", tag, kind, 1, value)
    ifd1_at = 8 + 2 + 3 * 12 + 4
    preview_at = ifd1_at + 2 + 2 * 12 + 4
    tiff = (b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 3) + entry(256, 4, width) + entry(257, 4, height) +
            entry(274, 3, 1) + struct.pack("<I", ifd1_at) + struct.pack("<H", 2) + entry(513, 4, preview_at) +
            entry(514, 4, len(preview)) + struct.pack("<I", 0) + preview)
    body = b"Exif\0\0" + tiff
    return photo[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + photo[2:]


def search_cpu(bench, folder, threads, env):
    """The CPU seconds (user, system) of one search over the folder, in a new data folder."""
    with tempfile.TemporaryDirectory(prefix="jpeg-bench-data-") as data:
        options = ["--mode", "images", "--data", data] + (["--threads", str(threads)] if threads else [])
        _, done = peerbench.run([bench] + options + [folder], env=env)
    return done.user, done.system


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--photos", type=int, default=24)
    parser.add_argument("--width", type=int, default=4032)
    parser.add_argument("--height", type=int, default=3024)
    parser.add_argument("--rounds", type=int, default=3, help="runs of each; the least CPU is kept")
    parser.add_argument("--folder", help="where to make the photos (default: a new temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the photos")
    parser.add_argument("--install-peer", action="store_true",
                        help="apt-get install %s when missing" % PEER_PACKAGES[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = parser.parse_args()

    bench, maker = peerbench.programs(args.build, "bench_search", "bench_photo_set")
    djpeg = peerbench.peer_program("djpeg", "djpeg", PEER_PACKAGES, args.install_peer)
    cjpeg = peerbench.peer_program("cjpeg", "cjpeg", PEER_PACKAGES, args.install_peer)
    env = peerbench.search_env()
    with peerbench.folders(args, "jpeg-bench") as (folder, _):
        print("writing %d photos of %d x %d below %s..." % (args.photos, args.width, args.height, folder), flush=True)
        peerbench.run([maker, folder, str(args.photos), str(args.width), str(args.height)], env=env)
        photos = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".jpg"))
        previewed = tempfile.mkdtemp(prefix="jpeg-bench-preview-")
        preview = declaring_preview(cjpeg, 7000)
        for photo in photos:
            with open(photo, "rb") as f, open(os.path.join(previewed, os.path.basename(photo)), "wb") as out:
                out.write(with_exif_preview(f.read(), preview, args.width, args.height))
        before = load()
        best = {}
        for _ in range(args.rounds):
            user = system = 0.0
            for photo in photos:
                _, done = peerbench.run([djpeg, "-dct", "int", "-outfile", os.devnull, photo])
                user, system = user + done.user, system + done.system
            runs = [("djpeg -dct int", (user, system)),
                    ("search, 1 worker", search_cpu(bench, folder, 1, env)),
                    ("search, default workers", search_cpu(bench, folder, 0, env)),
                    ("search, 7000 x 7000 preview", search_cpu(bench, previewed, 1, env))]
            for name, (user, system) in runs:
                if name not in best or user + system < sum(best[name]):
                    best[name] = (user, system)
        after = load()
        shutil.rmtree(previewed, ignore_errors=True)

    print()
    print("%d photos of %d x %d, the least of %d rounds; load %s before, %s after" %
          (len(photos), args.width, args.height, args.rounds, before, after))
    for name, (user, system) in best.items():
        print("%-28s CPU %6.2f s (user %6.2f s, system %6.2f s), %5.1f ms a photo" %
              (name, user + system, user, system, 1000 * (user + system) / len(photos)))
    peer = sum(best["djpeg -dct int"])
    one = sum(best["search, 1 worker"])
    many = sum(best["search, default workers"])
    print()
    print("1 worker / djpeg: %.2f (goal 1.5 at most)" % (one / peer))
    print("default workers / 1 worker: %.2f (goal 1.2 at most)" % (many / one))
    print("1 worker, photos with a 7000 x 7000 preview / without: %.2f (goal 1 plus a little)" %
          (sum(best["search, 7000 x 7000 preview"]) / one))
    return 0


if __name__ == "__main__":
    sys.exit(main())
