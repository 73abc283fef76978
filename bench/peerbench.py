"""What the benchmarks against a peer tool share: running and timing a program, the search's
figures and groups, pairs of similar files, the tools a run needs, the folders it makes, and
the first and second search over one data folder."""
import collections
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def run(command, env=None, **kwargs):
    """Runs a program to its end: its seconds and its result, with done.peak_kb its own peak
    resident memory and done.user, done.system its CPU seconds (its children's aside). A failure
    ends the benchmark."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=out, stderr=err, env=env, **kwargs)
        # wait4, not wait: the child's own rusage, not the largest child's so far.
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        done = subprocess.CompletedProcess(command, child.returncode, out.read(), err.read())
    done.peak_kb = usage.ru_maxrss
    done.user, done.system = usage.ru_utime, usage.ru_stime
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s" % (command[0], done.returncode, done.stderr.decode(errors="replace")[-2000:]))
    return elapsed, done


def groups_of(text):
    """The search's groups on standard output: one path a line, a blank line between groups."""
    groups, current = [], []
    for line in text.decode("utf-8", "surrogateescape").split("\n"):
        if line:
            current.append(line)
        elif current:
            groups.append(current)
            current = []
    if current:
        groups.append(current)
    return groups


def pairs_of(groups):
    """Every pair of resolved paths of one group."""
    pairs = set()
    for group in groups:
        files = sorted(set(os.path.realpath(p) for p in group))
        for i, a in enumerate(files):
            for b in files[i + 1:]:
                pairs.add((a, b))
    return pairs


def report(name, found, truth):
    right = found & truth
    print("%-16s %6d pairs, %6d of the %d made (%.1f %%), %d not made" %
          (name, len(found), len(right), len(truth), 100.0 * len(right) / max(len(truth), 1), len(found - truth)))


Figures = collections.namedtuple("Figures", "items seconds peak_kb played")


def search_figures(stderr, noun):
    """The media items, seconds, peak kB an item and seconds played that bench_search reports."""
    text = stderr.decode(errors="replace")
    found = re.search(r"%s (\d+), ([\d.]+) a second, peak memory ([\d.]+) kB each" % noun, text)
    total = re.search(r"total (\d+) ms", text)
    played = re.search(r"playing time ([\d.]+) s", text)
    if not found or not total:
        sys.exit("no figures from the search: " + "\n".join(l for l in text.split("\n") if not l.startswith("["))[-2000:])
    return Figures(int(found.group(1)), int(total.group(1)) / 1000, float(found.group(3)),
                   float(played.group(1)) if played else 0.0)


def add_arguments(parser, things, peer_packages):
    """The options every similar-content benchmark takes; things names what it makes."""
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--level", type=int, default=3)
    parser.add_argument("--fast", action="store_true", help="the search's speed-over-accuracy switch")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--folder", help="where to make the %s (default: a new temporary folder)" % things)
    parser.add_argument("--keep", action="store_true", help="keep the %s" % things)
    parser.add_argument("--install-peer", action="store_true",
                        help="apt-get install %s when missing" % peer_packages[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))


def programs(build, *names):
    """The paths of the built bench programs named; a missing one ends the benchmark."""
    paths = [os.path.join(build, "bench", name) for name in names]
    for program in paths:
        if not os.access(program, os.X_OK):
            sys.exit("%s not found: ninja -C build %s" % (program, " ".join(names)))
    return paths


def peer_program(name, program, packages, install):
    """The peer's path, installed first when asked and missing; needed by the benchmark only."""
    path = shutil.which(program)
    if not path and install:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + packages, check=True)
        path = shutil.which(program)
    if not path:
        sys.exit("%s is not installed: apt-get install -y --no-install-recommends %s "
                 "(needed by this benchmark only), or pass --install-peer" % (name, " ".join(packages)))
    return path


@contextlib.contextmanager
def folders(args, prefix):
    """The folder of made files (args.folder or a temporary one, removed unless --keep) and a
    temporary data folder, removed at the end."""
    folder = args.folder or tempfile.mkdtemp(prefix=prefix + "-")
    data = tempfile.mkdtemp(prefix=prefix + "-data-")
    try:
        os.makedirs(folder, exist_ok=True)
        yield folder, data
    finally:
        shutil.rmtree(data, ignore_errors=True)
        if not args.folder and not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


def make_sets(command, env):
    """Runs a set maker: one line a set of similar files, the original first."""
    _, made = run(command, env=env)
    return [line.split() for line in made.stdout.decode().split("\n") if line]


def make_three_file_sets(maker, args, folder, env):
    """The sets of a maker of three files a set, args.sets sets of args.seconds each, made on
    args.threads threads (2 at least)."""
    print("making %d files of %g s below %s (seed %d)..." % (3 * args.sets, args.seconds, folder, args.seed),
          flush=True)
    return make_sets([maker, folder, str(args.sets), str(args.seed), str(args.seconds), str(max(args.threads, 2))],
                     env)


Search = collections.namedtuple("Search", "which items seconds peak_kb played pairs")


def search_options(mode, args, data):
    options = ["--mode", mode, "--level", str(args.level), "--data", data]
    options += ["--fast"] if args.fast else ["--every-pair"]
    options += ["--threads", str(args.threads)] if args.threads else []
    return options


def two_searches(bench, options, folder, env, noun):
    """The first search and the second over the same data folder, with their figures and pairs."""
    runs = []
    for which in ("first search", "second search"):
        print(which + "...", flush=True)
        _, done = run([bench] + options + [folder], env=env)
        figures = search_figures(done.stderr, noun)
        runs.append(Search(which, *figures, pairs_of(groups_of(done.stdout))))
    return runs


def search_env():
    return dict(os.environ, QT_QPA_PLATFORM="offscreen")
