// Listing an archive of 100,000 entries: TZip::List (the program's run into a capture file, the
// capture read and parsed into entries) beside the bare `7zz l` run with its output into a file.
// The goal: TZip::List takes at most 1.2 times the bare run.
//
// The machine may be busy, and a busy machine slows one run and not the next: the two runs
// alternate round by round, the first of a round swapped each round, and every figure is a
// median over the rounds; the ratio held against the goal is that of the two medians. Beside
// the time on the clock, the CPU time (the child's and this thread's), which other processes
// disturb less; this thread's alone is what TZip adds to the program's run (the capture made,
// mapped, parsed and deleted). Last, the parse alone.
//
// Usage: bench_zip_listing [rounds]   (21 when not given)
#include "foundation/LibGenSevenZip.h"
#include "sources/Zip.h"
#include "support/TarFixture.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int kEntries = 100000;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuMs(const rusage& r)
{
    return (double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

double ThreadCpu()
{
    rusage self{};
    getrusage(RUSAGE_THREAD, &self);
    return CpuMs(self);
}

// The CPU time of the children this process waited for.
double ChildrenCpu()
{
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return CpuMs(children);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Quartile(std::vector<double> v, int q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[(v.size() - 1) * size_t(q) / 4];
}

struct TTimes {
    std::vector<double> Wall;
    std::vector<double> Cpu; // the program's and this thread's
    std::vector<double> Own; // this thread's alone
};

template <class F>
bool Timed(TTimes& times, F&& run)
{
    const double own = ThreadCpu();
    const double children = ChildrenCpu();
    const Clock::time_point start = Clock::now();
    const bool ok = run();
    times.Wall.push_back(Ms(Clock::now() - start));
    times.Own.push_back(ThreadCpu() - own);
    times.Cpu.push_back(times.Own.back() + ChildrenCpu() - children);
    return ok;
}

void Report(const char* what, const std::vector<double>& bare, const std::vector<double>& list,
            const std::vector<double>& ratios)
{
    std::printf("%s: 7zz l alone %.0f ms, TZip::List %.0f ms, ratio of medians %.3f; ratio by round: median %.3f, "
                "quartiles %.3f-%.3f\n",
                what, Median(bare), Median(list), Median(list) / Median(bare), Median(ratios), Quartile(ratios, 1),
                Quartile(ratios, 3));
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("entries.tar"));
    const QString scratch = dir.filePath(QStringLiteral("bare.txt"));
    {
        QByteArray tar;
        tar.reserve(qsizetype(kEntries + 2) * 512);
        for (int i = 0; i < kEntries; ++i)
            tar += TarRecord("folder " + QByteArray::number(i / 1000) + "/entry " + QByteArray::number(i) + ".txt", QByteArray());
        tar += QByteArray(1024, '\0');
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly) || f.write(tar) != tar.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(archive));
            return 1;
        }
    }
    TSevenZipRun bareRun;
    bareRun.Program = GetSevenZipProgram();
    bareRun.Arguments = TZip::ListArguments(archive);
    bareRun.OutputFile = scratch;
    const auto bareListing = [&] { return RunSevenZip(bareRun).Ok(); };
    const auto zipList = [&] {
        TZip zip(archive);
        return zip.List(TZipCapture::File) == 0 && zip.GetEntryCount() == kEntries;
    };
    // Both once first: the archive and the program in the page cache.
    if (!bareListing() || !zipList()) {
        std::fprintf(stderr, "listing failed\n");
        return 1;
    }

    TTimes bare;
    TTimes list;
    std::vector<double> wallRatios;
    std::vector<double> cpuRatios;
    for (int round = 0; round < rounds; ++round) {
        const bool bareFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool ok = (turn == 0) == bareFirst ? Timed(bare, bareListing) : Timed(list, zipList);
            if (!ok) {
                std::fprintf(stderr, "listing failed in round %d\n", round);
                return 1;
            }
        }
        wallRatios.push_back(list.Wall.back() / bare.Wall.back());
        cpuRatios.push_back(list.Cpu.back() / bare.Cpu.back());
        std::printf("round %2d: 7zz l alone %6.0f ms (CPU %5.0f), TZip::List %6.0f ms (CPU %5.0f, of it its own "
                    "thread's %4.1f)\n",
                    round, bare.Wall.back(), bare.Cpu.back(), list.Wall.back(), list.Cpu.back(), list.Own.back());
    }

    QFile f(scratch);
    if (!f.open(QIODevice::ReadOnly)) return 1;
    const QByteArray output = f.readAll();
    std::vector<double> parse;
    for (int round = 0; round < std::max(rounds, 21); ++round) {
        std::vector<TZipEntry> entries;
        const Clock::time_point start = Clock::now();
        ParseZipListing(output, entries);
        parse.push_back(Ms(Clock::now() - start));
        if (entries.size() != size_t(kEntries)) return 1;
    }

    std::printf("\n%d entries, %d rounds, listing of %.1f MB\n", kEntries, rounds, output.size() / 1e6);
    Report("clock", bare.Wall, list.Wall, wallRatios);
    Report("CPU", bare.Cpu, list.Cpu, cpuRatios);
    std::printf("TZip::List's own thread (capture made, mapped, parsed, deleted): median %.1f ms of CPU\n",
                Median(list.Own));
    std::printf("the parse alone, over a listing read before: median %.1f ms\n", Median(parse));
    std::printf("goal: ratio of medians at most 1.2: %s\n",
                Median(list.Wall) <= 1.2 * Median(bare.Wall) ? "met" : "NOT met");
    return 0;
}
