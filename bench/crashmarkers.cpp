// Speed of a crash marker's begin and end (two rewrites of the marker key) as the markers
// are written, without waiting for the disk, beside the same pair with a wait for the disk.
// Prints the ratio at the end.
#include "platform/Registry.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

std::map<std::string, double> gNsPerPair;

void MarkerPair(benchmark::State& state, TSyncWrites sync)
{
    QTemporaryDir dir;
    TRegistry reg(dir.path(), sync);
    reg.OpenKey(QStringLiteral("\\Crash\\Files"), true);
    // A key with a realistic crowd of older records in it.
    for (int i = 0; i < 50; ++i) reg.WriteInteger(QStringLiteral("/media/old/file%1.mp4").arg(i), 2);
    const QString path = QStringLiteral("/media/videos/holiday.mp4");
    for (auto _ : state) {
        reg.WriteInteger(path, 1);
        reg.DeleteValue(path);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MarkerWithoutSync(benchmark::State& state) { MarkerPair(state, TSyncWrites::No); }
void BM_MarkerWithSync(benchmark::State& state) { MarkerPair(state, TSyncWrites::Yes); }

BENCHMARK(BM_MarkerWithSync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkerWithoutSync)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per pair for the ratio.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.iterations > 0)
                gNsPerPair[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double sync = gNsPerPair["BM_MarkerWithSync"];
    const double nosync = gNsPerPair["BM_MarkerWithoutSync"];
    if (sync > 0 && nosync > 0) std::printf("marker pair without sync: %.3f of the time with sync\n", nosync / sync);
    benchmark::Shutdown();
    return 0;
}
