#!/usr/bin/env python3
"""The decode of HEIF grid photos (HEVC tiles of 512 pixels, as phones write them) against
libheif's own command-line converter, run by hand, once:

    bench/heif_vs_heifconvert.py [--folder DIR] [--keep] [--jobs N] [--install-peer] [--build build]

a. the 48 Mpx grid (8000 x 6000, 192 tiles): bench_heif_grid decode against heif-convert to
   .y4m (no colour conversion, little to write) and to .jpg;
b. 40 photos of 12 Mpx (48 tiles each): the similar-pictures search (bench_search --mode
   images) against heif-convert to .y4m, N at a time (8 by default), over the same files;
c. the tests' crafted HEIF files, two copies each: the similar-pictures search's CPU time and
   peak memory, and that it ends (each file refused or decoded) within --crafted-timeout s.

Every figure is of whole processes, start-up included: wall time, CPU time (the children's
user + system), peak resident memory; a ratio is the program's wall time over heif-convert's.
The files are made by bench_heif_grid write in --folder (kept, and reused when there) or in a
temporary folder removed at the end unless --keep. /proc/loadavg is printed at start and end.

heif-convert is needed for the benchmark only: apt-get install libheif-examples (Debian, Ubuntu).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from peerbench import folders, groups_of, peer_program, programs, search_env


class Done:
    """What the processes of one measure took: wall s, CPU s, the largest peak kB, and the
    last one's exit status and output."""

    def __init__(self):
        self.wall = self.cpu = 0.0
        self.peak_kb = 0
        self.returncode = 0
        self.stdout = self.stderr = b""


def measure(commands, env, jobs=1, timeout=None):
    """Runs the commands, `jobs` at a time: their wall time from the first start to the last
    end, their summed CPU time and largest peak. A failure ends the benchmark; a timeout kills
    what still runs and leaves returncode None."""
    done = Done()
    running = {}  # pid: (process, its output files)
    pending = list(commands)
    start = time.monotonic()
    while pending or running:
        while pending and len(running) < jobs:
            command = pending.pop(0)
            out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
            child = subprocess.Popen(command, stdout=out, stderr=err, env=env)
            running[child.pid] = (child, command, out, err)
        if timeout is not None and time.monotonic() - start > timeout:
            for child, *_ in running.values():
                child.kill()
                child.wait()
            done.returncode = None
            break
        # wait4, not wait: each child's own rusage.
        pid, status, usage = os.wait4(-1, os.WNOHANG if timeout is not None else 0)
        if pid == 0:
            time.sleep(0.05)
            continue
        child, command, out, err = running.pop(pid)
        child.returncode = os.waitstatus_to_exitcode(status)
        done.cpu += usage.ru_utime + usage.ru_stime
        done.peak_kb = max(done.peak_kb, usage.ru_maxrss)
        out.seek(0)
        err.seek(0)
        done.returncode, done.stdout, done.stderr = child.returncode, out.read(), err.read()
        out.close()
        err.close()
        # bench_search's 3: some files left out of the comparison, which a refused file is not.
        if child.returncode not in (0, 3):
            sys.exit("%s failed (%d): %s" % (" ".join(command), child.returncode,
                                             done.stderr.decode(errors="replace")[-2000:]))
    done.wall = time.monotonic() - start
    return done


def loadavg():
    with open("/proc/loadavg") as f:
        return f.read().strip()


def row(name, done, reference=None, note=""):
    ratio = "%6.2fx" % (done.wall / reference.wall) if reference else "%7s" % ""
    print("%-44s %8.2f %8.2f %9.0f %s %s" % (name, done.wall, done.cpu, done.peak_kb / 1024, ratio, note))


def figure(pattern, text, default="?"):
    found = re.search(pattern, text)
    return found.group(1) if found else default


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--folder", help="where the photos are made or found (kept)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder of photos")
    parser.add_argument("--jobs", type=int, default=8, help="heif-convert processes at a time over the 40 photos")
    parser.add_argument("--crafted-timeout", type=float, default=300)
    parser.add_argument("--install-peer", action="store_true", help="apt-get install libheif-examples when missing")
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = parser.parse_args()

    grid, search = programs(args.build, "bench_heif_grid", "bench_search")
    convert = peer_program("heif-convert", "heif-convert", ["libheif-examples"], args.install_peer)
    env = search_env()
    with folders(args, "heif-grid") as (folder, scratch):
        print("writing the photos below %s when missing..." % folder, flush=True)
        measure([[grid, "write", folder]], env)
        out = os.path.join(scratch, "out")
        os.makedirs(out)
        print("load at start: %s" % loadavg())
        print("%-44s %8s %8s %9s %7s" % ("", "wall s", "CPU s", "peak MB", "ratio"))

        grid48 = os.path.join(folder, "grid48.heic")
        ours = measure([[grid, "decode", grid48]], env)
        y4m = measure([[convert, "--quiet", grid48, os.path.join(out, "grid48.y4m")]], env)
        jpg = measure([[convert, "--quiet", grid48, os.path.join(out, "grid48.jpg")]], env)
        row("a. 48 Mpx grid: program", ours, y4m, ours.stdout.decode().strip())
        row("   heif-convert to .y4m", y4m)
        row("   heif-convert to .jpg", jpg)
        print("%-44s %7.2fx" % ("   program / heif-convert to .jpg", ours.wall / jpg.wall))

        # Each search with a data folder of its own, made afresh.
        photos = os.path.join(folder, "photos12")
        names = sorted(n for n in os.listdir(photos) if n.endswith(".heic"))
        searched = measure([[search, "--mode", "images", "--data", os.path.join(scratch, "photos"), photos]], env)
        converted = measure([[convert, "--quiet", os.path.join(photos, n), os.path.join(out, n + ".y4m")]
                             for n in names], env, jobs=args.jobs)
        text = searched.stderr.decode(errors="replace")
        row("b. %d photos of 12 Mpx: search" % len(names), searched, converted,
            "(its own: total %s ms, peak %s kB)" % (figure(r"total (\d+) ms", text),
                                                    figure(r"peak memory \(VmHWM\) (\d+) kB", text)))
        row("   heif-convert to .y4m, %d at a time" % args.jobs, converted)
        shutil.rmtree(out)

        crafted = os.path.join(folder, "crafted")
        count = len(os.listdir(crafted))
        refused = measure([[search, "--mode", "images", "--data", os.path.join(scratch, "crafted"), crafted]], env,
                          timeout=args.crafted_timeout)
        if refused.returncode is None:
            print("c. crafted: did not end within %g s" % args.crafted_timeout)
        else:
            grouped = sum(len(g) for g in groups_of(refused.stdout))
            row("c. %d crafted files: search" % count, refused, None,
                "ends; %d in groups (decoded), %d refused" % (grouped, count - grouped))
        print("goals: ratios <= 1.1x on an idle machine; crafted <= 3 s CPU and <= 150 MB")
        print("load at end: %s" % loadavg())

if __name__ == "__main__":
    main()
