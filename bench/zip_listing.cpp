// Listing an archive of 100,000 entries: TZip::List (the program's run into a capture file, the
// capture read and parsed into entries) beside the bare `7zz l` run with its output into a file,
// in the same run, interleaved, and the parse alone. Prints the two runs' times and their ratio;
// the goal is at most 1.2.
#include "foundation/LibGenSevenZip.h"
#include "foundation/LibSpec.h"
#include "sources/Zip.h"
#include "support/TarFixture.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 100000;
QString gArchive;
QString gScratch;

void BareListing(benchmark::State& state)
{
    TSevenZipRun run;
    run.Program = GetSevenZipProgram();
    run.Arguments = TZip::ListArguments(gArchive);
    run.OutputFile = gScratch;
    for (auto _ : state) {
        if (!RunSevenZip(run).Ok()) state.SkipWithError("7zz l failed");
    }
}

void ZipList(benchmark::State& state)
{
    for (auto _ : state) {
        TZip zip(gArchive);
        if (zip.List(TZipCapture::File) != 0 || zip.GetEntryCount() != kEntries) state.SkipWithError("TZip::List failed");
    }
}

// The parse alone, over the bare run's output.
void ParseOnly(benchmark::State& state)
{
    QFile f(gScratch);
    if (!f.open(QIODevice::ReadOnly)) return state.SkipWithError("no listing to parse");
    const QByteArray output = f.readAll();
    for (auto _ : state) {
        std::vector<TZipEntry> entries;
        ParseZipListing(output, entries);
        if (entries.size() != size_t(kEntries)) state.SkipWithError("entries missing");
    }
}

// Keeps each row's fastest repetition.
class TBestReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const double seconds = run.real_accumulated_time / double(run.iterations);
            const std::string name = run.run_name.function_name;
            auto [it, fresh] = Best.emplace(name, seconds);
            if (!fresh) it->second = std::min(it->second, seconds);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Best;
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    gArchive = dir.filePath(QStringLiteral("entries.tar"));
    gScratch = dir.filePath(QStringLiteral("bare.txt"));
    {
        QByteArray tar;
        tar.reserve(qsizetype(kEntries + 2) * 512);
        for (int i = 0; i < kEntries; ++i)
            tar += TarRecord("folder " + QByteArray::number(i / 1000) + "/entry " + QByteArray::number(i) + ".txt", QByteArray());
        tar += QByteArray(1024, '\0');
        QFile f(gArchive);
        if (!f.open(QIODevice::WriteOnly) || f.write(tar) != tar.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(gArchive));
            return 1;
        }
    }
    benchmark::RegisterBenchmark("7zz_l_alone", BareListing)->Unit(benchmark::kMillisecond)->Repetitions(5);
    benchmark::RegisterBenchmark("TZip_List", ZipList)->Unit(benchmark::kMillisecond)->Repetitions(5);
    {
        TSevenZipRun run;
        run.Program = GetSevenZipProgram();
        run.Arguments = TZip::ListArguments(gArchive);
        run.OutputFile = gScratch;
        RunSevenZip(run);
    }
    benchmark::RegisterBenchmark("ParseZipListing", ParseOnly)->Unit(benchmark::kMillisecond)->Repetitions(5);

    std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    TBestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto bare = reporter.Best.find("7zz_l_alone");
    const auto list = reporter.Best.find("TZip_List");
    if (bare != reporter.Best.end() && list != reporter.Best.end())
        std::printf("\n%d entries: 7zz l alone %.0f ms, TZip::List %.0f ms, ratio %.3f (goal: at most 1.2)\n", kEntries,
                    bare->second * 1e3, list->second * 1e3, list->second / bare->second);
    benchmark::Shutdown();
    return 0;
}
