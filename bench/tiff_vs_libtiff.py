#!/usr/bin/env python3
"""The decode of TIFFs with alpha that the program reads through libtiff itself, against
libtiff's own decode, run by hand, once:

    bench/tiff_vs_libtiff.py [--folder DIR] [--keep] [--build build] [--size SIDE]

Pictures of SIDE x SIDE pixels (7071, 50 Mpx, by default): grey and alpha, 8 bits, stored
without compression, LZW with horizontal differencing and Deflate, and CMYK and alpha, 8 bits,
LZW with differencing. Each is decoded, in a process of its own, by bench_picture_read three
ways: through the picture decoder as the viewer does ("decode"), through libtiff alone, every
strip decoded into one buffer of the picture's samples, left as they are ("libtiff"), and by
tiffcp writing it
uncompressed to a temporary file (the copy's writing included). Every figure is of whole
processes: wall time, CPU time, peak resident memory; the ratio is the decoder's CPU time over
libtiff's. /proc/loadavg is printed at start and end.

tiffcp makes the compressed files and is a peer: apt-get install libtiff-tools (Debian, Ubuntu).
"""
import argparse
import os
import re
import shutil
import struct
import sys
import tempfile

from peerbench import run


def load():
    with open("/proc/loadavg") as f:
        return f.read().strip()


def write_plain_tiff(path, side, photometric, colours):
    """An uncompressed TIFF of colour samples and an unassociated alpha, 8 bits each, in strips
    of 64 rows: slow gradients with grain, as a scan or a render compresses."""
    samples = colours + 1
    rows_per_strip = 64
    line = side * samples
    # Twice a row of samples; each row is a window of it moved along, so that rows differ.
    seed, base = 12345, bytearray()
    for i in range(2 * line):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        x = i // samples
        base.append(((x // 9) + (x * x) // 40000 + (i % samples) * 50 + (seed >> 16 & 7)) & 0xF8)
    strips = (side + rows_per_strip - 1) // rows_per_strip
    header = 8
    data_at = header
    strip_bytes = [min(rows_per_strip, side - s * rows_per_strip) * line for s in range(strips)]
    offsets, at = [], data_at
    for n in strip_bytes:
        offsets.append(at)
        at += n
    extra_at = at
    tables = struct.pack("<%dH" % samples, *([8] * samples))
    offsets_at = extra_at + len(tables)
    counts_at = offsets_at + 4 * strips
    ifd_at = counts_at + 4 * strips
    entries = [
        (256, 4, 1, side), (257, 4, 1, side), (258, 3, samples, extra_at if samples > 2 else None),
        (259, 3, 1, 1), (262, 3, 1, photometric), (273, 4, strips, offsets_at), (277, 3, 1, samples),
        (278, 4, 1, rows_per_strip), (279, 4, strips, counts_at), (284, 3, 1, 1), (338, 3, 1, 2),
    ]
    # Grain of a few bits in every sample, other in every row.
    grain = int.from_bytes(bytes([7]) * line, "little")
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_at))
        for y in range(side):
            shift = (y * 3 % side) * samples
            row = int.from_bytes(base[shift:shift + line], "little")
            row ^= int.from_bytes(os.urandom(line), "little") & grain
            f.write(row.to_bytes(line, "little"))
        f.write(tables)
        f.write(struct.pack("<%dI" % strips, *offsets))
        f.write(struct.pack("<%dI" % strips, *strip_bytes))
        f.write(struct.pack("<H", len(entries)))
        for tag, kind, count, value in entries:
            if value is None:  # two 8s in the entry itself
                f.write(struct.pack("<HHIHH", tag, kind, count, 8, 8))
            elif kind == 3 and count == 1:
                f.write(struct.pack("<HHIHH", tag, kind, count, value, 0))
            else:
                f.write(struct.pack("<HHII", tag, kind, count, value))
        f.write(struct.pack("<I", 0))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder", help="where the pictures are made (kept, and reused when there)")
    parser.add_argument("--keep", action="store_true", help="keep a temporary folder")
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", type=int, default=7071)
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "bench_picture_read")
    tiffcp = shutil.which("tiffcp")
    if not os.access(bench, os.X_OK):
        sys.exit("%s is missing: build it first (cmake --build %s --target bench_picture_read)" % (bench, args.build))
    if not tiffcp:
        sys.exit("tiffcp is missing: apt-get install libtiff-tools")
    folder = args.folder or tempfile.mkdtemp(prefix="tiff-vs-libtiff.")
    os.makedirs(folder, exist_ok=True)
    print("load at start:", load())
    side = args.size
    grey_plain = os.path.join(folder, "grey_plain_%d.tif" % side)
    cmyk_plain = os.path.join(folder, "cmyk_plain_%d.tif" % side)
    files = {
        "grey_none_%d.tif" % side: (grey_plain, ["-c", "none"]),
        "grey_lzw2_%d.tif" % side: (grey_plain, ["-c", "lzw:2"]),
        "grey_zip_%d.tif" % side: (grey_plain, ["-c", "zip"]),
        "cmyk_lzw2_%d.tif" % side: (cmyk_plain, ["-c", "lzw:2"]),
    }
    if not os.path.exists(grey_plain):
        write_plain_tiff(grey_plain, side, 1, 1)
    if not os.path.exists(cmyk_plain):
        write_plain_tiff(cmyk_plain, side, 5, 4)
    for name, (source, options) in files.items():
        target = os.path.join(folder, name)
        if not os.path.exists(target):
            run([tiffcp] + options + [source, target])
    paths = [os.path.join(folder, name) for name in files]
    _, done = run([bench] + paths)
    text = done.stdout.decode()
    print(text, end="")
    cpu = {}
    for line in text.splitlines():
        m = re.match(r"(\S+) \(\d+ MB\)\s+(\w+)\s+(\d+) KB\s+(\d+) ms\s+(\d+) ms", line)
        if m:
            cpu[(m.group(1), m.group(2))] = int(m.group(5))
    copy = os.path.join(folder, "copy.tif")
    print("\n%-24s %12s %12s %12s %10s %12s %12s" % ("picture", "decode CPU", "libtiff CPU", "ratio", "tiffcp",
                                                    "tiffcp CPU", "tiffcp peak"))
    for name in files:
        elapsed, peer = run([tiffcp, "-c", "none", os.path.join(folder, name), copy])
        os.remove(copy)
        ours, theirs = cpu.get((name, "decode")), cpu.get((name, "libtiff"))
        ratio = "%.2f" % (ours / theirs) if ours is not None and theirs else "-"
        print("%-24s %9s ms %9s ms %12s %7.0f ms %9.0f ms %9d KB" % (name, ours, theirs, ratio, elapsed * 1000,
                                                                    (peer.user + peer.system) * 1000, peer.peak_kb))
    print("load at end:", load())
    if not args.folder and not args.keep:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
